// The names of the copies: the file's own with "-transparent.gif" in place
// of its extension, short enough for every browser to save, and numbered
// where it would meet another copy's name or a listed file's, as a folder
// that ignores case and the form of accented letters would see them: "Save
// all" into the folder the files came from then never writes over one of
// them.

// Chromium cancels a download whose name is longer than 244 bytes.
export const name_limit = 240;
const name_tail = "-transparent.gif";

const encoder = new TextEncoder();
const utf8_length = (text) => encoder.encode(text).length;

// A name as such a folder compares it: "é" typed as one character or as
// "e" and its accent, in any case, is one letter. Folding more than a
// folder does only numbers a copy that need not be.
const folded = (name) => name.normalize("NFC").toUpperCase().toLowerCase().normalize("NFC");

// The name without its extension, ".gif" or another of up to five letters
// and digits ("photo.png", "clip.mp4"); a part after a dot that is no
// extension stays ("version 1.2", "Mr. Smith").
const stem_of = (name) => name.replace(/\.(?=[0-9]*[a-z])[a-z0-9]{1,5}$/i, "");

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

const numbered = (stem, n) => fitted(stem, n === 1 ? name_tail : `-transparent-${n}.gif`);

// The names of a list's files and of their copies. Each stem keeps the
// lowest number that may be free, so that a thousand files of one name are
// named in a thousand steps, not half a million; a number passed because
// another held its name is noted, and the stem goes back to it when that
// name is free again.
export function name_register() {
  const copies = new Map();  // folded name of a copy → { owner, stem, n }
  const listed = new Map();  // folded name of a listed file → how many
  const next = new Map();    // folded stem → the lowest number that may be free
  const passed = new Map();  // folded name → Map(folded stem → the number that gave it)
  const taken = (key) => copies.has(key) || listed.has(key);

  function lower(stem, n) {
    if (n < (next.get(stem) || 1)) next.set(stem, n);
  }

  function note_passed(key, stem, n) {
    if (!passed.has(key)) passed.set(key, new Map());
    passed.get(key).set(stem, n);
  }

  function freed(key) {
    if (taken(key)) return;
    const stems = passed.get(key);
    if (!stems) return;
    passed.delete(key);
    for (const [stem, n] of stems) lower(stem, n);
  }

  return {
    // A name for the copy of the file `name`, held for `owner` until
    // released.
    claim(name, owner = null) {
      const stem = stem_of(name), stem_key = folded(stem);
      for (let n = next.get(stem_key) || 1; ; ++n) {
        const candidate = numbered(stem, n);
        const key = folded(candidate);
        if (taken(key)) {
          const holder = copies.get(key);
          // Its own copies free their numbers themselves.
          if (!holder || holder.stem !== stem_key) note_passed(key, stem_key, n);
          continue;
        }
        copies.set(key, { owner, stem: stem_key, n });
        next.set(stem_key, n + 1);
        return candidate;
      }
    },
    release(name) {
      const key = folded(name);
      const holder = copies.get(key);
      if (!holder) return;
      copies.delete(key);
      lower(holder.stem, holder.n);
      freed(key);
    },
    // A file listed under `name`: no copy is given that name while it is.
    // The owner of a copy that has it already is returned, its name taken
    // back: it is to claim another.
    list(name) {
      const key = folded(name);
      listed.set(key, (listed.get(key) || 0) + 1);
      const holder = copies.get(key);
      if (!holder) return null;
      copies.delete(key);
      note_passed(key, holder.stem, holder.n);
      return holder.owner;
    },
    unlist(name) {
      const key = folded(name);
      const count = (listed.get(key) || 0) - 1;
      if (count > 0) {
        listed.set(key, count);
      } else {
        listed.delete(key);
        freed(key);
      }
    },
  };
}
