// What the page says of each finding about a file, without a browser: the
// short words of its row and the full lines of the file shown.
import { test } from "node:test";
import assert from "node:assert/strict";
import { make_entry, states } from "../../web/entries.mjs";
import { before_pick_words, chosen_colour_words, copy_size_words, counts_words, index_list, link_note_words, notes_of,
  own_control, row_words, size_in_words, view_notes, why_none } from "../../web/words.mjs";

// A ready entry of a 4-colour GIF of 1000 bytes with index 1 chosen, and
// what a case changes of it.
function ready(changes = {}) {
  const entry = make_entry({ name: "cat.gif" }, null, 1, "cat-transparent.gif");
  Object.assign(entry, { state: states.ready, size: 1000, table: new Uint8Array(12), pixels: 16 }, changes);
  entry.found = { ...entry.found, ...changes.found };
  return entry;
}
const followed = ", and browsers follow the file's own setting rather than the copy's.";

test("each finding in a few words for the row and in full for the file shown", () => {
  const cases = [
    ["nothing found", {}, []],
    ["not a GIF", { found: { not_gif: true } }, [["not a GIF", "This is not a GIF file: it does not start with " +
      "GIF87a or GIF89a. The copy is made all the same, as the sheerdot command makes it, and is no GIF either."]]],
    ["too short", { size: 4, table: new Uint8Array(0), found: { unchanged: true } }, [["too short to change",
      "It holds 4 bytes only, too few to change: the copy is the file as it is."]]],
    ["no block", { table: new Uint8Array(0), found: { no_block: true } }, [["ends before its first image",
      "It ends before its first image: the copy has its version set to 89a and nothing made transparent."]]],
    ["own extension, opaque", { found: { control_before: true } }, [["will look unchanged: the file keeps every " +
      "colour opaque itself", "The copy will look unchanged: this file already sets its own transparency, keeping " +
      `every colour opaque${followed}`]]],
    ["own extension, another index", { found: { control_before: true }, own_transparent: true, own_index: 3 },
      [["will look unchanged: the file makes index 3 transparent itself", "The copy will look unchanged: this " +
        `file already sets its own transparency, making index 3 transparent and keeping index 1 opaque${followed}`]]],
    ["own extension, this index", { found: { control_before: true }, own_transparent: true, own_index: 1 },
      [["will look unchanged: index 1 is transparent in the file already",
        "The copy will look unchanged: this file already makes index 1 transparent itself."]]],
    ["frames counted", { frames: 3 }, [["animation: only the first frame is changed",
      "3 frames; only the first is changed, and both pictures show it."]]],
    ["another image after", { images_after: 2 }, [["animation: only the first frame is changed",
      "An animation: another image follows the first; only the first is changed, and both pictures show it."]]],
    ["no table in the file", { table: new Uint8Array(0), found: { image: true } }, [["no colour table",
      "Neither the file nor its first image has a colour table, so there are no colours to show or to choose " +
      "from."]]],
    ["the first image past the head, a global table seen", { table: new Uint8Array(0), size: 100000,
      global_colours: 256 }, [["first image past 64 KiB", "Its first image starts past the first 64 KiB, all this " +
      "page reads of a file, so the page cannot show the colours it is drawn with. The file's global colour " +
      "table has 256 colours, which that image uses unless it brings its own. The copy is made all the same."]]],
    ["the first image past the head, no global table", { table: new Uint8Array(0), size: 100000 },
      [["first image past 64 KiB", "Its first image starts past the first 64 KiB, all this page reads of a " +
      "file, so the page cannot show the colours it is drawn with. The file has no global colour table. The " +
      "copy is made all the same."]]],
    ["no image in a whole file", { table: new Uint8Array(0), small: true, global_colours: 4 }, [["no image",
      "It ends before its first image: it holds no picture, so no colour turns transparent."]]],
    ["its own table cut short by the end", { table: new Uint8Array(0), small: true,
      found: { image: true, local_table: true } }, [["colour table cut short",
      "The first image's own colour table is cut short: the file ends within it."]]],
    ["its own table past the head", { table: new Uint8Array(0), size: 100000,
      found: { image: true, local_table: true } }, [["colour table cut short", "The first image's own colour " +
      "table runs past the first 64 KiB, all this page reads of a file, so the page cannot show its colours. " +
      "The copy is made all the same."]]],
    ["index past the table", { index: 4 }, [["index past its colours",
      "Index 4 is past the 4 colours of its table: no pixel turns transparent."]]],
    ["too large a file", { size: 64 * 1024 * 1024 + 1 }, [["not drawn",
      "At 64 MiB it is not drawn, to keep the memory low; its copy is ready."]]],
    ["too many pixels", { pixels: 65535 * 65535, dimensions: "65535 × 65535" }, [["not drawn",
      "Its picture would be 65535 × 65535 pixels, more than the 16 megapixels this page draws, so it is not " +
      "drawn; its copy is ready."]]],
  ];
  for (const [what, changes, notes] of cases) {
    const entry = ready(changes);
    assert.deepEqual(notes_of(entry).map((n) => [n.short, n.text]), notes, what);
    assert.deepEqual(view_notes(entry), notes.map(([, text]) => text), what);
    const size = size_in_words(entry.size);
    assert.deepEqual(row_words(entry), { text: `index ${entry.index}, ${size}, ready` +
      notes.map(([short]) => `; ${short}`).join(""), tone: notes.length ? "warning" : "" }, what);
  }
});

