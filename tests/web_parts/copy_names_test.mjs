// The names of the copies, without a browser: "-transparent" in place of
// ".gif", cut to what every browser saves, numbered where a folder that
// ignores case would see two the same.
import { test } from "node:test";
import assert from "node:assert/strict";
import { name_limit, name_register } from "../../web/copy_names.mjs";

const bytes = (text) => new TextEncoder().encode(text).length;

test("a copy's name: .gif in any case taken off, any other name kept whole", () => {
  const cases = [
    ["cat.gif", "cat-transparent.gif"],
    ["cat.GIF", "cat-transparent.gif"],
    ["Cat.Gif", "Cat-transparent.gif"],
    ["cat.png", "cat.png-transparent.gif"],
    ["cat", "cat-transparent.gif"],
    ["cat.gif.gif", "cat.gif-transparent.gif"],
    [".gif", "-transparent.gif"],
    ["a b 'c' $d.gif", "a b 'c' $d-transparent.gif"],
  ];
  for (const [name, copy] of cases) assert.equal(name_register().claim(name), copy, name);
});

test("names a folder that ignores case would see as one are numbered, in the order claimed", () => {
  const names = name_register();
  const claimed = ["cat.gif", "CAT.gif", "cat.GIF", "cat-transparent-2.gif", "dog.gif"].map((n) => names.claim(n));
  assert.deepEqual(claimed, ["cat-transparent.gif", "CAT-transparent-2.gif", "cat-transparent-3.gif",
    "cat-transparent-2-transparent.gif", "dog-transparent.gif"]);
});

test("a name given up is free again, and the others keep theirs", () => {
  const names = name_register();
  const first = names.claim("cat.gif");
  assert.equal(names.claim("cat.gif"), "cat-transparent-2.gif");
  names.release(first);
  assert.equal(names.claim("Cat.gif"), "Cat-transparent.gif");
  assert.equal(names.claim("cat.gif"), "cat-transparent-3.gif");
});

test("a long name is cut to 240 bytes a whole character at a time, the tail and its number kept", () => {
  assert.equal(name_limit, 240);
  const family = "\u{1f469}\u200d\u{1f469}\u200d\u{1f467}";  // one character of 18 bytes
  const cases = [
    // [stem, its copy's stem, its second copy's stem]
    ["x".repeat(224), "x".repeat(224), "x".repeat(222)],
    ["x".repeat(300), "x".repeat(224), "x".repeat(222)],
    ["é".repeat(200), "é".repeat(112), "é".repeat(111)],
    ["x" + "é".repeat(200), "x" + "é".repeat(111), "x" + "é".repeat(110)],
    [family.repeat(30), family.repeat(12), family.repeat(12)],
  ];
  for (const [stem, cut, cut_again] of cases) {
    const names = name_register();
    const copy = names.claim(`${stem}.gif`), again = names.claim(`${stem}.gif`);
    assert.equal(copy, `${cut}-transparent.gif`, stem.slice(0, 8));
    assert.equal(again, `${cut_again}-transparent-2.gif`, stem.slice(0, 8));
    assert.ok(bytes(copy) <= 240 && bytes(again) <= 240);
  }
});
