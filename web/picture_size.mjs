// How large a picture the browser would decode from a file that is not a
// GIF, read from the file's first bytes as its decoder reads them, so that
// nothing over the page's budget is ever decoded: a PNG of 243 KiB can
// declare 16000 × 16000 pixels, a GiB once drawn. PNG, JPEG and WebP, the
// pictures a file named .gif turns out to be; of any other kind the size
// is not known. Nothing here touches the page.

// The answer lies past the bytes given: ask again with more of the file.
export const more = "more";

const big_endian_16 = (b, at) => (b[at] << 8) | b[at + 1];
const big_endian_32 = (b, at) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
const little_endian_24 = (b, at) => b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
const starts_with = (b, at, text) => [...text].every((c, i) => b[at + i] === c.charCodeAt(0));

function png_size(b) {
  if (b.length < 24) return more;
  if (!starts_with(b, 12, "IHDR")) return null;
  return { width: big_endian_32(b, 16), height: big_endian_32(b, 20) };
}

// The markers that start a frame, and so give its size: every SOFn, which
// leaves out DHT (C4), JPG (C8) and DAC (CC).
const is_frame_start = (marker) => marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 &&
  marker !== 0xcc;

// The segments in order, each skipped by its length, up to the frame's
// start. What a decoder would skip over with a warning (bytes between
// segments, a scan before the frame) leaves the size unknown, as does a
// height of 0, which a later DNL marker gives.
function jpeg_size(b) {
  let at = 2;
  for (;;) {
    if (at >= b.length) return more;
    if (b[at] !== 0xff) return null;
    while (at < b.length && b[at] === 0xff) ++at;
    if (at >= b.length) return more;
    const marker = b[at];
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      ++at;
      continue;
    }
    if (marker === 0xd8 || marker === 0xd9 || marker === 0xda || marker === 0x00) return null;
    if (at + 3 > b.length) return more;
    if (is_frame_start(marker)) {
      if (at + 8 > b.length) return more;
      const height = big_endian_16(b, at + 4), width = big_endian_16(b, at + 6);
      return height === 0 ? null : { width, height };
    }
    const length = big_endian_16(b, at + 1);
    if (length < 2) return null;
    at += 1 + length;
  }
}

// The first chunk: the canvas of an extended file, or the one frame of a
// lossy or a lossless one.
function webp_size(b) {
  if (b.length < 30) return more;
  if (starts_with(b, 12, "VP8X")) return { width: little_endian_24(b, 24) + 1, height: little_endian_24(b, 27) + 1 };
  if (starts_with(b, 12, "VP8L")) {
    if (b[20] !== 0x2f) return null;
    const bits = (b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24)) >>> 0;
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  if (starts_with(b, 12, "VP8 ")) {
    if (b[23] !== 0x9d || b[24] !== 0x01 || b[25] !== 0x2a) return null;
    return { width: (b[26] | (b[27] << 8)) & 0x3fff, height: (b[28] | (b[29] << 8)) & 0x3fff };
  }
  return null;
}

// The size of the picture in `bytes`, the first bytes of a file, as
// { width, height }; `more` where the answer lies past them and they are
// not the whole file (`whole`); null where it cannot be known.
export function picture_size(bytes, whole) {
  if (bytes.length < 12 && !whole) return more;
  const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  const size = png.every((v, i) => bytes[i] === v) ? png_size(bytes)
    : bytes[0] === 0xff && bytes[1] === 0xd8 ? jpeg_size(bytes)
    : starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP") ? webp_size(bytes)
    : null;
  return size === more && whole ? null : size;
}