test("findings that come together are all said, in one order", () => {
  const entry = ready({ found: { not_gif: true, unchanged: true }, size: 3, table: new Uint8Array(0) });
  assert.deepEqual(notes_of(entry).map((n) => n.short), ["not a GIF", "too short to change"]);
  // The file's own setting first, as what a person sees of the copy.
  const animated = ready({ found: { control_before: true }, frames: 2, index: 9 });
  assert.equal(row_words(animated).text, "index 9, 1000 bytes, ready; will look unchanged: the file keeps every " +
    "colour opaque itself; animation: only the first frame is changed; index past its colours");
});

test("the verdict on a file's own control extension, and why no pixel of the copy turns transparent", () => {
  const cases = [
    [{}, "none", ": no pixel of the first image has it"],
    [{ index: 7 }, "none", ": the table has 4 colours only"],
    [{ found: { control_before: true } }, "opaque", ": the file sets its own transparency, which keeps it opaque"],
    [{ found: { control_before: true }, own_transparent: true, own_index: 0 }, "other",
      ": the file sets its own transparency, which keeps it opaque"],
    [{ found: { control_before: true }, own_transparent: true, own_index: 1 }, "already",
      ": it is transparent in the file already"],
  ];
  for (const [changes, verdict, why] of cases) {
    const entry = ready(changes);
    assert.equal(own_control(entry), verdict);
    assert.equal(link_note_words(entry), verdict === "none" ? "" : "will look unchanged", verdict);
    assert.equal(why_none(entry, entry.table.length / 3), why, verdict);
  }
});

test("a row's words in each state, and the counts of the status by kind", () => {
  const failed = ready({ state: states.failed, error: "cat.gif: cannot be read (it is no longer there)" });
  const changed = ready({ state: states.changed });
  const reading = ready({ state: states.reading });
  assert.deepEqual(row_words(failed), { text: failed.error, tone: "error" });
  assert.deepEqual(row_words(changed), { text: "changed since it was chosen: choose it again", tone: "error" });
  assert.deepEqual(row_words(reading), { text: "reading…", tone: "" });
  assert.deepEqual(view_notes(changed), ["cat.gif: changed since it was chosen: choose it again."]);
  assert.equal(row_words(ready({ checking: true })).text, "index 1, 1000 bytes, checking that it is unchanged…");
  // What the folder holds: the copy with the index now, or with another,
  // taken while it was saved.
  assert.equal(row_words(ready({ saved: true, saved_index: 1, size: 1 })).text, "index 1, 1 byte, saved to the folder");
  assert.equal(row_words(ready({ saved: true, saved_index: 0, size: 1 })).text,
    "index 1, 1 byte, ready; its copy in the folder has index 0");
  // Changed once its download had begun.
  const unsure = ready({ state: states.changed, save_unsure: true });
  const unsure_words = "changed while it was saved: the copy saved may be incomplete; choose it again and save it again";
  assert.deepEqual(row_words(unsure), { text: unsure_words, tone: "error" });
  assert.deepEqual(view_notes(unsure), [`cat.gif: ${unsure_words}.`]);
  assert.equal(counts_words([]), "");
  const list = [ready(), ready(), ready({ found: { not_gif: true } }), ready({ found: { no_block: true } }),
    ready({ found: { unchanged: true } }), failed, changed, reading, reading];
  assert.equal(counts_words(list), "2 ready, 1 not a GIF (copied all the same), 2 cut short (nothing made " +
    "transparent), 1 could not be read, 1 changed since chosen, 2 being read.");
});

