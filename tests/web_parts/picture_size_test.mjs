// The size of the picture in a file that is no GIF, from its first bytes,
// as the browser's decoder will find it, without a browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import { more, picture_size } from "../../web/picture_size.mjs";

const be16 = (v) => [v >> 8, v & 0xff];
const be32 = (v) => [v >>> 24, (v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff];
const le24 = (v) => [v & 0xff, (v >> 8) & 0xff, v >> 16];
const text = (s) => [...Buffer.from(s, "latin1")];

const png = (width, height, first = "IHDR") =>
  [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...be32(13), ...text(first), ...be32(width), ...be32(height),
    8, 0, 0, 0, 0, 0, 0, 0, 0];

// A segment of a JPEG: its marker, its length and its bytes.
const segment = (marker, bytes) => [0xff, marker, ...be16(bytes.length + 2), ...bytes];
const app0 = segment(0xe0, [...text("JFIF\0"), 1, 1, 0, 0, 1, 0, 1, 0, 0]);
const frame = (marker, width, height) => segment(marker, [8, ...be16(height), ...be16(width), 1, 1, 0x11, 0]);
const jpeg = (...segments) => [0xff, 0xd8, ...segments.flat()];

const riff = (chunk, bytes) => [...text("RIFF"), ...le24(4 + 8 + bytes.length), 0, ...text("WEBP"), ...text(chunk),
  ...le24(bytes.length), 0, ...bytes];
const vp8x = (width, height) => riff("VP8X", [0x10, 0, 0, 0, ...le24(width - 1), ...le24(height - 1)]);
const vp8l = (width, height) => {
  const bits = ((width - 1) | ((height - 1) << 14)) >>> 0;
  return riff("VP8L", [0x2f, bits & 0xff, (bits >> 8) & 0xff, (bits >> 16) & 0xff, bits >>> 24, 0, 0, 0, 0, 0]);
};
const vp8 = (width, height) => riff("VP8 ", [0, 0, 0, 0x9d, 0x01, 0x2a, width & 0xff, width >> 8, height & 0xff,
  height >> 8]);

test("the size a PNG, a JPEG or a WebP declares, read as far as it lies and no further", () => {
  // A segment holds 65533 bytes at most: EXIF and a colour profile.
  const exif = [...segment(0xe1, Array(60000).fill(0x45)), ...segment(0xe2, Array(10000).fill(0x49))];
  const cases = [
    ["a PNG of 16000 × 16000", png(16000, 16000), { width: 16000, height: 16000 }],
    ["a PNG of 3 × 2", png(3, 2), { width: 3, height: 2 }],
    ["a PNG of 2³² − 1 × 1", png(0xffffffff, 1), { width: 0xffffffff, height: 1 }],
    ["a PNG whose first chunk is not its header", png(3, 2, "IDAT"), null],
    ["a JPEG, its frame after JFIF", jpeg(app0, frame(0xc0, 4000, 3000)), { width: 4000, height: 3000 }],
    ["a progressive JPEG", jpeg(app0, frame(0xc2, 640, 480)), { width: 640, height: 480 }],
    ["a JPEG of 65535 × 65535", jpeg(frame(0xc1, 65535, 65535)), { width: 65535, height: 65535 }],
    ["a JPEG whose Huffman table comes before its frame", jpeg(segment(0xc4, [0, ...Array(16).fill(0)]),
      frame(0xc0, 8, 8)), { width: 8, height: 8 }],
    ["a JPEG with fill bytes before a marker", jpeg(app0, [0xff, 0xff], frame(0xc0, 16, 9)), { width: 16, height: 9 }],
    ["a JPEG with a restart marker before its frame", jpeg([0xff, 0xd0], frame(0xc0, 5, 6)), { width: 5, height: 6 }],
    ["a JPEG whose frame starts past 64 KiB", jpeg(exif, frame(0xc0, 9000, 9000)), { width: 9000, height: 9000 }],
    ["a JPEG whose height a DNL marker gives later", jpeg(frame(0xc0, 100, 0)), null],
    ["a JPEG whose scan starts before any frame", jpeg(app0, segment(0xda, [0]), frame(0xc0, 8, 8)), null],
    ["a JPEG with bytes between its segments", jpeg(app0, [0x00, 0x12], frame(0xc0, 8, 8)), null],
    ["a JPEG that ends before its frame", jpeg(app0, [0xff, 0xd9]), null],
    ["a WebP with an extended header", vp8x(16384, 16384), { width: 16384, height: 16384 }],
    ["a lossless WebP", vp8l(16384, 3), { width: 16384, height: 3 }],
    ["a lossy WebP", vp8(16383, 2), { width: 16383, height: 2 }],
    ["a RIFF file that is no WebP", [...text("RIFF"), 0, 0, 0, 0, ...text("WAVEfmt "), ...Array(20).fill(0)], null],
    ["a GIF, which the module measures", text("GIF89a\x10\x00\x10\x00\x00\x00\x00;"), null],
    ["text", text("Only text, no picture.\n"), null],
    ["an empty file", [], null],
  ];
  for (const [what, bytes, size] of cases) {
    assert.deepEqual(picture_size(Uint8Array.from(bytes), true), size, what);
    // Cut anywhere before its answer, it asks for more; the answer read
    // from all of it is the answer.
    const whole = picture_size(Uint8Array.from(bytes), false);
    assert.deepEqual(whole, size === null && bytes.length < 12 ? more : size, `${what}, not known to be whole`);
  }
  const big = jpeg(exif, frame(0xc0, 9000, 9000));
  for (const cut of [1, 11, 2000, 65536, 70001]) {
    assert.equal(picture_size(Uint8Array.from(big.slice(0, cut)), false), more, `the big JPEG cut at ${cut}`);
    assert.equal(picture_size(Uint8Array.from(big.slice(0, cut)), true), null, `the big JPEG ending at ${cut}`);
  }
  for (const cut of [8, 16, 23]) {
    assert.equal(picture_size(Uint8Array.from(png(3, 2).slice(0, cut)), false), more, `the PNG cut at ${cut}`);
  }
});
