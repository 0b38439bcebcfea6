// What the page saves when files change under it, when names repeat and
// when a batch leaves the list while it is still read: never a wrong copy,
// never a copy over another, never anything left of a batch that is gone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, readFileSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { make_gif } from "./gif_fixtures.mjs";
import { failing_fs, for_each_browser, four_colours, pause, ring, sample, with_global } from "./harness.mjs";

const changed = /changed since it was chosen: choose it again/;

// The choice is held back until `meanwhile` has run, then let through, so
// that the page reads files as they are after it.
async function choose_then(h, page, paths, meanwhile) {
  await page.evaluate(() => {
    window.test_held = new Promise((resolve) => {
      document.addEventListener("change", (event) => { event.stopImmediatePropagation(); resolve(); },
        { capture: true, once: true });
    });
  });
  await (await h.by_label(page, "Drop GIFs here, or choose…")).uploadFile(...paths);
  await page.evaluate(() => window.test_held);
  meanwhile();
  await page.evaluate(() => document.getElementById("files").dispatchEvent(new Event("change", { bubbles: true })));
  await h.all_read(page);
}

for_each_browser("saving", (h) => {
  const { choose, cli_output, write_fixture } = h;

  test("a file changed or removed after it was chosen is saved as nothing, and its row says so", async () => {
    const page = await h.open_page();
    const other_colours = make_gif({ width: 4, height: 4, pixels: ring,
      global: [...four_colours, [9, 9, 9], [8, 8, 8]] });
    // Each case: how the file changes, and what it was.
    const cases = [
      ["recoloured.gif", (path) => writeFileSync(path, other_colours)],
      // The same first bytes and more after them: only its length tells.
      ["grown.gif", (path) => appendFileSync(path, Buffer.alloc(300, 0x3b))],
      ["shrunk.gif", (path) => truncateSync(path, with_global.length - 5)],
      ["removed.gif", (path) => rmSync(path)],
    ];
    // The same past the 64 KiB that the page reads first, where the copy is
    // a slice of the file itself.
    const large = (bytes) => Buffer.concat([bytes, Buffer.alloc(100 * 1000 - bytes.length, 0x3b)]);
    cases.push(["large-recoloured.gif", (path) => writeFileSync(path, large(other_colours))],
      ["large-grown.gif", (path) => appendFileSync(path, Buffer.alloc(300, 0x3b))]);
    const paths = cases.map(([name]) =>
      write_fixture(name, name.startsWith("large") ? large(with_global) : with_global));
    await choose(page, paths);
    // Links already made before the change must not save either.
    for (const [name] of cases) await h.link(page, name.replace(".gif", "-transparent.gif"));
    await pause(1100);
    cases.forEach(([, change], i) => change(paths[i]));
    for (const [name] of cases) {
      h.clear_downloads();
      const link_name = name.replace(".gif", "-transparent.gif");
      await (await h.link(page, link_name)).click();
      await page.waitForFunction((name) => {
        const row = [...document.querySelectorAll("#list li")]
          .find((li) => li.querySelector(".name").textContent === name);
        return /changed since/.test(row.textContent);
      }, { timeout: 10000 }, name);
      await pause(1000);
      assert.deepEqual(h.downloads_now(), [], `${name}: nothing saved`);
      const row = await h.row_text(page, name);
      assert.match(row, changed, name);
      assert.ok(!row.includes(link_name), `${name}: no link left`);
    }
    assert.match(await h.status(page), /6 changed since chosen/);
    // It stays so after an index change.
    await h.set_index(page, 2);
    for (const [name] of cases) assert.match(await h.row_text(page, name), changed, name);
    assert.deepEqual(page.problems, []);
    await page.done();
  });

  test("a file changed so that only its later bytes differ saves as the command copies it as it is now, or not at all",
    async () => {
      const page = await h.open_page();
      const before = make_gif({ width: 4, height: 4, pixels: ring, global: four_colours });
      const after = make_gif({ width: 4, height: 4, pixels: ring.map((p) => 3 - p), global: four_colours });
      assert.equal(before.length, after.length);
      const path = write_fixture("repainted.gif", before);
      await choose(page, [path]);
      await pause(1100);
      writeFileSync(path, after);
      h.clear_downloads();
      await (await h.link(page, "repainted-transparent.gif")).click();
      // Firefox reads the new bytes, Chromium refuses the changed file.
      await page.waitForFunction(() => /changed since/.test(document.querySelector("#list li").textContent) ||
        document.querySelector("#list li").textContent.includes("ready"));
      if (h.chromium) {
        await page.waitForFunction(() => /changed since/.test(document.querySelector("#list li").textContent));
        await pause(1000);
        assert.deepEqual(h.downloads_now(), []);
      } else {
        assert.ok(readFileSync(await h.downloaded("repainted-transparent.gif")).equals(cli_output(path, 1)));
      }
      await page.done();
    });

  test("a file that shrank before it was read is unreadable for good, or read as it is now", async () => {
    const page = await h.open_page();
    const big_head = Buffer.concat([with_global, Buffer.alloc(100 * 1000 - with_global.length, 0x3b)]);
    const shrinking = write_fixture("shrinking.gif", big_head);
    const kept = write_fixture("kept.gif", sample);
    await choose_then(h, page, [shrinking, kept], () => truncateSync(shrinking, 50 * 1000));
    // Chromium refuses the file it listed; Firefox reads the file as it is.
    const unreadable = /shrinking\.gif: cannot be read \([^\n]+\)/;
    assert.match(await h.row_text(page, "shrinking.gif"), h.chromium ? unreadable : /index 1, 49 KiB, ready/);
    for (const index of [2, 0]) {
      await h.set_index(page, index);
      const row = await h.row_text(page, "shrinking.gif");
      if (h.chromium) {
        assert.match(row, unreadable, `index ${index}`);
        assert.ok(!row.includes("shrinking-transparent.gif"), row);
      } else {
        assert.ok((await h.save(page, "shrinking-transparent.gif")).equals(cli_output(shrinking, index)));
      }
      assert.ok((await h.offered(page, "kept-transparent.gif")).equals(cli_output(kept, index)));
    }
    assert.match(await h.status(page), h.chromium ? /^1 ready, 1 could not be read\.$/ : /^2 ready\.$/);
    await page.done();
  });

  test("a file removed before it is read gets a one-line error and no link, for good; the others go on", async () => {
    const page = await h.open_page();
    const kept = write_fixture("kept.gif", sample);
    const gone = write_fixture("gone.gif", sample);
    await choose_then(h, page, [kept, gone], () => rmSync(gone));
    for (const index of [1, 2]) {
      if (index !== 1) await h.set_index(page, index);
      assert.match(await h.status(page), /^1 ready, 1 could not be read\.$/);
      const gone_row = await h.row_text(page, "gone.gif");
      assert.match(gone_row, /^gone\.gif\ngone\.gif: cannot be read \([^\n]+\)\nRemove$/);
      assert.ok(!gone_row.includes("gone-transparent.gif"), gone_row);
      assert.ok((await h.offered(page, "kept-transparent.gif")).equals(cli_output(kept, index)));
    }
    await page.done();
  });

  // Two chosen files whose outputs share a name, and two of one name from
  // two dropped folders.
  async function repeated_names(page) {
    const logo = write_fixture("logo", sample);
    const logo_gif = write_fixture("logo.gif", with_global);
    await choose(page, [logo, logo_gif]);
    const icons = [make_gif({ width: 4, height: 4, pixels: ring, global: four_colours }),
      make_gif({ width: 4, height: 4, pixels: ring, global: four_colours.map(([r, g, b]) => [b, g, r]) })];
    await h.drop(page, icons.map((bytes) => ["icon.gif", bytes]));
    await h.status_matches(page, /^4 ready\.$/);
    const first_icon = write_fixture("icon-1.gif", icons[0]), second_icon = write_fixture("icon-2.gif", icons[1]);
    return new Map([["logo-transparent.gif", logo], ["logo-transparent-2.gif", logo_gif],
      ["icon-transparent.gif", first_icon], ["icon-transparent-2.gif", second_icon]]);
  }

  test("\"Save all to a folder…\" gives each copy a name of its own, creates what is new and replaces what is there",
    { skip: h.chromium ? false : "Firefox has no folder chooser" }, async () => {
      const page = await h.open_page({ folder: true });
      const expected = await repeated_names(page);
      const saved = await h.save_all(page, { "icon-transparent.gif": "an older copy" });
      assert.deepEqual([...saved.keys()].sort(), [...expected.keys()].sort());
      for (const [name, input] of expected) assert.ok(saved.get(name).equals(cli_output(input, 1)), name);
      assert.match(await h.status(page), /4 file\(s\) saved to the test folder, 1 of them replaced\./);
      assert.match(await h.row_text(page, "logo.gif"), /saved to the folder/);
      // A new index makes copies the folder does not hold.
      await h.set_index(page, 2);
      assert.doesNotMatch(await h.row_text(page, "logo.gif"), /saved to the folder/);
      assert.match(await h.row_text(page, "logo.gif"), /index 2, .*ready/);
      await page.done();
    });

  test("\"Save all to a folder…\" leaves nothing in the folder for a file changed since it was chosen",
    { skip: h.chromium ? false : "Firefox has no folder chooser" }, async () => {
      const page = await h.open_page({ folder: true });
      const kept = write_fixture("kept.gif", sample);
      const edited = write_fixture("edited.gif", with_global);
      const replaced = write_fixture("replaced.gif", with_global);
      await choose(page, [kept, edited, replaced]);
      await pause(1100);
      appendFileSync(edited, Buffer.alloc(10, 0x3b));
      appendFileSync(replaced, Buffer.alloc(10, 0x3b));
      const saved = await h.save_all(page, { "replaced-transparent.gif": "the copy of before" });
      assert.deepEqual([...saved.keys()].sort(), ["kept-transparent.gif", "replaced-transparent.gif"]);
      assert.equal(saved.get("replaced-transparent.gif").toString(), "the copy of before", "the old copy stays whole");
      assert.match(await h.status(page), /1 file\(s\) saved to the test folder\. Not saved: edited-transparent\.gif/);
      assert.match(await h.row_text(page, "edited.gif"), changed);
      await page.done();
    });

  test("\"Save all\" without a folder chooser downloads every copy, each under a name of its own", async () => {
    const page = await h.open_page({ folder: h.chromium ? false : null });
    const button = await h.by_role(page, "button", "Save all as downloads");
    assert.equal(await button.evaluate((b) => b.disabled), true, "nothing to save yet");
    const expected = await repeated_names(page);
    assert.equal(await button.evaluate((b) => b.disabled || b.offsetParent === null), false);
    h.clear_downloads();
    await button.click();
    await h.status_matches(page, /4 download\(s\) started\./, 20000);
    for (const [name, input] of expected) {
      assert.ok(readFileSync(await h.downloaded_all(name, expected)).equals(cli_output(input, 1)), name);
    }
    assert.deepEqual(h.downloads_now().sort(), [...expected.keys()].sort());
    await page.done();
  });

  // The tests' FUSE file system, with one file whose first read stalls
  // until the server is told to end.
  function stalled_file() {
    if (!existsSync(failing_fs)) return { skip: `no ${failing_fs}: build the native tests (FUSE 3)` };
    if (!process.getuid || process.getuid() !== 0 || !existsSync("/dev/fuse")) {
      return { skip: "a FUSE mount needs root and /dev/fuse" };
    }
    return { skip: false };
  }

  // A choice adds to the list: the batch leaves it by "Clear" or by the
  // buttons of its rows.
  const ways_to_leave = [
    ["cleared", (page) => h.clear(page)],
    ["removed row by row", async (page) => {
      for (const name of ["input.gif", "early.gif"]) {
        await (await h.by_role(page, "button", `Remove ${name}`)).click();
      }
      await page.waitForFunction(() => document.querySelectorAll("#list li").length === 0, { timeout: 5000 });
    }],
  ];
  for (const [way, leave] of ways_to_leave) {
    test(`a batch ${way} while one of its reads stalls leaves nothing behind: not the status, the view or a URL`,
      stalled_file(), async () => {
        const mount = join(h.dir, "stalling");
        mkdirSync(mount, { recursive: true });
        const server = spawn(failing_fs, [mount, "100000", "0", "stall"], { stdio: ["ignore", "pipe", "inherit"] });
        let output = "";
        server.stdout.on("data", (d) => { output += d; });
        const ended = new Promise((resolve) => server.on("exit", resolve));
        try {
          for (let i = 0; i < 100 && !existsSync(join(mount, "input.gif")); ++i) await pause(50);
          assert.ok(existsSync(join(mount, "input.gif")), "the FUSE file system is mounted");
          const page = await h.open_page();
          const early = write_fixture("early.gif", with_global);
          await (await h.by_label(page, "Drop GIFs here, or choose…")).uploadFile(join(mount, "input.gif"), early);
          for (let i = 0; i < 200 && !output.includes("stall"); ++i) await pause(50);
          assert.match(output, /stall/, "the browser's read is held");
          // Chromium reads the other file meanwhile; its link is pointed at.
          if (h.chromium) {
            await h.link(page, "early-transparent.gif");
          }
          await leave(page);
          const fresh = write_fixture("fresh.gif", sample);
          await (await h.by_label(page, "Drop GIFs here, or choose…")).uploadFile(fresh);
          const state = () => page.evaluate(() => ({
            status: document.querySelector("[role=status]").textContent,
            rows: [...document.querySelectorAll("#list li .name")].map((b) => b.textContent),
            view: document.getElementById("view-name").textContent,
            urls: window.test_live_urls(),
          }));
          const settled = { status: "1 ready.", rows: ["fresh.gif"], view: "fresh.gif", urls: 1 };
          // Chromium reads the new choice at once; Firefox holds every read
          // of a file behind the stalled one.
          if (h.chromium) {
            await page.waitForFunction(() => document.getElementById("view-name").textContent === "fresh.gif");
            assert.deepEqual(await state(), settled);
          } else {
            assert.deepEqual(await state(), { ...settled, status: "1 being read.", view: "", urls: 0 });
          }
          // The stalled read now fails; the batch it belonged to is gone.
          server.kill("SIGTERM");
          await ended;
          await page.waitForFunction(() => document.getElementById("view-name").textContent === "fresh.gif");
          await pause(1000);
          assert.deepEqual(await state(), settled);
          assert.ok((await h.offered(page, "fresh-transparent.gif")).equals(cli_output(fresh, 1)));
          assert.deepEqual(page.problems, []);
          await page.done();
        } finally {
          server.kill("SIGTERM");
          await Promise.race([ended, pause(2000)]);
          spawnSync("fusermount3", ["-u", mount], { stdio: "ignore" });
        }
      });
  }
});
