// A colour index as typed in its field, a colour as typed, and the entry
// of a table nearest a colour, without a browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import { colours_of, hex_of_text, index_of_text, mark_similar, nearest_entry, rgb_of } from "../../web/colours.mjs";

test("the index field's text: a whole number from 0 to 255 in plain digits, or none", () => {
  const cases = [
    ["0", 0], ["1", 1], ["255", 255], [" 7 ", 7], ["\t42\n", 42], ["007", 7], ["00", 0],
    ["256", null], ["999", null], ["0255", null], ["-1", null], ["+1", null], ["1.0", null], ["1e2", null],
    ["0x1", null], ["", null], ["  ", null], ["1 2", null], ["one", null], ["٣", null], ["１", null],
  ];
  for (const [text, index] of cases) assert.equal(index_of_text(text), index, JSON.stringify(text));
});

test("a colour typed as #rrggbb or #rgb, with or without the #, in any case", () => {
  const cases = [
    ["#dc1e1e", "#dc1e1e"], ["DC1E1E", "#dc1e1e"], [" #Dc1E1e ", "#dc1e1e"], ["#abc", "#aabbcc"], ["F0a", "#ff00aa"],
    ["#dc1e1", null], ["#dc1e1e0", null], ["##abc", null], ["#ggg", null], ["", null], ["rgb(1, 2, 3)", null],
  ];
  for (const [text, hex] of cases) assert.equal(hex_of_text(text), hex, JSON.stringify(text));
});

test("the entry nearest a colour, by a distance that weighs green most; the first of those as near", () => {
  const table = colours_of([255, 255, 255, 220, 30, 30, 30, 60, 200, 0, 0, 0, 220, 30, 30]);
  assert.deepEqual(table, ["#ffffff", "#dc1e1e", "#1e3cc8", "#000000", "#dc1e1e"]);
  const cases = [
    ["#ffffff", 0], ["#fefefe", 0], ["#dc1e1e", 1], ["#ff0000", 1], ["#0000ff", 2], ["#000000", 3],
    ["#101010", 3], ["#808080", 2],
  ];
  for (const [hex, index] of cases) assert.equal(nearest_entry(table, hex), index, hex);
  // From black, 64 of red weighs 2.125 × 64², as much as 46.1 of green at
  // 4 × 46.1²: 46 of green is nearer, 47 farther.
  assert.equal(nearest_entry(["#000000", "#400000", "#002e00"], "#000000"), 0);
  assert.equal(nearest_entry(["#400000", "#002e00"], "#000000"), 1);
  assert.equal(nearest_entry(["#400000", "#002f00"], "#000000"), 0);
  assert.equal(nearest_entry(["#002e00", "#400000"], "#000000"), 0);
  assert.equal(nearest_entry(["#123456"], "#fedcba"), 0);
});

test("the entry nearest a colour that differs from one entry mainly in red and from another mainly in green", () => {
  const cases = [
    // Grey: 32 of red weighs 2.56 × 32², 32 of green 4 × 32², in either
    // order of the entries.
    ["#808080", ["#a08080", "#80a080"], 0],
    ["#808080", ["#80a080", "#a08080"], 1],
    ["#808080", ["#806060", "#608080"], 1],
    // Red weighs more the redder the two are: 40 of red against 30 of
    // green is nearer in the dark, 2.08 × 40² against 4 × 30², and farther
    // in full red, 2.92 × 40² against 4 × 30².
    ["#000000", ["#280000", "#001e00"], 0],
    ["#000000", ["#001e00", "#280000"], 1],
    ["#ff0000", ["#d70000", "#ff1e00"], 1],
    ["#ff0000", ["#ff1e00", "#d70000"], 0],
    // Green against blue, which weighs more the less red there is.
    ["#0000ff", ["#001eff", "#0000d7"], 0],
    ["#ff00ff", ["#ff1eff", "#ff00d7"], 1],
  ];
  for (const [hex, table, index] of cases) assert.equal(nearest_entry(table, hex), index, `${hex} in ${table}`);
});

test("two colours are similar within a plain distance of 32 across red, green and blue", () => {
  const cases = [
    ["#ffffff", "#ffffff", true], ["#ffffff", "#f4f4f4", true], ["#ffffff", "#eeeeee", true],
    ["#ffffff", "#e0e0e0", false], ["#eeeeee", "#e0e0e0", true],
    ["#000000", "#200000", true], ["#000000", "#210000", false], ["#000000", "#002000", true],
    ["#000000", "#000021", false], ["#101010", "#222222", true], ["#101010", "#232323", false],
    ["#87ceeb", "#7ec0ea", true], ["#87ceeb", "#6fb5e0", false], ["#dc1e1e", "#1e3cc8", false],
  ];
  // A pixel of one, marked where it is similar to the other.
  const similar = (a, b) => mark_similar(Uint8ClampedArray.from([...rgb_of(b), 255]), new Uint8Array(1), 1,
    ...rgb_of(a)).count === 1;
  for (const [a, b, alike] of cases) {
    assert.equal(similar(a, b), alike, `${a} and ${b}`);
    assert.equal(similar(b, a), alike, `${b} and ${a}`);
  }
});

test("the pixels of a picture similar to a colour, opaque and not marked already, are marked and counted with " +
  "their colours", () => {
  // Pixels as a canvas holds them: white, near-white twice, a grey too far,
  // a transparent near-white, a white marked already, #f4f4f4 again.
  const pixels = [[255, 255, 255, 255], [244, 244, 244, 255], [238, 238, 238, 255], [224, 224, 224, 255],
    [250, 250, 250, 0], [255, 255, 255, 255], [244, 244, 244, 255]];
  const marks = Uint8Array.from([0, 0, 0, 0, 0, 1, 0]);
  const found = mark_similar(Uint8ClampedArray.from(pixels.flat()), marks, 2, 255, 255, 255);
  assert.deepEqual(found, { count: 4, colours: 3 });
  assert.deepEqual([...marks], [2, 2, 2, 0, 0, 1, 2]);
  // Every pixel of one colour, and none at all.
  const grey = Uint8ClampedArray.from(Array(1000).fill([128, 128, 128, 255]).flat());
  assert.deepEqual(mark_similar(grey, new Uint8Array(1000), 2, 150, 140, 130), { count: 1000, colours: 1 });
  assert.deepEqual(mark_similar(grey, new Uint8Array(1000), 2, 0, 0, 0), { count: 0, colours: 0 });
  // Two colours whose packed values share their bit's word, and one 32 further.
  const near = Uint8ClampedArray.from([[100, 100, 100, 255], [100, 100, 101, 255], [100, 100, 132, 255]].flat());
  assert.deepEqual(mark_similar(near, new Uint8Array(3), 2, 100, 100, 100), { count: 3, colours: 3 });
});
