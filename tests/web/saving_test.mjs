// What the page saves when files change under it, when names repeat and
// when a batch leaves the list while it is still read: never a wrong copy,
// never a copy over another, never anything left of a batch that is gone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, readFileSync, rmSync, statSync, truncateSync, writeFileSync } from "node:fs";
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
      ["large-grown.gif", (path) => appendFileSync(path, Buffer.alloc(300, 0x3b))],
      // Firefox reads what is left of it, and would save that as the copy.
      ["large-shrunk.gif", (path) => truncateSync(path, 80 * 1000)]);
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
    assert.match(await h.status(page), /7 changed since chosen/);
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

  test("a file past its first bytes, saved through its link as it was chosen, stays ready once saved", async () => {
    const page = await h.open_page();
    const path = write_fixture("large.gif", Buffer.concat([with_global, Buffer.alloc(100 * 1000 - with_global.length, 0x3b)]));
    await choose(page, [path]);
    assert.ok((await h.save(page, "large-transparent.gif")).equals(cli_output(path, 1)));
    // The page looks at the file once more after the download began.
    await pause(1000);
    assert.match(await h.row_text(page, "large.gif"), /^index 1, 98 KiB, ready$/m);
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

  // The test folder's writes, held at their end: `hold` holds the next,
  // `held` waits until one is held and gives its name, `let_go` lets it
  // end and holds the next, `let_all_go` lets every write end.
  const hold = (page) => page.evaluate(() => {
    window.test_folder_held = null;
    window.test_folder_hold = new Promise((resolve) => { window.test_let_go = resolve; });
  });
  const held = async (page) => {
    await page.waitForFunction(() => window.test_folder_held !== null, { timeout: 10000 });
    return page.evaluate(() => window.test_folder_held);
  };
  const let_go = (page) => page.evaluate(() => {
    const go = window.test_let_go;
    window.test_folder_held = null;
    window.test_folder_hold = new Promise((resolve) => { window.test_let_go = resolve; });
    go();
  });
  const let_all_go = (page) => page.evaluate(() => {
    const go = window.test_let_go;
    window.test_folder_hold = null;
    go();
  });
  // What the test folder holds now, each file as text.
  const folder_now = (page) => page.evaluate(async () => Object.fromEntries(await Promise.all(
    Object.entries(window.test_folder).map(async ([name, blob]) => [name, await blob.text()]))));
  const folder_bytes = (page) => page.evaluate(async () => Object.fromEntries(await Promise.all(
    Object.entries(window.test_folder).map(async ([name, blob]) => [name, Array.from(new Uint8Array(await blob.arrayBuffer()))]))));
  // What is said beside "Save all".
  const progress = (page) => page.evaluate(() => document.getElementById("save-all").parentElement.textContent.trim()
    .replace(/^Save all[^\n]*?(…|downloads)/, "").trim());

  for (const moves of [true, false]) {
    test(moves
      ? "\"Save all to a folder…\" puts each copy under its name only once it is whole; an older copy stays until then"
      : "\"Save all to a folder…\" where the browser cannot move a file writes each copy under its name, an older " +
        "copy staying whole until the new one is",
    { skip: h.chromium ? false : "Firefox has no folder chooser" }, async () => {
      const page = await h.open_page({ folder: true, folder_moves: moves });
      const older = write_fixture("older.gif", sample), fresh = write_fixture("fresh.gif", with_global);
      await choose(page, [older, fresh]);
      await page.evaluate(() => { window.test_folder = { "older-transparent.gif": new Blob(["an older copy"]) }; });
      await hold(page);
      await (await h.by_role(page, "button", "Save all to a folder…")).click();
      // Written, not yet ended, as when the tab is closed meanwhile.
      const first = await held(page);
      const copies = ["older-transparent.gif", "fresh-transparent.gif"];
      assert.equal(await progress(page), "Saving 1 of 2 to the test folder…");
      let now = await folder_now(page);
      assert.equal(now["older-transparent.gif"], "an older copy");
      assert.ok(!("fresh-transparent.gif" in now), "no name of a copy not yet begun");
      if (moves) {
        assert.ok(!copies.includes(first) && first.startsWith(".") && first.endsWith(".gif"), first);
        assert.deepEqual(Object.keys(now).sort(), [first, "older-transparent.gif"].sort());
      } else {
        assert.equal(first, "older-transparent.gif");
        assert.deepEqual(Object.keys(now), ["older-transparent.gif"]);
      }
      await let_go(page);
      const second = await held(page);
      now = await folder_now(page);
      assert.notEqual(now["older-transparent.gif"], "an older copy", "the older copy replaced once the new is whole");
      if (moves) {
        assert.ok(!copies.includes(second) && second !== first && !(first in now), second);
        assert.ok(!("fresh-transparent.gif" in now), "no empty file under the copy's name while it is written");
      } else {
        assert.equal(second, "fresh-transparent.gif");
      }
      await let_all_go(page);
      await h.status_matches(page, /2 file\(s\) saved to the test folder, 1 of them replaced\./);
      const saved = await folder_bytes(page);
      assert.deepEqual(Object.keys(saved).sort(), copies.sort());
      assert.ok(Buffer.from(saved["older-transparent.gif"]).equals(cli_output(older, 1)));
      assert.ok(Buffer.from(saved["fresh-transparent.gif"]).equals(cli_output(fresh, 1)));
      assert.equal(await progress(page), "");
      assert.deepEqual(page.problems, []);
      await page.done();
    });
  }

  test("\"Save all to a folder…\" with the index changed while it runs: each row says the index of its copy there",
    { skip: h.chromium ? false : "Firefox has no folder chooser" }, async () => {
      const page = await h.open_page({ folder: true });
      const first = write_fixture("first.gif", with_global), second = write_fixture("second.gif", sample);
      await choose(page, [first, second]);
      await page.evaluate(() => { window.test_folder = {}; });
      await hold(page);
      await (await h.by_role(page, "button", "Save all to a folder…")).click();
      await held(page);
      // The first copy is under way with index 1; the second begins after.
      await h.set_index(page, 2);
      await let_all_go(page);
      await h.status_matches(page, /2 file\(s\) saved to the test folder\./);
      const saved = await folder_bytes(page);
      assert.ok(Buffer.from(saved["first-transparent.gif"]).equals(cli_output(first, 1)));
      assert.ok(Buffer.from(saved["second-transparent.gif"]).equals(cli_output(second, 2)));
      assert.match(await h.row_text(page, "first.gif"), /^index 2, [^\n]*, ready; its copy in the folder has index 1$/m);
      assert.match(await h.row_text(page, "second.gif"), /^index 2, [^\n]*, saved to the folder$/m);
      // A copy saved with the index now, and the index changed after.
      await h.set_index(page, 3);
      assert.match(await h.row_text(page, "second.gif"), /^index 3, [^\n]*, ready$/m);
      await page.done();
    });

  test("\"Save all\" with no file of the list ready says so and saves nothing", async () => {
    const page = await h.open_page({ folder: h.chromium ? true : null });
    const paths = ["one.gif", "two.gif"].map((name) => write_fixture(name, with_global));
    await choose(page, paths);
    await pause(1100);
    for (const path of paths) appendFileSync(path, Buffer.alloc(10, 0x3b));
    // Its link, pressed, finds each file changed: pointed at, already.
    for (const name of ["one", "two"]) {
      h.clear_downloads();
      const link = await page.waitForSelector(`#list a[download="${name}-transparent.gif"]`, { timeout: 5000 });
      await page.mouse.move(0, 0);
      await link.click().catch(() => {});
      await page.waitForFunction((name) => /changed since/.test(
        [...document.querySelectorAll("#list li")].find((li) => li.querySelector(".name").textContent === name)
          .textContent), { timeout: 10000 }, `${name}.gif`);
    }
    await page.evaluate(() => {
      window.test_folder_asked = false;
      const choose_folder = window.showDirectoryPicker;
      if (choose_folder) window.showDirectoryPicker = (...a) => { window.test_folder_asked = true; return choose_folder(...a); };
    });
    h.clear_downloads();
    await (await h.by_role(page, "button", h.chromium ? "Save all to a folder…" : "Save all as downloads")).click();
    await h.status_matches(page, /^2 changed since chosen\. Nothing saved: no file in the list is ready to save\.$/);
    await pause(1000);
    assert.deepEqual(h.downloads_now(), []);
    assert.equal(await page.evaluate(() => window.test_folder_asked), false, "no folder asked for");
    if (h.chromium) assert.deepEqual(await folder_now(page), {});
    await page.done();
  });

  test("each file's link shows the size of its copy, whatever the index", async () => {
    const page = await h.open_page();
    const small = write_fixture("small.gif", sample);
    const large = write_fixture("large.gif", Buffer.concat([with_global, Buffer.alloc(100 * 1000 - with_global.length, 0x3b)]));
    await choose(page, [small, large]);
    for (const index of [1, 0]) {
      if (index !== 1) await h.set_index(page, index);
      const small_copy = cli_output(small, index), large_copy = cli_output(large, index);
      assert.equal(large_copy.length, 100008);
      assert.match(await h.row_text(page, "small.gif"), new RegExp(`^Save small-transparent\\.gif\\n${small_copy.length} bytes$`, "m"));
      assert.match(await h.row_text(page, "large.gif"), /^Save large-transparent\.gif\n98 KiB$/m);
      assert.equal((await h.offered(page, "small-transparent.gif")).length, small_copy.length);
    }
    await page.done();
  });

  test("\"Save all\" without a folder chooser downloads every copy, each under a name of its own", async () => {
    const page = await h.open_page({ folder: h.chromium ? false : null });
    const button = await h.by_role(page, "button", "Save all as downloads");
    assert.equal(await button.evaluate((b) => b.disabled), true, "nothing to save yet");
    const expected = await repeated_names(page);
    assert.equal(await button.evaluate((b) => b.disabled || b.offsetParent === null), false);
    h.clear_downloads();
    // Every text the progress takes, however briefly: a loaded machine may
    // run the whole save between two looks of the driver.
    await page.evaluate(() => {
      const progress = document.getElementById("save-progress");
      window.progress_said = [];
      new MutationObserver(() => window.progress_said.push(progress.textContent))
        .observe(progress, { childList: true, characterData: true, subtree: true });
    });
    await button.click();
    // Said beside the button while it runs, and gone once the status says
    // what was done.
    await h.status_matches(page, /4 download\(s\) started\./, 20000);
    const said = await page.evaluate(() => window.progress_said);
    assert.ok(said.some((text) => /^Saving [1-4] of 4…$/.test(text)), `the progress said: ${JSON.stringify(said)}`);
    assert.equal(await page.evaluate(() => document.getElementById("save-progress").getAttribute("aria-live")), "polite");
    assert.equal(await progress(page), "");
    for (const [name, input] of expected) {
      assert.ok(readFileSync(await h.downloaded_all(name, expected)).equals(cli_output(input, 1)), name);
    }
    assert.deepEqual(h.downloads_now().sort(), [...expected.keys()].sort());
    await page.done();
  });

  // The tests' FUSE file system, with one file whose first read stalls
  // until the server is told to end, or as a folder whose every request
  // waits.
  function fuse_mount() {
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
      fuse_mount(), async () => {
        await with_failing_fs("stalling", ["100000", "0", "stall"], "input.gif", async (mount, server, ended, said) => {
          const page = await h.open_page();
          const early = write_fixture("early.gif", with_global);
          await (await h.by_label(page, "Drop GIFs here, or choose…")).uploadFile(join(mount, "input.gif"), early);
          for (let i = 0; i < 200 && !said().includes("stall"); ++i) await pause(50);
          assert.match(said(), /stall/, "the browser's read is held");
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
        });
      });
  }

  // The tests' FUSE file system mounted in a folder `name` of the test's
  // own with the options given, once it shows the file `shows`, for as long
  // as `body` runs, however it ends; `body` gets the mount, the server, its
  // end and what it has printed so far.
  async function with_failing_fs(name, options, shows, body) {
    const mount = join(h.dir, name);
    mkdirSync(mount, { recursive: true });
    const server = spawn(failing_fs, [mount, ...options], { stdio: ["ignore", "pipe", "inherit"] });
    let output = "";
    server.stdout.on("data", (d) => { output += d; });
    const ended = new Promise((resolve) => server.on("exit", resolve));
    try {
      for (let i = 0; i < 100 && !existsSync(join(mount, shows)); ++i) await pause(50);
      assert.ok(existsSync(join(mount, shows)), "the FUSE file system is mounted");
      return await body(mount, server, ended, () => output);
    } finally {
      server.kill("SIGTERM");
      await Promise.race([ended, pause(2000)]);
      spawnSync("fusermount3", ["-u", mount], { stdio: "ignore" });
    }
  }

  // A large file in a folder of the tests' FUSE file system whose every
  // request waits, so that a save takes long enough for the test to cut
  // the file once part of the copy is written; `body` gets the page, the
  // file and the copy the command makes of it as it was.
  function in_slow_folder(page_options, body) {
    // Firefox reads a file in far smaller pieces than Chromium: each waits
    // less, for a save as long.
    const delay = h.chromium ? 10 : 1;
    return with_failing_fs("slow", ["directory", `request-delay=${delay}`, "file=mounted:yes"], "mounted",
      async (mount) => {
      const bytes = Buffer.concat([with_global, Buffer.alloc(8 * 1024 * 1024 - with_global.length, 0x3b)]);
      const whole = cli_output(write_fixture("big.gif", bytes), 1);
      const path = join(mount, "big.gif");
      writeFileSync(path, bytes);
      const page = await h.open_page(page_options);
      await choose(page, [path]);
      await body(page, path, whole);
      assert.deepEqual(page.problems, []);
      await page.done();
    });
  }

  // Until `written` says that 1 MiB of the copy is saved.
  async function until_a_mebibyte(written) {
    let bytes = 0;
    for (const start = Date.now(); bytes < 1024 * 1024 && Date.now() - start < 30000; await pause(5)) {
      bytes = await written();
    }
    assert.ok(bytes >= 1024 * 1024, "the save has begun");
  }

  // The largest download so far, whole or not: browsers rename one once it
  // is whole.
  const downloaded_bytes = () => Math.max(0, ...h.downloads_now().map((f) =>
    statSync(join(h.downloads, f), { throwIfNoEntry: false })?.size || 0));

  const ways_to_download = [
    ["its link", (page) => h.link(page, "big-transparent.gif").then((link) => link.click())],
    ["\"Save all as downloads\"", (page) => h.by_role(page, "button", "Save all as downloads").then((b) => b.click())],
  ];
  for (const [way, download] of ways_to_download) {
    test(`a file cut short while its copy downloads through ${way} is never said to be ready: its row says the ` +
      "copy may be incomplete", fuse_mount(), () => in_slow_folder({ folder: h.chromium ? false : null },
      async (page, path, whole) => {
        h.clear_downloads();
        await download(page);
        await until_a_mebibyte(async () => downloaded_bytes());
        truncateSync(path, 2 * 1024 * 1024);
        await page.waitForFunction(() => /may be incomplete/.test(document.querySelector("#list li").textContent),
          { timeout: 30000 });
        const row = await h.row_text(page, "big.gif");
        assert.match(row, /^big\.gif\nchanged while it was saved: the copy saved may be incomplete; choose it again/);
        assert.ok(!row.includes("ready"), row);
        // What the browser made of it, once it is done with it.
        let saved = null;
        for (const start = Date.now(); Date.now() - start < 30000; await pause(50)) {
          const names = h.downloads_now();
          if (names.length === 1 && names[0] === "big-transparent.gif") {
            saved = readFileSync(join(h.downloads, names[0]));
            break;
          }
        }
        // Both browsers save what is left and call it done.
        assert.ok(saved === null || saved.length < whole.length, "the file was cut while its download ran");
      }));
  }

  test("a file cut short while \"Save all to a folder…\" writes its copy leaves the older copy there, and its row " +
    "says it changed", h.chromium ? fuse_mount() : { skip: "Firefox has no folder chooser" },
  () => in_slow_folder({ folder: true }, async (page, path) => {
    await page.evaluate(() => { window.test_folder = { "big-transparent.gif": new Blob(["an older copy"]) }; });
    await (await h.by_role(page, "button", "Save all to a folder…")).click();
    await until_a_mebibyte(() => page.evaluate(() => window.test_folder_written));
    truncateSync(path, 2 * 1024 * 1024);
    await h.status_matches(page, /0 file\(s\) saved to the test folder\. Not saved: big-transparent\.gif: big\.gif changed/,
      30000);
    assert.deepEqual(await folder_now(page), { "big-transparent.gif": "an older copy" });
    assert.match(await h.row_text(page, "big.gif"), changed);
  }));
});