test("the size of a copy: the head the pass writes, then the rest of the file", () => {
  // A head of 781 bytes written as 789; a file of 4 bytes copied as it is.
  assert.equal(copy_size_words(ready({ size: 1000, head: new Uint8Array(781), copy_head_length: 789 })), "1008 bytes");
  assert.equal(copy_size_words(ready({ size: 4, head: new Uint8Array(4), copy_head_length: 4 })), "4 bytes");
});

test("sizes in words", () => {
  const cases = [[0, "0 bytes"], [1, "1 byte"], [1023, "1023 bytes"], [1024, "1.0 KiB"], [1536, "1.5 KiB"],
    [10 * 1024, "10 KiB"], [1024 * 1024, "1.0 MiB"], [2 ** 40, "1.0 TiB"],
    [2 ** 50, "1024 TiB"]];
  for (const [size, words] of cases) assert.equal(size_in_words(size), words, String(size));
});

test("before any choice, what the chosen colour does now, and the colour beside the index", () => {
  const rest = ": click a pixel of the picture or a colour of the table to choose another.";
  const cases = [
    [{}, "#dc1e1e", false, `Colour 1 (#dc1e1e), the sheerdot command's default, is transparent now${rest}`],
    [{}, null, false, `Colour 1, the sheerdot command's default, is chosen now${rest}`],
    [{ index: 7 }, "#00ff00", true, `Colour 7 (#00ff00), as you left it on your last visit, is transparent now${rest}`],
    [{}, "#dc1e1e", true, `Colour 1 (#dc1e1e), the sheerdot command's default, is transparent now${rest}`],
    // The file's own setting keeps it opaque, or makes it transparent.
    [{ found: { control_before: true } }, "#dc1e1e", false,
      `Colour 1 (#dc1e1e), the sheerdot command's default, is chosen now${rest}`],
    [{ found: { control_before: true }, own_transparent: true, own_index: 2 }, "#dc1e1e", false,
      `Colour 1 (#dc1e1e), the sheerdot command's default, is chosen now${rest}`],
    [{ found: { control_before: true }, own_transparent: true, own_index: 1 }, "#dc1e1e", false,
      `Colour 1 (#dc1e1e), the sheerdot command's default, is transparent now${rest}`],
  ];
  for (const [changes, hex, restored, words] of cases) {
    assert.equal(before_pick_words(ready(changes), hex, restored), words, JSON.stringify(changes));
  }
  assert.equal(chosen_colour_words("#dc1e1e", 4), "#dc1e1e");
  assert.equal(chosen_colour_words(null, 4), "past its 4 colours");
  assert.equal(chosen_colour_words(null, 0), "no colour table to take it from");
});

test("the indexes of one colour, named in a few words however many there are", () => {
  const cases = [
    [[3], "or", "3"],
    [[0, 3], "or", "0 or 3"],
    [[5, 6, 9], "and", "5, 6 and 9"],
    [[1, 2, 3, 4], "or", "1, 2, 3 or 4"],
    [[0, 69, 70, 71, 72], "or", "0, 69, 70 or 2 more"],
    [Array.from({ length: 60 }, (_, i) => i + 68), "and", "68, 69, 70 and 57 more"],
  ];
  for (const [indexes, conjunction, words] of cases) assert.equal(index_list(indexes, conjunction), words);
});
