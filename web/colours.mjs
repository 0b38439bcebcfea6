// Colours as the page writes, reads and compares them, and a colour index
// as typed. Nothing here touches the page.

export function hex_of(r, g, b) { return "#" + [r, g, b].map((v) => v.toString(16).padStart(2, "0")).join(""); }

export const rgb_of = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

export const packed_of = (r, g, b) => (r << 16) | (g << 8) | b;

// The colours of a table of red, green and blue bytes, as #rrggbb.
export function colours_of(table) {
  const colours = [];
  for (let at = 0; at + 2 < table.length; at += 3) colours.push(hex_of(table[at], table[at + 1], table[at + 2]));
  return colours;
}

// Relative luminance, for a mark that shows on the swatch.
export function luminance(hex) {
  const [r, g, b] = rgb_of(hex).map((v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// A colour typed as #rrggbb or #rgb, with or without the #, or null.
export function hex_of_text(text) {
  const digits = text.trim().replace(/^#/, "").toLowerCase();
  if (/^[0-9a-f]{6}$/.test(digits)) return `#${digits}`;
  if (/^[0-9a-f]{3}$/.test(digits)) return `#${[...digits].map((d) => d + d).join("")}`;
  return null;
}

// The entry of `colours` nearest to `hex`, by a distance weighted as eyes
// weigh red, green and blue; the first of those equally near.
export function nearest_entry(colours, hex) {
  const [r, g, b] = rgb_of(hex);
  let best = 0, best_distance = Infinity;
  colours.forEach((c, index) => {
    const [cr, cg, cb] = rgb_of(c);
    const mean = (r + cr) / 2;
    const distance = (2 + mean / 256) * (r - cr) ** 2 + 4 * (g - cg) ** 2 + (2 + (255 - mean) / 256) * (b - cb) ** 2;
    if (distance < best_distance) {
      best = index;
      best_distance = distance;
    }
  });
  return best;
}

// Two colours are similar when they lie at most this far apart in plain
// RGB, the straight distance across red, green and blue: an eighth of the
// way from black to full red, which takes in the near-white fringe that
// smoothing leaves around a white background and the neighbouring steps
// of a sky.
const similar_distance = 32;

// Each pixel of `data`, red, green, blue and alpha bytes as a canvas holds
// them, that is opaque, of a colour similar to r, g, b, and not marked yet
// in `marks`, marked there with `mark`; how many were, and of how many
// colours. The colours are told apart by a bit each of all 2²⁴, and the
// distance is taken here, not by a call: a call or a set a pixel takes
// twice the time, over a picture of millions.
export function mark_similar(data, marks, mark, r, g, b) {
  const limit = similar_distance * similar_distance;
  const seen = new Uint32Array(1 << 19);
  let count = 0, colours = 0, last = -1;
  for (let i = 0, at = 0; i < marks.length; ++i, at += 4) {
    if (marks[i] !== 0 || data[at + 3] === 0) continue;
    const dr = data[at] - r, dg = data[at + 1] - g, db = data[at + 2] - b;
    if (dr * dr + dg * dg + db * db > limit) continue;
    marks[i] = mark;
    ++count;
    const packed = packed_of(data[at], data[at + 1], data[at + 2]);
    if (packed === last) continue;
    last = packed;
    const bit = 1 << (packed & 31);
    if ((seen[packed >>> 5] & bit) === 0) {
      seen[packed >>> 5] |= bit;
      ++colours;
    }
  }
  return { count, colours };
}

// A whole number from 0 to 255 in plain digits, or null.
export function index_of_text(text) {
  const trimmed = text.trim();
  if (!/^[0-9]{1,3}$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return value <= 255 ? value : null;
}
