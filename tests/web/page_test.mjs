// Drives the web page in the system's browsers as a person does: through
// labels, buttons, links and keys. Every saved file is compared with what
// the command-line tool writes for the same input and index. Chromium
// through its DevTools protocol, Firefox through WebDriver BiDi. The
// variables that choose the page, the tool and the browsers are described
// in harness.mjs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { make_gif, control_extension, comment_extension } from "./gif_fixtures.mjs";
import { for_each_browser, four_colours, output_name, page_url, pause, red, ring, root, sample, with_global }
  from "./harness.mjs";

export function fixtures(h) {
  const list = [
    ["sample.gif", sample],
    ["global-table.gif", with_global],
    ["gif87a.gif", make_gif({ version: "87a", width: 4, height: 4, pixels: ring, global: four_colours })],
    ["no-table.gif", make_gif({ width: 4, height: 4, pixels: ring })],
    ["local-table.gif", make_gif({ width: 4, height: 4, pixels: ring, local: four_colours })],
    ["global-and-local.gif", make_gif({ width: 4, height: 4, pixels: ring, global: four_colours.slice(0, 2),
      local: four_colours })],
    ["256-colours.gif", make_gif({ width: 4, height: 4, pixels: ring,
      global: Array.from({ length: 256 }, (_, i) => [i, 255 - i, i]) })],
    ["control-extension.gif", make_gif({ width: 4, height: 4, pixels: ring, global: four_colours,
      before: control_extension(2) })],
    ["comment-first.gif", make_gif({ width: 4, height: 4, pixels: ring, global: four_colours,
      before: comment_extension("made for the tests") })],
    // 70 KiB of comment before the first image, past the head the page
    // reads, with the global table at the start.
    ["image-past-head.gif", make_gif({ width: 4, height: 4, pixels: ring, global: four_colours,
      before: comment_extension("a long comment. ".repeat(70 * 64)) })],
    ["not-a-gif.gif", Buffer.from("This is a line of text, not a picture at all.\n".repeat(4))],
    ["14-bytes.gif", Buffer.from([...Buffer.from("GIF87a"), 1, 0, 1, 0, 0x00, 0, 0, 0x2c])],
  ];
  for (let length = 0; length <= 13; ++length) list.push([`${length}-bytes.gif`, with_global.subarray(0, length)]);
  return list.map(([name, bytes]) => ({ name, path: h.write_fixture(name, bytes) }));
}

