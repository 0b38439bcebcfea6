// The list of files as it grows and shrinks: choices, drops and pastes
// add to it, a file is listed once, rows leave by their button, Delete or
// "Clear" and the focus stays in the list; and the command that makes the
// same copy, quoted so that a shell runs exactly it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { for_each_browser, four_colours, pause, program, ring, sample, with_global } from "./harness.mjs";
import { make_gif } from "./gif_fixtures.mjs";

for_each_browser("the list", (h) => {
  const { by_label, by_role, choose, focused, write_fixture } = h;

  const rows = (page) => page.evaluate(() =>
    [...document.querySelectorAll("#list li .name")].map((b) => b.textContent));

  test("choosing, dropping and pasting all add to the list, and a file already listed is not added again",
    async () => {
      const page = await h.open_page();
      const first = write_fixture("first.gif", sample), second = write_fixture("second.gif", with_global);
      await choose(page, [first]);
      await choose(page, [second]);
      assert.deepEqual(await rows(page), ["first.gif", "second.gif"]);
      await choose(page, [first, second]);
      assert.deepEqual(await rows(page), ["first.gif", "second.gif"]);
      // Told once they are compared with the listed files of their names.
      await h.status_matches(page, /^2 ready\. 2 already listed, not added again\.$/);
      // The same file twice in one drop, and a file of the same name from
      // another folder, with another time.
      const time = Date.now() - 60000;
      await h.drop(page, [["dropped.gif", sample, time], ["dropped.gif", sample, time]]);
      await h.status_matches(page, /^3 ready\. 1 already listed/);
      await h.drop(page, [["dropped.gif", sample, time], ["dropped.gif", sample, time - 5000]]);
      await h.status_matches(page, /^4 ready\. 1 already listed/);
      const links = () => page.evaluate(() => [...document.querySelectorAll("#list a")].map((a) => a.textContent));
      assert.deepEqual(await links(), ["Save first-transparent.gif", "Save second-transparent.gif",
        "Save dropped-transparent.gif", "Save dropped-transparent-2.gif"]);
      // Firefox keeps no files in a paste event made by a page.
      if (h.chromium) {
        await h.paste(page, [["pasted.gif", with_global]]);
        await h.status_matches(page, /^5 ready\.$/);
        assert.deepEqual((await rows(page)).at(-1), "pasted.gif");
        const pasted = write_fixture("pasted.gif", with_global);
        assert.ok((await h.offered(page, "pasted-transparent.gif")).equals(h.cli_output(pasted, 1)));
      }
      await page.done();
    });

  const links = (page) => page.evaluate(() => [...document.querySelectorAll("#list a")].map((a) => a.download));

  test("a copy never has the name of a listed file or of another copy, in any case or form of accents, " +
    "and \"Save all\" into the files' folder leaves them as they were", async () => {
    // Firefox has no folder chooser.
    const page = await h.open_page({ folder: h.chromium ? true : null });
    const png = Buffer.from("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489", "hex");
    // Cut back to 240 bytes, its copy's name would be its own.
    const exact = "x".repeat(224) + "-transparent.gif";
    const files = [["x.gif", sample], ["x-transparent.gif", with_global], ["Cat.gif", sample], ["cat.GIF", with_global],
      ["\u00e9.gif", sample], ["e\u0301.gif", with_global], [exact, with_global], ["not-a-gif.png", png]];
    await h.drop(page, files);
    await h.status_matches(page, /^7 ready, 1 not a GIF/);
    const copies = ["x-transparent-2.gif", "x-transparent-transparent.gif", "Cat-transparent.gif",
      "cat-transparent-2.gif", "\u00e9-transparent.gif", "e\u0301-transparent-2.gif",
      "x".repeat(222) + "-transparent-2.gif", "not-a-gif-transparent.gif"];
    assert.deepEqual(await links(page), copies);
    const sample_copy = h.cli_output(write_fixture("sample.gif", sample), 1);
    const global_copy = h.cli_output(write_fixture("with-global.gif", with_global), 1);
    if (h.chromium) {
      const originals = Object.fromEntries(files.map(([name]) => [name, `the original ${name}`]));
      const saved = await h.save_all(page, originals);
      for (const [name] of files) assert.equal(saved.get(name).toString(), `the original ${name}`, name);
      files.forEach(([, bytes], i) => {
        if (bytes === png) return;
        assert.ok(saved.get(copies[i]).equals(bytes === sample ? sample_copy : global_copy), copies[i]);
      });
      assert.equal(saved.size, files.length + copies.length);
    }
    // A capitalised file removed and chosen again has its copy's name back.
    await (await by_role(page, "button", "Remove Cat.gif")).click();
    await h.drop(page, [["Cat.gif", sample]]);
    await h.status_matches(page, /^7 ready, 1 not a GIF/);
    assert.deepEqual((await links(page)).slice(-2), ["not-a-gif-transparent.gif", "Cat-transparent.gif"]);
    // A file listed under the name of a copy: the copy is named anew.
    await h.drop(page, [["y.gif", sample]]);
    await h.status_matches(page, /^8 ready, 1 not a GIF/);
    assert.equal((await links(page)).at(-1), "y-transparent.gif");
    await (await by_role(page, "button", "y.gif")).click();
    await page.waitForFunction(() => document.getElementById("view-name").textContent === "y.gif");
    await h.drop(page, [["Y-Transparent.gif", with_global]]);
    await h.status_matches(page, /^9 ready, 1 not a GIF/);
    assert.deepEqual((await links(page)).slice(-2), ["y-transparent-2.gif", "Y-Transparent-transparent.gif"]);
    // The command shown for it names the copy as its link does.
    assert.match(await page.evaluate(() => document.getElementById("command-text").textContent),
      / 'y-transparent-2\.gif' 1$/);
    assert.ok((await h.offered(page, "y-transparent-2.gif")).equals(sample_copy));
    assert.equal(await h.row_text(page, "y.gif").then((t) => t.split("\n").find((l) => l.startsWith("Save "))),
      "Save y-transparent-2.gif");
    await page.done();
  });

  test("files of one name, size and time but other bytes are all listed; the very same file is listed once",
    async () => {
      const page = await h.open_page();
      // As two archives unpacked keep their files' times: after the colour
      // table, the first bytes of a large file, or its last of a small one.
      const altered = (bytes, at) => {
        const copy = Buffer.from(bytes);
        copy[at] ^= 0xff;
        return copy;
      };
      const large = Buffer.concat([sample, Buffer.alloc(100 * 1024 - sample.length, 0x3b)]);
      const time = new Date(Date.now() - 86400000);
      const paths = [];
      const namesakes = [["a", "photo.gif", sample], ["b", "photo.gif", altered(sample, sample.length - 3)],
        ["a", "large.gif", large], ["b", "large.gif", altered(large, 50000)]];
      for (const [folder, name, bytes] of namesakes) {
        mkdirSync(join(h.dir, "namesakes", folder), { recursive: true });
        const path = join(h.dir, "namesakes", folder, name);
        writeFileSync(path, bytes);
        utimesSync(path, time, time);
        paths.push(path);
      }
      await choose(page, paths);
      assert.deepEqual(await rows(page), ["photo.gif", "photo.gif", "large.gif", "large.gif"]);
      assert.equal(await h.status(page), "4 ready.");
      assert.deepEqual(await links(page), ["photo-transparent.gif", "photo-transparent-2.gif", "large-transparent.gif",
        "large-transparent-2.gif"]);
      await choose(page, paths);
      await h.status_matches(page, /^4 ready\. 4 already listed, not added again\.$/);
      // In one drop, with a time of their own.
      const at = Date.now() - 60000;
      await h.drop(page, [["drop.gif", sample, at], ["drop.gif", altered(sample, 20), at], ["drop.gif", sample, at]]);
      await h.status_matches(page, /^6 ready\. 1 already listed/);
      assert.deepEqual((await rows(page)).slice(4), ["drop.gif", "drop.gif"]);
      // A third namesake dropped twice at once, the second drop before the
      // first is compared with the list.
      const third = altered(sample, 40);
      await Promise.all([h.drop(page, [["drop.gif", third, at]]), h.drop(page, [["drop.gif", third, at]])]);
      await h.status_matches(page, /^7 ready\. 1 already listed/);
      assert.deepEqual((await rows(page)).slice(4), ["drop.gif", "drop.gif", "drop.gif"]);
      assert.deepEqual(page.problems, []);
      await page.done();
    });

  // Files made and dropped in the page, timed by its own clock from the
  // drop until the status says all are ready.
  const drop_timed = (page, names) => page.evaluate(async (names, bytes) => {
    const data = new DataTransfer();
    const gif = new Uint8Array(bytes), now = Date.now();
    names.forEach((name, i) => data.items.add(new File([gif], name, { type: "image/gif", lastModified: now - i })));
    const status = document.querySelector("[role=status]");
    const ready = new RegExp(`^${names.length} ready\\.$`);
    const start = performance.now();
    const done = new Promise((resolve) => {
      new MutationObserver((_, observer) => {
        if (!ready.test(status.textContent)) return;
        observer.disconnect();
        resolve(performance.now() - start);
      }).observe(status, { childList: true, subtree: true, characterData: true });
    });
    for (const type of ["dragenter", "dragover", "drop"]) {
      document.querySelector("footer").dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true,
        dataTransfer: data }));
    }
    return done;
  }, names, Array.from(sample));

  // Chromium took 8 s for 2000 namesakes when each tried every number from
  // 1 on, against 1 s for as many names.
  test("two thousand files of one name, from as many folders, are ready in about the time of as many of " +
    "different names", async () => {
    const count = 2000, times = { one: Infinity, many: Infinity };
    for (let round = 0; round < 2; ++round) {
      for (const [kind, names] of [["many", Array.from({ length: count }, (_, i) => `image ${i}.gif`)],
        ["one", Array.from({ length: count }, () => "image.gif")]]) {
        const page = await h.open_page();
        times[kind] = Math.min(times[kind], await drop_timed(page, names));
        if (kind === "one") {
          const last = await page.evaluate(() => document.querySelector("#list li:last-child a").download);
          assert.equal(last, `image-transparent-${count}.gif`);
        }
        await page.done();
      }
    }
    assert.ok(times.one < 3 * times.many, `${Math.round(times.one)} ms for one name, ${Math.round(times.many)} ms ` +
      "for different names");
  });

  test("a file that changed since it was listed, chosen again, takes the place of its row", async () => {
    const page = await h.open_page();
    const path = write_fixture("edited.gif", with_global);
    await choose(page, [path]);
    await pause(1100);
    const edited = make_gif({ width: 4, height: 4, pixels: ring, global: [...four_colours, [9, 9, 9]] });
    writeFileSync(path, edited);
    await choose(page, [path]);
    assert.deepEqual(await rows(page), ["edited.gif"]);
    assert.equal(await h.status(page), "1 ready.");
    assert.ok((await h.offered(page, "edited-transparent.gif")).equals(h.cli_output(path, 1)));
    await page.done();
  });

  test("a file leaves by its button or Delete, all by \"Clear\", with nothing left, and the focus stays in the list",
    async () => {
      const page = await h.open_page();
      const names = ["a.gif", "b.gif", "c.gif", "d.gif"];
      await choose(page, names.map((n) => write_fixture(n, sample)));
      // Enter on a name shows that file and keeps the focus on it.
      await (await by_role(page, "button", "b.gif")).focus();
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.getElementById("view-name").textContent === "b.gif");
      assert.equal(await focused(page), "b.gif");
      await page.keyboard.press("Delete");
      assert.deepEqual(await rows(page), ["a.gif", "c.gif", "d.gif"]);
      assert.equal(await focused(page), "c.gif", "on to the row that took its place");
      assert.equal(await page.evaluate(() => document.getElementById("view").hidden), true, "its view went with it");
      await (await by_role(page, "button", "Remove d.gif")).click();
      assert.deepEqual(await rows(page), ["a.gif", "c.gif"]);
      assert.equal(await focused(page), "c.gif", "the last row gone, on to the one before");
      assert.equal(await h.status(page), "2 ready.");
      await h.link(page, "a-transparent.gif");
      await (await by_role(page, "button", "Clear")).click();
      assert.deepEqual(await rows(page), []);
      assert.equal(await focused(page), "files");
      assert.equal(await h.status(page), "The list is empty.");
      assert.equal(await page.evaluate(() => window.test_live_urls()), 0);
      // Chosen again after "Clear": listed once more, as new.
      await choose(page, [join(h.dir, "a.gif")]);
      assert.deepEqual(await rows(page), ["a.gif"]);
      assert.deepEqual(page.problems, []);
      await page.done();
    });

  // The text copied, as the page hands it to the clipboard: no driver reads
  // the system's clipboard in both browsers.
  async function open_with_clipboard() {
    const page = await h.open_page();
    await page.evaluate(() => {
      window.test_clipboard = null;
      Object.defineProperty(navigator, "clipboard", { configurable: true,
        value: { writeText: async (text) => { window.test_clipboard = text; } } });
    });
    return page;
  }

  async function copied(page) {
    await page.evaluate(() => { window.test_clipboard = null; });
    await (await by_role(page, "button", "Copy the command")).click();
    return page.evaluate(() => window.test_clipboard);
  }

  test("\"Copy the command\" gives the line that makes the same copy, quoted for sh so that it runs just that",
    async () => {
      const page = await open_with_clipboard();
      // Each of these would run something, or name another file, if it
      // were not quoted; the last would end the quotes of a careless form.
      const names = ["plain.gif", "two words.gif", "$(touch ran).gif", "`touch ran`; x.gif", "it's.gif",
        "a'\\''b.gif", "-dash.gif", "*.gif", "é ü 😀.gif"];
      const folder = join(h.dir, "command");
      rmSync(folder, { recursive: true, force: true });
      mkdirSync(folder, { recursive: true });
      const paths = names.map((n, i) => {
        const path = join(folder, n);
        writeFileSync(path, make_gif({ width: 4, height: 4, pixels: ring,
          global: four_colours.map(([r, g, b]) => [r, g, (b + i) % 256]) }));
        return path;
      });
      await choose(page, paths);
      await (await by_label(page, "For")).select("posix");
      await h.set_index(page, 2);
      const bin = join(h.dir, "bin");
      mkdirSync(bin, { recursive: true });
      rmSync(join(bin, "sheerdot"), { force: true });
      spawnSync("ln", ["-s", program, join(bin, "sheerdot")]);
      for (const name of names) {
        await show(page, name);
        await page.waitForFunction((name) => document.getElementById("view-name").textContent === name, {}, name);
        const line = await copied(page);
        assert.equal(line, page_line(name), name);
        const out = join(folder, name.replace(/\.gif$/, "-transparent.gif"));
        rmSync(out, { force: true });
        const run = spawnSync("sh", ["-c", line], { cwd: folder, encoding: "utf8",
          env: { ...process.env, PATH: `${bin}:${process.env.PATH}` } });
        assert.equal(run.status, 0, `${line}: ${run.stderr}`);
        assert.ok(readFileSync(out).equals(await h.offered(page, out.slice(dirname(out).length + 1))), name);
        assert.ok(!existsSync(join(folder, "ran")), `${name}: nothing else ran`);
      }
      assert.match(await h.status(page), /^Copied: sheerdot /);
      await page.done();
    });

  test("\"Copied\" is said beside the button, for as long as the line shown is the one copied", async () => {
    const page = await open_with_clipboard();
    await choose(page, [write_fixture("one.gif", sample), write_fixture("two.gif", with_global)]);
    await (await by_label(page, "For")).select("posix");
    const beside = () => page.evaluate(() => document.getElementById("copy-command").parentElement.textContent);
    assert.doesNotMatch(await beside(), /Copied/);
    await copied(page);
    assert.match(await beside(), /Copied/);
    // Another line, for another index, shell or file, is not what was copied.
    const changes = [
      ["another index", () => h.set_index(page, 2)],
      ["another shell", () => by_label(page, "For").then((select) => select.select("cmd"))],
      ["another file", () => show(page, "two.gif")],
    ];
    for (const [what, change] of changes) {
      await copied(page);
      assert.match(await beside(), /Copied/, what);
      await change();
      assert.doesNotMatch(await beside(), /Copied/, what);
    }
    // A browser that will not copy: the line is selected for Ctrl+C.
    await page.evaluate(() => { navigator.clipboard.writeText = async () => { throw new Error("refused"); }; });
    await (await by_role(page, "button", "Copy the command")).click();
    await page.waitForFunction(() => /Not copied/.test(document.getElementById("copy-command").parentElement.textContent),
      { timeout: 5000 });
    assert.match(await beside(), /Not copied: it is selected, press Ctrl\+C/);
    await page.done();
  });

  // What the sh form must be, written out by hand.
  function page_line(name) {
    const q = (s) => `'${s.split("'").join("'\\''")}'`;
    return `sheerdot ${q(name)} ${q(name.replace(/\.gif$/, "-transparent.gif"))} 2`;
  }

  // A file's name pressed, whatever characters it holds.
  const show = (page, name) => page.evaluate((name) =>
    [...document.querySelectorAll("#list .name")].find((b) => b.textContent === name).click(), name);

  test("the cmd form quotes with double quotes, and no form is given for a name it cannot quote safely",
    async () => {
      const page = await open_with_clipboard();
      const cases = [
        ["a & b (1).gif", 'sheerdot "a & b (1).gif" "a & b (1)-transparent.gif" 1'],
        ["caret^pipe|.gif", 'sheerdot "caret^pipe|.gif" "caret^pipe|-transparent.gif" 1'],
        ["100%.gif", /holds %, and cmd reads % as the start of a variable/],
        ["hello!.gif", /holds !, and cmd reads ! as the start of a variable/],
        ["cost $5.gif", /holds \$, and PowerShell reads \$/],
        ['say "hi".gif', /holds ", and a " would end the quotes/],
      ];
      await h.drop(page, cases.map(([name]) => [name, sample]));
      await h.drop(page, [["two\nlines.gif", sample]]);
      await h.status_matches(page, /^7 ready\.$/);
      await (await by_label(page, "For")).select("cmd");
      const note = () => page.evaluate(() => document.getElementById("command-note").textContent);
      for (const [name, expected] of cases) {
        await (await h.name_button(page, name)).click();
        await page.waitForFunction((name) => document.getElementById("view-name").textContent === name, {}, name);
        if (typeof expected === "string") {
          assert.equal(await copied(page), expected, name);
        } else {
          assert.match(await note(), expected, name);
          assert.equal(await page.evaluate(() => document.getElementById("command-text").textContent), "", name);
          assert.equal(await copied(page), null, `${name}: nothing copied`);
        }
      }
      // A line break in a name would end the line in either shell.
      await show(page, "two\nlines.gif");
      for (const shell of ["cmd", "posix"]) {
        await (await by_label(page, "For")).select(shell);
        assert.match(await note(), /control character/, shell);
        assert.equal(await copied(page), null, shell);
      }
      await page.done();
    });
});
