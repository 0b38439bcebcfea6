// The list of files as it grows and shrinks: choices, drops and pastes
// add to it, a file is listed once, rows leave by their button, Delete or
// "Clear" and the focus stays in the list; and the command that makes the
// same copy, quoted so that a shell runs exactly it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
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
      assert.equal(await h.status(page), "2 ready. 2 already listed, not added again.");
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
