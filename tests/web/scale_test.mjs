// Many files and big files: generous bounds only, and where it can be a
// bound against the browser's own work in the same page, so that a loaded
// machine does not fail them; the figures come from ready_bench.mjs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { rmSync, statSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { make_gif } from "./gif_fixtures.mjs";
import { for_each_browser, four_colours, pause, program, ring, sample, sha256_of_file } from "./harness.mjs";
import { index_change_stall, median, ready_time, start_ready_timing } from "./timing.mjs";

// `count` GIFs of `size` bytes each, all different.
function many_files(h, prefix, count, size) {
  return Array.from({ length: count }, (_, i) => {
    const global = four_colours.map(([r, g, b]) => [r, g, i % 256]);
    const gif = make_gif({ width: 4, height: 4, pixels: ring, global });
    return h.write_fixture(`${prefix}-${i}.gif`, Buffer.concat([gif, Buffer.alloc(size - gif.length, 0x3b)]));
  });
}

for_each_browser("scale", (h) => {
  const { by_label, cli_output } = h;

  // The JavaScript heap with the memory of array buffers and of the
  // renderer's objects, as V8 counts them, after a collection. Firefox
  // offers no such count to a driver.
  async function heap_in_use(cdp) {
    await cdp.send("HeapProfiler.collectGarbage");
    const heap = await cdp.send("Runtime.getHeapUsage");
    return heap.usedSize + (heap.embedderHeapUsedSize || 0) + (heap.backingStorageSize || 0);
  }

  // How long the browser itself takes to read the first bytes of each
  // file, 32 at a time as the page does, in a file input of the test's own.
  async function bare_reads(page, paths) {
    const input = await page.evaluateHandle(() => {
      const input = document.createElement("input");
      input.type = "file";
      input.multiple = true;
      input.hidden = true;
      document.body.append(input);
      return input;
    });
    await input.uploadFile(...paths);
    const elapsed = await input.evaluate(async (input) => {
      const files = [...input.files];
      const start = performance.now();
      let next = 0;
      const reader = async () => {
        while (next < files.length) {
          const stream = files[next++].stream().getReader();
          await stream.read();
          await stream.cancel();
        }
      };
      await Promise.all(Array.from({ length: 32 }, reader));
      return performance.now() - start;
    });
    await input.evaluate((input) => input.remove());
    return elapsed;
  }

  test("a thousand files are ready, at best of three choices, within 3 times what the browser takes to read them " +
    "and a second, an index change with them listed is taken within 2 s, and a list cleared and chosen again " +
    "leaves no URL of the old one",
  async () => {
    const page = await h.open_page();
    const paths = many_files(h, "many", 1000, 10 * 1024);
    // Each choice is timed beside the browser's own reads just before it;
    // the bound holds for the best of three such pairs, since a busy
    // machine can stall any one of them (Firefox once took 1.8 s against
    // reads of 0.17 s, and passed alone), while a page that is slow with
    // a thousand files is slow every time.
    const margins = [];
    for (const round of [1, 2, 3]) {
      if (round > 1) await h.clear(page);
      const bare = await bare_reads(page, paths);
      await start_ready_timing(page);
      await (await by_label(page, "Drop GIFs here, or choose…")).uploadFile(...paths);
      const elapsed = await ready_time(page);
      console.log(`${h.browser_name}: 1000 files of 10 KiB ready in ${elapsed.toFixed(1)} ms, the browser's own ` +
        `reads of them ${bare.toFixed(1)} ms (choice ${round})`);
      // Generous: on two loaded cores Chromium's reads take 0.9 s and
      // Firefox's rows 0.5 s.
      margins.push({ elapsed, bare, over: elapsed - (3 * bare + 1000) });
      assert.equal(await h.status(page), "1000 ready.");
      // The file shown has its copy made; no other, and nothing of the
      // choice before.
      await pause(500);
      assert.ok((await page.evaluate(() => window.test_live_urls())) <= 1, `choice ${round}`);
    }
    const best = margins.reduce((a, b) => (b.over < a.over ? b : a));
    assert.ok(best.over < 0, `at best ${best.elapsed} ms against ${best.bare} ms`);
    const stall = await index_change_stall(page, 3);
    console.log(`${h.browser_name}: an index change with 1000 files listed held the page ${stall.toFixed(1)} ms`);
    assert.ok(stall < 2000, `${stall} ms`);
    assert.ok((await h.offered(page, "many-999-transparent.gif")).equals(cli_output(paths[999], 3)));
    assert.match(await h.row_text(page, "many-0.gif"), /index 3,/);
    await page.done();
  });

  test("with a thousand files listed, the list scrolls in a box of its own and the views stay within reach; a file " +
    "shown from far down the list brings its pictures into sight, and an index change leaves the page where it is",
  async () => {
    const page = await h.open_page();
    await h.choose(page, many_files(h, "box", 1000, 1024));
    await h.status_matches(page, /^1000 ready\.$/);
    await h.result_drawn(page, 1);
    const layout = await page.evaluate(() => {
      const list = document.getElementById("list"), view = document.getElementById("view");
      return { own_scroll: list.scrollHeight > 10 * list.clientHeight,
        screens_down: (view.getBoundingClientRect().top + scrollY) / innerHeight };
    });
    assert.ok(layout.own_scroll, "the list scrolls in its box");
    assert.ok(layout.screens_down < 1.5, `the views ${layout.screens_down} screens down`);

    await page.evaluate(() => scrollTo(0, 0));
    // Far down: the list scrolled in its box to the row, the page left at
    // its top, below which the pictures are out of sight; then clicked.
    const name = await page.evaluateHandle(() => [...document.querySelectorAll("#list .name")]
      .find((b) => b.textContent === "box-700.gif"));
    // The rows that come into the box are laid out in the frames after,
    // which moves them: clicked once they stay.
    await name.evaluate(async (b) => {
      const list = b.closest("#list");
      list.scrollTop = b.parentElement.offsetTop - list.offsetTop - list.clientHeight / 2;
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      for (let last = null; last !== b.getBoundingClientRect().top;) {
        last = b.getBoundingClientRect().top;
        await frame();
        await frame();
      }
    });
    assert.ok(await page.evaluate(() => document.getElementById("original-view").getBoundingClientRect().bottom >
      innerHeight), "the pictures out of sight before");
    await name.asElement().click();
    await page.waitForFunction(() => document.getElementById("view-name").textContent === "box-700.gif");
    await h.result_drawn(page, 1);
    const sight = await page.evaluate(() => {
      const box = document.getElementById("original-view").getBoundingClientRect();
      return { top: box.top, bottom: box.bottom, height: innerHeight };
    });
    assert.ok(sight.top >= 0 && sight.bottom <= sight.height + 1, `the pictures in sight: ${JSON.stringify(sight)}`);

    // At the field, as a person goes to it and types: what another index
    // changes in the view moves nothing. (The first one takes away the
    // line said before a choice, and a page scrolled to its end follows.)
    await h.set_index(page, 3);
    await h.result_drawn(page, 3);
    const field = await h.type_index(page, 2, null);
    const where = () => field.evaluate((e) => Math.round(e.getBoundingClientRect().top));
    const before = await where();
    await page.keyboard.press("Enter");
    await h.result_drawn(page, 2);
    await pause(200);
    assert.equal(await where(), before);
    await page.done();
  });

  test("a thousand files of 100 KB grow the heap by less than 16 MiB",
    { skip: h.chromium ? false : "Firefox gives a driver no heap figure" }, async () => {
      const page = await h.open_page();
      const paths = many_files(h, "hundred", 1000, 100 * 1000);
      const cdp = await page.createCDPSession();
      const before = await heap_in_use(cdp);
      await h.choose(page, paths);
      // How soon they are ready is the test above's; on two loaded cores
      // reading these 100 MB has taken over 10 s.
      await h.status_matches(page, /^1000 ready\.$/, 60000);
      const grown = (await heap_in_use(cdp)) - before;
      console.log(`${h.browser_name}: 1000 files of 100 KB grew the heap by ${(grown / 1048576).toFixed(2)} MiB`);
      assert.ok(grown < 16 * 1024 * 1024, `${grown} bytes`);
      await page.done();
      for (const path of paths) rmSync(path);
    });

  test("a 1 GiB file is ready about as soon as a 1 KiB one, with little more memory, and saved as the tool writes it",
    async () => {
      const big = join(h.dir, "big.gif");
      writeFileSync(big, sample);
      truncateSync(big, 1024 * 1024 * 1024);
      const small = h.write_fixture("small.gif", Buffer.concat([sample, Buffer.alloc(1024 - sample.length)]));
      const page = await h.open_page();
      const cdp = h.chromium ? await page.createCDPSession() : null;
      const memory = async () => (cdp ? await heap_in_use(cdp) : 0) +
        (await page.evaluate(() => window.test_wasm_memory.buffer.byteLength));
      const before_memory = await memory();
      // Pairs in alternating order, in the same page, as the benchmark does.
      const ratios = [];
      for (let i = 0; i < 5; ++i) {
        const times = {};
        for (const which of i % 2 ? ["big", "small"] : ["small", "big"]) {
          if (await page.$("#list li")) await h.clear(page);
          await start_ready_timing(page);
          await (await by_label(page, "Drop GIFs here, or choose…")).uploadFile(which === "big" ? big : small);
          times[which] = await ready_time(page);
        }
        ratios.push((times.big + 1) / (times.small + 1));
      }
      await h.clear(page);
      await start_ready_timing(page);
      await (await by_label(page, "Drop GIFs here, or choose…")).uploadFile(big);
      await ready_time(page);
      const grown = (await memory()) - before_memory;
      const shown = ratios.map((r) => r.toFixed(2)).join(" ");
      console.log(`${h.browser_name}: 1 GiB against 1 KiB ready, ratios ${shown}; ` +
        `memory grown ${(grown / 1048576).toFixed(2)} MiB`);
      assert.ok(median(ratios) < 5, `median ratio ${median(ratios)}`);
      assert.ok(grown < 16 * 1024 * 1024, `grew by ${grown} bytes`);

      h.clear_downloads();
      await (await h.link(page, "big-transparent.gif")).click();
      const saved = await h.downloaded("big-transparent.gif", 180000);
      const expected = join(h.dir, "big-cli.gif");
      assert.equal(spawnSync(program, [big, expected]).status, 0);
      assert.equal(statSync(saved).size, statSync(expected).size);
      assert.equal(await sha256_of_file(saved), await sha256_of_file(expected));
      await page.done();
      for (const path of [big, expected, saved]) rmSync(path, { force: true });
    });
});
