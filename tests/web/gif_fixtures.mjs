// Small GIF files made in the test, every one of them decodable where it is
// meant to be: literal codes only, a clear code after every two pixels, so
// that the code size never grows.

function lzw_literals(pixels, min_code_size) {
  const clear = 1 << min_code_size;
  const size = min_code_size + 1;
  const out = [];
  let bits = 0, count = 0;
  const emit = (code) => {
    bits |= code << count;
    count += size;
    while (count >= 8) { out.push(bits & 0xff); bits >>>= 8; count -= 8; }
  };
  pixels.forEach((p, i) => { if (i % 2 === 0) emit(clear); emit(p); });
  emit(clear + 1);
  if (count > 0) out.push(bits & 0xff);
  return out;
}

function sub_blocks(bytes) {
  const out = [];
  for (let i = 0; i < bytes.length; i += 255) {
    const part = bytes.slice(i, i + 255);
    out.push(part.length, ...part);
  }
  out.push(0);
  return out;
}

function table_bits(colours) {
  let bits = 1;
  while ((1 << bits) < colours.length) ++bits;
  return bits;
}

function table_bytes(colours) {
  const padded = [...colours];
  while (padded.length < 1 << table_bits(colours)) padded.push([0, 0, 0]);
  return padded.flat();
}

// width × height pixels of palette indexes; `global` and `local` are lists of
// [r, g, b] or null; `before` the bytes of extensions before the image;
// `later` more images of the whole screen, { before, pixels } each, for an
// animation.
export function make_gif({ version = "89a", width, height, pixels, global = null, local = null, before = [],
  later = [] }) {
  const bytes = [...Buffer.from(`GIF${version}`), width & 0xff, width >> 8, height & 0xff, height >> 8];
  bytes.push(global ? 0x80 | 0x70 | (table_bits(global) - 1) : 0x00, 0, 0);
  if (global) bytes.push(...table_bytes(global));
  const image = (before, pixels, local) => {
    bytes.push(...before);
    bytes.push(0x2c, 0, 0, 0, 0, width & 0xff, width >> 8, height & 0xff, height >> 8);
    bytes.push(local ? 0x80 | (table_bits(local) - 1) : 0x00);
    if (local) bytes.push(...table_bytes(local));
    const min_code_size = Math.max(2, table_bits(local || global || [[0, 0, 0], [0, 0, 0]]));
    bytes.push(min_code_size, ...sub_blocks(lzw_literals(pixels, min_code_size)));
  };
  image(before, pixels, local);
  for (const frame of later) image(frame.before || [], frame.pixels, null);
  bytes.push(0x3b);
  return Buffer.from(bytes);
}

// A control extension that shows its image for `delay` hundredths of a
// second, with nothing transparent.
export function delay_extension(delay) {
  return [0x21, 0xf9, 0x04, 0x00, delay & 0xff, delay >> 8, 0x00, 0x00];
}

// A control extension of the file's own: transparent index `index`.
export function control_extension(index) {
  return [0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, index, 0x00];
}

export function comment_extension(text) {
  return [0x21, 0xfe, ...sub_blocks([...Buffer.from(text)])];
}
