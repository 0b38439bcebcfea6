// The names of the copies, without a browser: "-transparent.gif" in place
// of the extension, cut to what every browser saves, numbered where a
// folder that ignores case and the form of accents would see two the same,
// or a copy's name the same as a listed file's.
import { test } from "node:test";
import assert from "node:assert/strict";
import { name_limit, name_register } from "../../web/copy_names.mjs";

const bytes = (text) => new TextEncoder().encode(text).length;

test("a copy's name: .gif in any case taken off, or another picture's extension, any other name kept whole",
  () => {
  const cases = [
    ["cat.gif", "cat-transparent.gif"],
    ["cat.GIF", "cat-transparent.gif"],
    ["Cat.Gif", "Cat-transparent.gif"],
    ["cat.png", "cat-transparent.gif"],
    ["cat.JPEG", "cat-transparent.gif"],
    ["clip.mp4", "clip-transparent.gif"],
    ["version 1.2", "version 1.2-transparent.gif"],
    ["Mr. Smith", "Mr. Smith-transparent.gif"],
    ["cat.backup", "cat.backup-transparent.gif"],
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

// "e" followed by its accent, as macOS names files, and "é" as one letter.
const nfd = (text) => text.normalize("NFD");

test("names that differ only in case or in the form of an accent are numbered", () => {
  const cases = [
    [["é.gif", nfd("é.gif")], ["é-transparent.gif", nfd("é") + "-transparent-2.gif"]],
    [[nfd("É.gif"), "é.GIF", "É.gif"],
      [nfd("É") + "-transparent.gif", "é-transparent-2.gif", "É-transparent-3.gif"]],
    [["straße.gif", "STRASSE.gif"], ["straße-transparent.gif", "STRASSE-transparent-2.gif"]],
  ];
  for (const [names, copies] of cases) {
    const register = name_register();
    assert.deepEqual(names.map((n) => register.claim(n)), copies, names.join(" "));
  }
});

test("no copy takes the name of a listed file, in any case or form", () => {
  const exact = "x".repeat(224) + "-transparent.gif";
  assert.equal(bytes(exact), 240);
  const cases = [
    // [files listed, the copies of the files claimed in turn]
    [["x.gif", "x-transparent.gif"], ["x-transparent-2.gif", "x-transparent-transparent.gif"]],
    [["x.gif", "X-TRANSPARENT.GIF", "x-transparent-2.gif"],
      ["x-transparent-3.gif", "X-TRANSPARENT-transparent.gif", "x-transparent-2-transparent.gif"]],
    [["é.gif", nfd("É-transparent.gif")], ["é-transparent-2.gif", nfd("É-transparent") + "-transparent.gif"]],
    // Cut back to 240 bytes, it would be its own name.
    [[exact], ["x".repeat(222) + "-transparent-2.gif"]],
  ];
  for (const [names, copies] of cases) {
    const register = name_register();
    for (const name of names) assert.equal(register.list(name), null);
    assert.deepEqual(names.map((n) => register.claim(n)), copies, names.join(" "));
  }
});

test("a copy whose name a file listed later has is given another, and the name is free again with the file",
  () => {
    const register = name_register();
    const owner = { name: "x.gif" };
    assert.equal(register.claim("x.gif", owner), "x-transparent.gif");
    assert.equal(register.list("X-Transparent.gif"), owner);
    assert.equal(register.claim("x.gif", owner), "x-transparent-2.gif");
    assert.equal(register.claim("x.gif"), "x-transparent-3.gif");
    // Two files of one name listed: the name is held until both are gone.
    register.list("X-Transparent.gif");
    register.unlist("X-Transparent.gif");
    assert.equal(register.claim("x.gif"), "x-transparent-4.gif");
    register.unlist("X-Transparent.gif");
    assert.equal(register.claim("x.gif"), "x-transparent.gif");
    assert.equal(register.claim("x.gif"), "x-transparent-5.gif");
  });

test("numbers given up are given again, lowest first, and a stem goes back to a number another name held", () => {
  const register = name_register();
  const copies = Array.from({ length: 2000 }, () => register.claim("image.gif"));
  assert.equal(copies[1999], "image-transparent-2000.gif");
  register.release(copies[999]);
  register.release("IMAGE-transparent-5.gif");
  assert.equal(register.claim("Image.gif"), "Image-transparent-5.gif");
  assert.equal(register.claim("image.gif"), "image-transparent-1000.gif");
  assert.equal(register.claim("image.gif"), "image-transparent-2001.gif");
  // A capitalised file removed and chosen again has its name back.
  const names = name_register();
  const first = names.claim("Cat.gif");
  names.release(first);
  assert.equal(names.claim("Cat.gif"), "Cat-transparent.gif");
  // A number passed for a listed file's name, and free with it.
  const held = name_register();
  held.list("dog-transparent-2.gif");
  assert.deepEqual([held.claim("dog.gif"), held.claim("dog.gif")], ["dog-transparent.gif", "dog-transparent-3.gif"]);
  held.unlist("dog-transparent-2.gif");
  assert.equal(held.claim("dog.gif"), "dog-transparent-2.gif");
  // And for another copy's: a long name cut to a shorter one's.
  const cut = name_register();
  const long = "y".repeat(300);
  assert.equal(cut.claim(`${"y".repeat(224)}.gif`), `${"y".repeat(224)}-transparent.gif`);
  assert.equal(cut.claim(`${long}.gif`), `${"y".repeat(222)}-transparent-2.gif`);
  cut.release(`${"y".repeat(224)}-transparent.gif`);
  assert.equal(cut.claim(`${long}.gif`), `${"y".repeat(224)}-transparent.gif`);
});

// Timed against the same number of files of different names, so that a
// busy machine slows both alike.
test("files of one name are named in about the time of as many of different names", () => {
  const fastest = (names) => {
    let best = Infinity;
    for (let round = 0; round < 3; ++round) {
      const register = name_register();
      const start = performance.now();
      for (const name of names) register.claim(name);
      best = Math.min(best, performance.now() - start);
    }
    return best;
  };
  const count = 3000;
  const distinct = fastest(Array.from({ length: count }, (_, i) => `image ${i}.gif`));
  const same = fastest(Array.from({ length: count }, () => "image.gif"));
  assert.ok(same < 5 * distinct, `${same.toFixed(1)} ms for one name, ${distinct.toFixed(1)} ms for distinct ones`);
});
