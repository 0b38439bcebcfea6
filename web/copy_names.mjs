// The names of the copies: the file's own with "-transparent" before
// ".gif", short enough for every browser to save, and numbered where two
// files of the list would get the same name.

// Chromium cancels a download whose name is longer than 244 bytes.
export const name_limit = 240;
const name_tail = "-transparent.gif";

const encoder = new TextEncoder();
const utf8_length = (text) => encoder.encode(text).length;

function characters_of(text) {
  if (typeof Intl === "object" && Intl.Segmenter) {
    return [...new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text)].map((s) => s.segment);
  }
  return [...text];
}

// The stem shortened, a whole character at a time, until stem and tail
// fit in the limit.
function fitted(stem, tail) {
  let room = name_limit - utf8_length(tail);
  if (utf8_length(stem) <= room) return stem + tail;
  let kept = "";
  for (const character of characters_of(stem)) {
    room -= utf8_length(character);
    if (room < 0) break;
    kept += character;
  }
  return kept + tail;
}

// The names given out to the copies of a list, each one no other copy of
// it has, as a folder that ignores case would see them.
export function name_register() {
  const in_use = new Set();
  return {
    claim(name) {
      const stem = name.replace(/\.gif$/i, "");
      for (let n = 1; ; ++n) {
        const candidate = fitted(stem, n === 1 ? name_tail : `-transparent-${n}.gif`);
        if (!in_use.has(candidate.toLowerCase())) {
          in_use.add(candidate.toLowerCase());
          return candidate;
        }
      }
    },
    release(name) { in_use.delete(name.toLowerCase()); },
  };
}