for_each_browser("the page", (h) => {
  const { by_label, by_role, cli_output, choose, offered, save, set_index, index_value, write_fixture } = h;

  test("the files offered are byte for byte the command-line tool's, for every fixture and index 0, 1 and 255",
    async () => {
      const page = await h.open_page();
      const list = fixtures(h);
      await choose(page, list.map((f) => f.path));
      for (const index of [0, 1, 255]) {
        await set_index(page, index);
        for (const fixture of list) {
          const expected = cli_output(fixture.path, index);
          const bytes = await offered(page, output_name(fixture.name));
          assert.ok(bytes.equals(expected), `${fixture.name}, index ${index}`);
        }
      }
      // Saved through a link, as one saves a single file.
      const saved = await save(page, "local-table-transparent.gif");
      assert.ok(saved.equals(cli_output(join(h.dir, "local-table.gif"), 255)));
      assert.deepEqual(page.problems, []);
      await page.done();
    });

  // What the notes of the file shown say, and what they must not say.
  async function notes_of(page, name) {
    await (await h.name_button(page, name)).click();
    await page.waitForFunction((name) => document.getElementById("view-name").textContent === name, {}, name);
    return page.evaluate(() => ({
      notes: document.getElementById("notes").textContent,
      title: document.getElementById("table-title").textContent,
    }));
  }

  test("what the tool does with each file is told in words, and the table is named for what it is", async () => {
    const page = await h.open_page();
    const list = fixtures(h);
    await choose(page, list.map((f) => f.path));
    const cases = [
      ["not-a-gif.gif", /not a GIF file/],
      ["3-bytes.gif", /3 bytes only, too few to change: the copy is the file as it is/, /ends before/],
      ["0-bytes.gif", /0 bytes only, too few to change/],
      ["4-bytes.gif", /4 bytes only, too few to change/, /ends before/],
      ["5-bytes.gif", /ends before its first image/, /too few/],
      ["13-bytes.gif", /ends before its first image: the copy has its version set to 89a and nothing made transparent/],
      ["image-past-head.gif", new RegExp("^Its first image starts past the first 64 KiB, all this page reads of a " +
        "file, so the page cannot show the colours it is drawn with\\. The file's global colour table has 4 colours"),
      /No colour table/],
      ["no-table.gif", /^Neither the file nor its first image has a colour table/],
      ["control-extension.gif", new RegExp("^The copy will look unchanged: this file already sets its own " +
        "transparency, making index 2 transparent and keeping index 1 opaque, and browsers follow the file's own " +
        "setting rather than the copy's\\.$")],
    ];
    for (const [name, words, not_words] of cases) {
      const { notes } = await notes_of(page, name);
      assert.match(notes, words, name);
      if (not_words) assert.doesNotMatch(notes, not_words, name);
    }
    const local = await notes_of(page, "local-table.gif");
    assert.match(local.title, /local/);
    assert.doesNotMatch(local.title, /global/);
    assert.match((await notes_of(page, "global-table.gif")).title, /global, 4 colours/);
    assert.match((await notes_of(page, "global-and-local.gif")).title, /local.*4 colours/);
    const sample_notes = await notes_of(page, "sample.gif");
    assert.equal(sample_notes.notes, "", "sample.gif is fine");

    // Four colours: 3 is the last, 4 the first past them.
    await set_index(page, 3);
    assert.doesNotMatch((await notes_of(page, "global-table.gif")).notes, /past/);
    await set_index(page, 4);
    assert.match((await notes_of(page, "global-table.gif")).notes, /Index 4 is past the 4 colours of its table/);
    assert.match(await h.row_text(page, "global-table.gif"), /index past its colours/);
    await page.done();
  });

  test("the status counts each kind of file", async () => {
    const page = await h.open_page();
    const png = Buffer.from("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489", "hex");
    const paths = [write_fixture("good.gif", sample), write_fixture("second.gif", with_global),
      write_fixture("picture.png", png), write_fixture("cut.gif", with_global.subarray(0, 20))];
    await choose(page, paths);
    assert.equal(await h.status(page),
      "2 ready, 1 not a GIF (copied all the same), 1 cut short (nothing made transparent).");
    await page.done();
  });

  test("output names: .gif in any case gives way to -transparent.gif, and a long name is shortened to 240 bytes",
    async () => {
      const page = await h.open_page({ folder: h.chromium ? true : null });
      const paths = [write_fixture("PHOTO.GIF", sample), write_fixture("logo", sample)];
      await choose(page, paths);
      // 300 bytes of UTF-8 before ".gif", more than a Linux name holds, so
      // dropped: two-byte letters and a four-byte one where the cut falls,
      // none of which may be split.
      const long_stem = "é".repeat(111) + "😀" + "x".repeat(74);
      assert.equal(Buffer.byteLength(long_stem), 300);
      await h.drop(page, [[`${long_stem}.gif`, sample]]);
      await h.status_matches(page, /^3 ready\.$/);
      const names = await page.evaluate(() =>
        [...document.querySelectorAll("#list a[download]")].map((a) => a.download));
      assert.equal(names[0], "PHOTO-transparent.gif");
      assert.equal(names[1], "logo-transparent.gif");
      const long_name = names[2];
      assert.ok(Buffer.byteLength(long_name) <= 240, `${Buffer.byteLength(long_name)} bytes`);
      assert.ok(Buffer.byteLength(long_name) > 230, `${Buffer.byteLength(long_name)} bytes`);
      assert.ok(long_name.endsWith("-transparent.gif"));
      assert.ok(long_stem.startsWith(long_name.slice(0, -"-transparent.gif".length)), "a prefix of the stem, whole");
      assert.ok(!long_name.includes("\ufffd"));
      // The browser saves it under that very name.
      assert.ok((await save(page, long_name)).equals(cli_output(paths[0], 1)));
      if (h.chromium) {
        const saved = await h.save_all(page);
        assert.deepEqual([...saved.keys()].sort(), [...names].sort());
      }
      await page.done();
    });

  test("files dropped anywhere on the page join the list, with the index set before", async () => {
    const page = await h.open_page();
    await choose(page, [write_fixture("chosen.gif", sample)]);
    await set_index(page, 2);
    await h.drop(page, [["dropped.gif", with_global]]);
    await h.status_matches(page, /^2 ready\.$/);
    const dropped = write_fixture("dropped.gif", with_global);
    assert.ok((await offered(page, "dropped-transparent.gif")).equals(cli_output(dropped, 2)));
    assert.ok((await offered(page, "chosen-transparent.gif")).equals(cli_output(join(h.dir, "chosen.gif"), 2)));
    // A new choice, after the index was set, takes it too.
    await set_index(page, 3);
    await choose(page, [write_fixture("later.gif", sample)]);
    assert.ok((await offered(page, "later-transparent.gif")).equals(cli_output(join(h.dir, "later.gif"), 3)));
    await page.done();
  });

  test("the colour's index takes a value only when it is committed, and refuses what is no index", async () => {
    const page = await h.open_page();
    const path = write_fixture("sample.gif", sample);
    await choose(page, [path]);
    await set_index(page, 25);
    const field = await by_label(page, "Colour to make transparent");
    const error_text = () => page.evaluate(() => {
      const e = document.getElementById("index-error");
      return e.hidden ? "" : e.textContent;
    });
    // Typed, not committed: neither "2" nor "25" on the way to 256 is taken.
    await offered(page, "sample-transparent.gif");
    await h.type_index(page, "256", null);
    assert.equal(await field.evaluate((e) => e === document.activeElement), true);
    assert.match(await h.row_text(page, "sample.gif"), /index 25,/, "a prefix is not taken");
    const url_bytes = await page.evaluate(async () => {
      const a = document.querySelector("#list a[download]");
      return a.href ? Array.from(new Uint8Array(await window.test_blob_of(a.href).arrayBuffer())) : null;
    });
    if (url_bytes) assert.ok(Buffer.from(url_bytes).equals(cli_output(path, 25)), "a prefix is not taken");
    for (const text of ["", "256", "-1", "1.5", "1e2", "abc", "300"]) {
      await h.type_index(page, text);
      assert.equal(await field.evaluate((e) => e.getAttribute("aria-invalid")), "true", `"${text}"`);
      assert.match(await error_text(), /0 to 255/, `"${text}"`);
      assert.match(await error_text(), /keep index 25/, `"${text}"`);
      assert.match(await h.row_text(page, "sample.gif"), /index 25,/, `"${text}"`);
      assert.ok((await offered(page, "sample-transparent.gif")).equals(cli_output(path, 25)), `"${text}"`);
    }
    // A file dropped while the field holds no index takes the last one.
    await h.type_index(page, "");
    await h.drop(page, [["dropped.gif", with_global]]);
    await h.status_matches(page, /^2 ready\.$/);
    const dropped = write_fixture("dropped.gif", with_global);
    assert.ok((await offered(page, "dropped-transparent.gif")).equals(cli_output(dropped, 25)));
    // Leaving the field commits, as Enter does.
    await h.type_index(page, "255", "Tab");
    assert.equal(await field.evaluate((e) => e.getAttribute("aria-invalid")), null);
    assert.equal(await error_text(), "");
    assert.ok((await offered(page, "sample-transparent.gif")).equals(cli_output(path, 255)));
    await page.done();
  });

  test("a swatch sets the colour index, and the saved file follows it", async () => {
    const page = await h.open_page();
    await choose(page, [write_fixture("sample.gif", sample)]);
    await set_index(page, 0);
    await (await h.swatch(page, 1, red)).click();
    assert.equal(await index_value(page), "1");
    const blue = await h.swatch(page, 2, "#1e3cc8");
    await blue.click();
    assert.equal(await index_value(page), "2");
    assert.equal(await blue.evaluate((b) => b.getAttribute("aria-pressed")), "true");
    assert.ok((await save(page, "sample-transparent.gif")).equals(cli_output(join(h.dir, "sample.gif"), 2)));
    await page.done();
  });

  const pixels_of_png = h.pixels_of_png;

  async function click_colour(picture, hex) {
    // As the screen shows it: a screenshot beyond the screen resizes it
    // for a moment, and Chromium then scrolls the field that has the focus
    // back into sight, moving the picture from under the click.
    await picture.evaluate((p) => p.scrollIntoView({ block: "center" }));
    const shot = await pixels_of_png(await picture.screenshot({ captureBeyondViewport: false }));
    // A pixel in the middle of a run of that colour, away from any edge the
    // scaling might blur.
    for (let y = 1; y < shot.height - 1; ++y) {
      for (let x = 1; x < shot.width - 1; ++x) {
        if ([[0, 0], [-1, 0], [1, 0], [0, -1], [0, 1]].every(([dx, dy]) => shot.at(x + dx, y + dy) === hex)) {
          return picture.click({ offset: { x: x + 0.5, y: y + 0.5 } });
        }
      }
    }
    assert.fail(`no pixel of ${hex} in the picture`);
  }

  test("a click on a pixel sets the index of its colour, the first where a colour stands twice", async () => {
    // As a user would first try it: the network off where the driver can
    // turn it off, the sample, a click on the red ring, the copy saved.
    const page = await h.open_page({ offline: h.chromium });
    const twice = make_gif({ width: 4, height: 4, pixels: ring.map((p) => (p === 0 ? 3 : p)),
      global: [[255, 255, 255], [220, 30, 30], [30, 60, 200], [255, 255, 255]] });
    await choose(page, [write_fixture("sample.gif", sample), write_fixture("twice.gif", twice)]);
    await page.waitForSelector("#picture", { visible: true });
    const picture = await page.$("#picture");
    await set_index(page, 0);
    await click_colour(picture, red);
    assert.equal(await index_value(page), "1");
    assert.ok((await save(page, "sample-transparent.gif")).equals(cli_output(join(h.dir, "sample.gif"), 1)));
    await click_colour(picture, "#1e3cc8");
    assert.equal(await index_value(page), "2");

    await (await h.name_button(page, "twice.gif")).click();
    await h.swatch(page, 3, "#ffffff");
    await page.waitForSelector("#picture", { visible: true });
    await click_colour(picture, "#ffffff");
    assert.equal(await index_value(page), "0");
    await h.status_matches(page, /stands at 3 too; the first is taken/);
    await page.done();
  });

  test("several files at once, with one index for all or one for each", async () => {
    const page = await h.open_page();
    const names = ["first.gif", "second.gif", "third.gif"];
    const paths = names.map((name, i) => write_fixture(name, make_gif({ width: 4, height: 4, pixels: ring,
      global: four_colours.map(([r, g, b]) => [r, g, (b + i) % 256]) })));
    await choose(page, paths);
    await set_index(page, 3);
    for (const [i, name] of names.entries()) {
      assert.ok((await save(page, output_name(name))).equals(cli_output(paths[i], 3)), name);
    }
    const same = await by_label(page, "One index for every file");
    await same.click();
    assert.equal(await same.evaluate((e) => e.checked), false);
    await (await h.name_button(page, "second.gif")).click();
    await set_index(page, 2);
    assert.ok((await save(page, "second-transparent.gif")).equals(cli_output(paths[1], 2)), "second.gif, its own");
    assert.ok((await save(page, "first-transparent.gif")).equals(cli_output(paths[0], 3)), "first.gif kept 3");
    await (await h.name_button(page, "first.gif")).click();
    assert.equal(await index_value(page), "3");
    await page.done();
  });

  test("no request leaves the page, and the page forbids them", async () => {
    const page = await h.open_page();
    await choose(page, [write_fixture("sample.gif", sample)]);
    await (await h.swatch(page, 1, red)).click();
    await save(page, "sample-transparent.gif");
    // What the page loaded, as the page itself lists it.
    const loaded = await page.evaluate(() => performance.getEntriesByType("resource").map((e) => e.name));
    assert.deepEqual(loaded.filter((url) => !url.startsWith("blob:")), []);
    const made = [...h.requests];
    // Any script that got in could not send a file anywhere either.
    const refused = await page.evaluate(async () => {
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
      let fetched = true;
      try { await fetch("http://127.0.0.1:9/upload", { method: "POST", body: "x" }); } catch { fetched = false; }
      const image = new Image();
      image.src = "http://127.0.0.1:9/pixel.gif";
      await new Promise((resolve) => setTimeout(resolve, 200));
      return { fetched, violations };
    });
    assert.equal(refused.fetched, false);
    assert.ok(refused.violations.includes("connect-src"), JSON.stringify(refused.violations));
    assert.ok(refused.violations.includes("img-src"), JSON.stringify(refused.violations));
    await page.done();
    // Every page of this browser so far, up to the probe above. Firefox
    // loads fonts of its own from data: URLs, which the page's policy would
    // refuse it; its driver does not report the page's file: and blob: loads.
    const outside = made.filter((url) => url !== page_url && !url.startsWith("blob:") &&
      !(!h.chromium && url.startsWith("data:font/")));
    assert.deepEqual(outside, [], "requests other than the page itself and its own blobs");
    if (h.chromium) assert.ok(made.includes(page_url));
  });

  test("keyboard alone: choose a file, set the index, save", async () => {
    const page = await h.open_page();
    const path = write_fixture("sample.gif", sample);
    const focused = () => page.evaluate(() => {
      const e = document.activeElement;
      return e.id || e.getAttribute("download") || e.textContent;
    });
    const tab_to = async (target) => {
      for (let i = 0; i < 40; ++i) {
        await page.keyboard.press("Tab");
        if ((await focused()) === target) return;
      }
      assert.fail(`Tab never reached ${target}`);
    };
    await tab_to("files");
    // Chromium's driver takes a moment to catch the chooser; a key pressed
    // before it does opens a chooser nobody sees. On two busy cores it took
    // over 5 s to show it.
    const chooser_shown = page.waitForFileChooser({ timeout: 20000 });
    await pause(200);
    await page.keyboard.press(" ");
    await (await chooser_shown).accept([path]);
    await h.all_read(page);
    await tab_to("index");
    await page.keyboard.press("ArrowUp");
    // Back to the list, one Tab stop, and along its row to the link.
    await page.keyboard.down("Shift");
    await page.keyboard.press("Tab");
    await page.keyboard.up("Shift");
    assert.equal(await focused(), "sample.gif");
    await page.keyboard.press("ArrowRight");
    assert.equal(await focused(), "sample-transparent.gif");
    // The link's address comes a moment after it takes the focus, long
    // before a person can press a key; a key pressed within those
    // milliseconds meets a link without one, which Enter does not follow.
    await page.waitForFunction(() => document.activeElement.hasAttribute("href"), { timeout: 20000 });
    h.clear_downloads();
    await page.keyboard.press("Enter");
    assert.ok(readFileSync(await h.downloaded("sample-transparent.gif")).equals(cli_output(path, 2)));
    await page.done();
  });

  test("the checkerboard shows through the pixels of the chosen colour, and only there", async () => {
    const page = await h.open_page();
    await choose(page, [write_fixture("sample.gif", sample)]);
    await (await h.swatch(page, 1, red)).click();
    await h.result_drawn(page, 1);
    const result = await page.$("#result");
    await result.evaluate((r) => r.scrollIntoView({ block: "center" }));
    const still = { captureBeyondViewport: false };
    const before_shot = await pixels_of_png(await (await page.$("#picture")).screenshot(still));
    const after_shot = await pixels_of_png(await result.screenshot(still));
    assert.deepEqual([after_shot.width, after_shot.height], [before_shot.width, before_shot.height]);
    const board = new Set(["#ffffff", "#c8c8c8"]);
    const seen = new Set();
    for (let y = 0; y < before_shot.height; ++y) {
      for (let x = 0; x < before_shot.width; ++x) {
        const before_pixel = before_shot.at(x, y), after_pixel = after_shot.at(x, y);
        if (before_pixel === red) {
          assert.ok(board.has(after_pixel), `${x},${y}: ${after_pixel} where the ring was`);
          seen.add(after_pixel);
        } else {
          assert.equal(after_pixel, before_pixel, `${x},${y}`);
        }
      }
    }
    assert.equal(seen.size, 2, "both squares of the board show through the ring");
    await page.done();
  });

  test("a picture too large to draw is not drawn, whatever its file's size, and its copy is offered", async () => {
    const page = await h.open_page();
    // 35 bytes that declare a screen of 16384 × 16384 pixels, a gibibyte
    // once decoded.
    const giant = Buffer.from(with_global);
    giant.writeUInt16LE(16384, 6);
    giant.writeUInt16LE(16384, 8);
    const path = write_fixture("giant.gif", giant.subarray(0, 35));
    const cdp = h.chromium ? await page.createCDPSession() : null;
    const heap = async () => cdp ? (await cdp.send("Runtime.getHeapUsage")).usedSize : 0;
    if (cdp) await cdp.send("HeapProfiler.collectGarbage");
    const before_heap = await heap();
    await choose(page, [path]);
    await page.waitForFunction(() => document.getElementById("view-name").textContent === "giant.gif");
    await pause(500);
    assert.match(await page.evaluate(() => document.getElementById("notes").textContent),
      /16384 × 16384 pixels, more than the 16 megapixels this page draws/);
    assert.equal(await page.evaluate(() => document.getElementById("picture").checkVisibility()), false);
    assert.equal(await page.evaluate(() => document.getElementById("result").checkVisibility()), false);
    assert.ok((await offered(page, "giant-transparent.gif")).equals(cli_output(path, 1)));
    if (cdp) assert.ok((await heap()) - before_heap < 64 * 1024 * 1024, "the heap did not take the picture");
    await page.done();
  });
});

