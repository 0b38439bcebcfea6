// A colour index as typed in its field, a colour as typed, and the entry
// of a table nearest a colour, without a browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import { colours_of, hex_of_text, index_of_text, nearest_entry } from "../../web/colours.mjs";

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