// The page as a person first meets it, the colour chosen as it shows, the
// settings kept between visits, the list by the keys and the rows' look.
for_each_browser("the page's controls", (h) => {
  const { by_label, by_role, choose, cli_output, offered, set_index, write_fixture } = h;
  const text_of = (page, id) => page.evaluate((id) => {
    const e = document.getElementById(id);
    return e.checkVisibility() ? e.textContent : null;
  }, id);
  const sample_path = join(root, "examples/sample.gif");
  const default_words = (hex) => `Colour 1 (${hex}), the sheerdot command's default, is transparent now: click ` +
    "a pixel of the picture or a colour of the table to choose another.";

  test("the cold page: a drop area and \"Try the sample\", which lists the sample, its colour 1 transparent, " +
    "the colour to make transparent beside the picture", async () => {
    const page = await h.open_page();
    const chooser = await by_label(page, "Drop GIFs here, or choose…");
    assert.equal(await chooser.evaluate((e) => e.type), "file");
    assert.equal(await page.evaluate(() => document.getElementById("index").checkVisibility()), false,
      "no number on the cold page");
    assert.equal(await page.evaluate(() => document.getElementById("save-all").disabled), true, "nothing to save");
    await (await by_role(page, "button", "Try the sample")).click();
    await h.status_matches(page, /^1 ready\.$/);
    assert.ok((await offered(page, "sample-transparent.gif")).equals(cli_output(sample_path, 1)), "the sample itself");
    await page.waitForSelector("#picture", { visible: true });
    assert.equal(await text_of(page, "before-pick"), default_words("#dc1e1e"));
    // Beside the picture: within the file's view, a few lines above it.
    const field = await by_label(page, "Colour to make transparent");
    const [field_box, picture_box] = [await field.boundingBox(), await (await page.$("#picture")).boundingBox()];
    assert.equal(await field.evaluate((e) => e.closest("#view") !== null), true);
    assert.ok(picture_box.y - field_box.y < 300, `${field_box.y}, ${picture_box.y}`);
    // Tried again, it is the same file.
    await (await by_role(page, "button", "Try the sample")).click();
    await h.status_matches(page, /^1 ready\. 1 already listed, not added again\.$/);
    // Any choice is a choice made: the words go.
    await (await h.swatch(page, 2, "#1e3cc8")).click();
    assert.equal(await text_of(page, "before-pick"), null);
    assert.ok((await offered(page, "sample-transparent.gif")).equals(cli_output(sample_path, 2)));
    assert.deepEqual(page.problems, []);
    await page.done();
  });

  test("before any choice, the colour transparent now is said for a file chosen too, without a colour where it " +
    "has no table", async () => {
    const page = await h.open_page();
    const none = make_gif({ width: 4, height: 4, pixels: ring });
    await choose(page, [write_fixture("sample.gif", sample), write_fixture("no-table.gif", none)]);
    await page.waitForSelector("#picture", { visible: true });
    assert.equal(await text_of(page, "before-pick"), default_words("#dc1e1e"));
    await (await h.name_button(page, "no-table.gif")).click();
    await page.waitForFunction(() => /chosen now/.test(document.getElementById("before-pick").textContent));
    assert.equal(await text_of(page, "before-pick"), "Colour 1, the sheerdot command's default, is chosen now: " +
      "click a pixel of the picture or a colour of the table to choose another.");
    await set_index(page, 0);
    assert.equal(await text_of(page, "before-pick"), null);
    await page.done();
  });

  test("the colour chosen shows in a large swatch beside the index, in the colour field and in its picker",
    async () => {
      const page = await h.open_page();
      await choose(page, [write_fixture("sample.gif", sample)]);
      await page.waitForSelector("#picture", { visible: true });
      const shown = () => page.evaluate(() => {
        const swatch = document.getElementById("index-swatch");
        return { swatch: getComputedStyle(swatch).backgroundColor, none: swatch.classList.contains("none"),
          words: document.getElementById("index-colour").textContent,
          field: document.getElementById("colour").value, picker: document.getElementById("colour-picker").value,
          size: Math.min(swatch.offsetWidth, swatch.offsetHeight) };
      });
      const first = await shown();
      assert.deepEqual({ ...first, size: undefined }, { swatch: "rgb(220, 30, 30)", none: false, words: "#dc1e1e",
        field: "#dc1e1e", picker: "#dc1e1e", size: undefined });
      assert.ok(first.size >= 32, `${first.size} px`);
      await set_index(page, 2);
      assert.deepEqual({ ...(await shown()), size: 0 }, { swatch: "rgb(30, 60, 200)", none: false, words: "#1e3cc8",
        field: "#1e3cc8", picker: "#1e3cc8", size: 0 });
      await set_index(page, 9);
      const past = await shown();
      assert.equal(past.none, true);
      assert.equal(past.words, "past its 4 colours");
      assert.equal(past.field, "");
      // A colour typed that the table lacks stays as typed until a choice.
      const colour = await by_label(page, "Colour");
      await colour.click({ count: 3 });
      await page.keyboard.type("#00ff00");
      await page.keyboard.press("Enter");
      await h.status_matches(page, /./);
      await (await h.swatch(page, 3, "#000000")).focus();
      assert.equal((await shown()).field, "#00ff00");
      await page.keyboard.press("Enter");
      assert.deepEqual({ ...(await shown()), size: 0 }, { swatch: "rgb(0, 0, 0)", none: false, words: "#000000",
        field: "#000000", picker: "#000000", size: 0 });
      await page.done();
    });

  test("the index, the backdrop and one index for all are kept for the next visit, and reset by a button",
    async () => {
      const page = await h.open_page();
      const path = write_fixture("sample.gif", sample);
      await choose(page, [path]);
      await set_index(page, 2);
      await (await by_label(page, "Black")).click();
      await (await by_label(page, "One index for every file")).click();
      await page.reload();
      await page.waitForSelector("html[data-ready=true]");
      await choose(page, [path]);
      await page.waitForSelector("#picture", { visible: true });
      const controls = () => page.evaluate(() => ({ index: document.getElementById("index").value,
        same: document.getElementById("same").checked,
        backdrop: document.querySelector("input[name=backdrop]:checked").value,
        stage: document.getElementById("result-stage").className }));
      assert.deepEqual(await controls(), { index: "2", same: false, backdrop: "black", stage: "stage black" });
      assert.equal(await text_of(page, "before-pick"), "Colour 2 (#1e3cc8), as you left it on your last visit, is " +
        "transparent now: click a pixel of the picture or a colour of the table to choose another.");
      assert.ok((await offered(page, "sample-transparent.gif")).equals(cli_output(path, 2)));
      assert.match(await text_of(page, "kept-words"), /keeps the colour to make transparent/);
      await (await by_role(page, "button", "Reset the settings")).click();
      assert.deepEqual(await controls(), { index: "1", same: true, backdrop: "board", stage: "stage board" });
      await h.status_matches(page, /^The settings are reset/);
      assert.ok((await offered(page, "sample-transparent.gif")).equals(cli_output(path, 1)));
      await page.reload();
      await page.waitForSelector("html[data-ready=true]");
      assert.deepEqual({ ...(await controls()), stage: "" }, { index: "1", same: true, backdrop: "board", stage: "" });
      await page.done();
    });

  test("a browser that keeps nothing for the page, or kept what no setting is, leaves the page as it was", async () => {
    const page = await h.open_page();
    const path = write_fixture("sample.gif", sample);
    // Refused outright, as with site data off.
    await page.evaluateOnNewDocument(() => {
      Object.defineProperty(window, "localStorage", { get() { throw new DOMException("refused", "SecurityError"); } });
    });
    await page.reload();
    await page.waitForSelector("html[data-ready=true]");
    assert.equal(await text_of(page, "kept-words"), "This browser keeps nothing of this page between visits.");
    assert.equal(await page.evaluate(() => document.getElementById("reset-settings").checkVisibility()), false);
    await choose(page, [path]);
    await set_index(page, 3);
    assert.ok((await offered(page, "sample-transparent.gif")).equals(cli_output(path, 3)));
    assert.deepEqual(page.problems, []);
    await page.done();

    // What was kept is not what this page keeps: taken where valid only.
    const other = await h.open_page();
    await other.evaluate(() => localStorage.setItem("sheerdot settings",
      JSON.stringify({ index: 300, same: "no", backdrop: "white", backdrop_colour: "red" })));
    await other.reload();
    await other.waitForSelector("html[data-ready=true]");
    assert.deepEqual(await other.evaluate(() => [document.getElementById("index").value,
      document.getElementById("same").checked, document.querySelector("input[name=backdrop]:checked").value,
      document.getElementById("backdrop-colour").value]), ["1", true, "white", "#3a9a3a"]);
    await other.evaluate(() => localStorage.setItem("sheerdot settings", "{not json"));
    await other.reload();
    await other.waitForSelector("html[data-ready=true]");
    assert.equal(await other.evaluate(() => document.getElementById("index").value), "1");
    assert.deepEqual(other.problems, []);
    await other.done();
  });

  test("the list is one Tab stop, moved by the arrow keys, Home and End; Delete removes; a link skips to the " +
    "picture", async () => {
    const page = await h.open_page();
    const names = ["a.gif", "b.gif", "c.gif", "d.gif"];
    await choose(page, names.map((n) => write_fixture(n, sample)));
    await page.waitForSelector("#picture", { visible: true });
    const focused = () => page.evaluate(() => {
      const e = document.activeElement;
      return e.getAttribute("download") || e.getAttribute("aria-label") || e.id || e.textContent;
    });
    const press = async (...keys) => { for (const key of keys) await page.keyboard.press(key); };
    const stops = () => page.evaluate(() => document.querySelectorAll("#list [tabindex='0']").length);
    await (await by_role(page, "button", "Clear")).focus();
    await press("Tab");
    assert.equal(await focused(), "a.gif");
    await press("Tab");
    assert.equal(await focused(), "index", "one Tab past four rows");
    await page.keyboard.down("Shift");
    await press("Tab");
    await page.keyboard.up("Shift");
    assert.equal(await focused(), "a.gif");
    const moves = [["ArrowDown", "b.gif"], ["ArrowRight", "b-transparent.gif"], ["ArrowDown", "c-transparent.gif"],
      ["End", "d-transparent.gif"], ["ArrowDown", "d-transparent.gif"], ["ArrowRight", "Remove d.gif"],
      ["ArrowRight", "Remove d.gif"], ["Home", "Remove a.gif"], ["ArrowUp", "Remove a.gif"],
      ["ArrowLeft", "a-transparent.gif"], ["ArrowLeft", "a.gif"], ["ArrowDown", "b.gif"]];
    for (const [key, target] of moves) {
      await press(key);
      assert.equal(await focused(), target, key);
    }
    assert.equal(await stops(), 1);
    // Tab leaves and comes back to where it was.
    await press("Tab");
    await page.keyboard.down("Shift");
    await press("Tab");
    await page.keyboard.up("Shift");
    assert.equal(await focused(), "b.gif");
    await press("Delete");
    await h.status_matches(page, /^3 ready\.$/);
    assert.equal(await focused(), "c.gif");
    assert.equal(await stops(), 1);
    await press("ArrowUp");
    assert.equal(await focused(), "a.gif");

    // The skip link, first on the page, takes the focus to the picture.
    // Before the first control of the page.
    await (await by_label(page, "Drop GIFs here, or choose…")).focus();
    await page.keyboard.down("Shift");
    await press("Tab");
    await page.keyboard.up("Shift");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Skip to the picture");
    assert.equal(await page.evaluate(() => document.activeElement.checkVisibility()), true, "seen when focused");
    await press("Enter");
    assert.equal(await page.evaluate(() => document.activeElement.id), "picture");
    await h.clear(page);
    assert.equal(await stops(), 0);
    assert.equal(await page.evaluate(() => document.getElementById("skip").checkVisibility()), false);
    await page.done();
  });

  test("Remove stands in one place on every row, whatever its name and words, at 390 and 1280 px", async () => {
    for (const width of [390, 1280]) {
      const page = await h.open_page({ width });
      const long = "a-rather-long-name-of-a-file-that-wraps ".repeat(3).trim().replace(/ /g, "-") + ".gif";
      await choose(page, [write_fixture("a.gif", sample), write_fixture(long, sample),
        write_fixture("text.gif", Buffer.from("Only text.\n"))]);
      const places = await page.evaluate(() => [...document.querySelectorAll("#list li")].map((li) => {
        const row = li.getBoundingClientRect(), remove = li.querySelector(".remove").getBoundingClientRect();
        return [Math.round(row.right - remove.right), Math.round(remove.top - row.top)];
      }));
      assert.equal(new Set(places.map(String)).size, 1, `${width} px: ${JSON.stringify(places)}`);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), "nothing wider");
      await h.clear(page);
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), "the cold page");
      await page.done();
    }
  });
});
