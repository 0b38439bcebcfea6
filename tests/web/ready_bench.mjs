// The page's figures, side by side for one page or several (for example
// the page of a change against the page before it), in rounds whose order
// of pages alternates, each measure in a fresh page:
//   - 1000 GIFs of 10 KiB chosen at once, until the status says all are read;
//   - then an index committed with those 1000 listed, until the frame after
//     it is drawn (how long the page does not respond);
//   - a 1 GiB file against a 1 KiB one, until ready, in the same page;
//   - the 1 GiB copy saved through its link, from the click until the
//     download is whole (by this script's clock: the page cannot see it);
//   - in Chromium, the heap grown by 1000 GIFs of 100 KB.
// Times are the page's own performance.now(). Medians with their range, and
// for several pages the median of the per-round ratios to the first page.
// Not a test: run by hand after a change to the page, as
//   SHEERDOT_PAGES="before.html after.html" node tests/web/ready_bench.mjs [rounds] [chromium|firefox ...]
import { existsSync, mkdirSync, readdirSync, rmSync, truncateSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import puppeteer from "puppeteer-core";
import { make_gif } from "./gif_fixtures.mjs";
import { browsers, four_colours, page_file, ring, root, sample } from "./harness.mjs";
import { index_change_stall, median, ready_time, start_ready_timing } from "./timing.mjs";

const pages = (process.env.SHEERDOT_PAGES || page_file).split(/\s+/).filter(Boolean).map((p) => resolve(p));
const rounds = Number(process.argv[2] || 7);
const names = process.argv.slice(3).length ? process.argv.slice(3) : ["chromium", "firefox"];
const work = join(root, "build-web", "ready-bench");
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });

function many(prefix, count, size) {
  return Array.from({ length: count }, (_, i) => {
    const global = four_colours.map(([r, g, b]) => [r, g, i % 256]);
    const gif = make_gif({ width: 4, height: 4, pixels: ring, global });
    const path = join(work, `${prefix}-${i}.gif`);
    writeFileSync(path, Buffer.concat([gif, Buffer.alloc(size - gif.length, 0x3b)]));
    return path;
  });
}
const thousand = many("ten-k", 1000, 10 * 1024);
const hundred_k = many("hundred-k", 1000, 100 * 1000);
const small = join(work, "small.gif");
writeFileSync(small, Buffer.concat([sample, Buffer.alloc(1024 - sample.length)]));
const big = join(work, "big.gif");
writeFileSync(big, sample);
truncateSync(big, 1024 * 1024 * 1024);

const downloads = join(work, "downloads");
mkdirSync(downloads);

async function fresh_page(browser, page_path) {
  const context = await browser.createBrowserContext({ downloadBehavior: { policy: "allow", downloadPath: downloads } });
  const page = await context.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  await page.goto(pathToFileURL(page_path).href);
  await page.waitForSelector("html[data-ready=true]");
  page.done = () => context.close();
  return page;
}

// Each choice into an empty list: a page whose choices add to the list is
// cleared first, as a page before that replaced its list on a choice.
async function choose_timed(page, paths) {
  const clear = await page.$("#clear");
  if (clear && (await page.$("#list li"))) {
    await clear.click();
    await page.waitForFunction(() => !document.querySelector("#list li"));
  }
  await start_ready_timing(page);
  await (await page.$("#files")).uploadFile(...paths);
  return ready_time(page);
}

async function save_time(page, name) {
  for (const f of readdirSync(downloads)) rmSync(join(downloads, f));
  const link = await page.waitForSelector(`a[download="${name}"]:not([hidden])`);
  await link.hover();
  await page.waitForFunction((a) => a.href !== "", {}, link);
  const start = performance.now();
  await link.click();
  const path = join(downloads, name);
  while (!(existsSync(path) && readdirSync(downloads).length === 1)) await new Promise((r) => setTimeout(r, 20));
  const elapsed = performance.now() - start;
  rmSync(path);
  return elapsed / 1000;
}

async function heap_in_use(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  const heap = await cdp.send("Runtime.getHeapUsage");
  return heap.usedSize + (heap.embedderHeapUsedSize || 0) + (heap.backingStorageSize || 0);
}

async function measure(browser, chromium, page_path) {
  const figures = {};
  let page = await fresh_page(browser, page_path);
  figures.thousand = await choose_timed(page, thousand);
  figures.stall = await index_change_stall(page, 3);
  await page.done();
  page = await fresh_page(browser, page_path);
  const small_time = await choose_timed(page, [small]);
  const big_time = await choose_timed(page, [big]);
  figures.big = big_time;
  figures.big_ratio = (big_time + 1) / (small_time + 1);
  figures.save = await save_time(page, "big-transparent.gif");
  await page.done();
  if (chromium) {
    page = await fresh_page(browser, page_path);
    const cdp = await page.createCDPSession();
    const before = await heap_in_use(cdp);
    await choose_timed(page, hundred_k);
    figures.heap = ((await heap_in_use(cdp)) - before) / 1048576;
    await page.done();
  }
  return figures;
}

const spread = (values, digits) => {
  const [low, middle, high] = [Math.min(...values), median(values), Math.max(...values)].map((v) => v.toFixed(digits));
  return `${middle} (${low} to ${high})`;
};

pages.forEach((p, i) => console.log(`page ${i + 1}: ${p}`));
for (const name of names) {
  const browser = await puppeteer.launch(browsers[name]());
  const chromium = name === "chromium";
  const results = pages.map(() => []);
  for (let round = 0; round < rounds; ++round) {
    const order = pages.map((_, i) => i);
    if (round % 2) order.reverse();
    for (const i of order) results[i].push(await measure(browser, chromium, pages[i]));
  }
  console.log(`${name} ${await browser.version()}, ${rounds} rounds`);
  const keys = [["thousand", "1000 files of 10 KiB ready, ms", 0], ["stall", "index change with 1000 listed, ms", 0],
    ["big", "1 GiB ready, ms", 1], ["big_ratio", "1 GiB / 1 KiB ready", 2],
    ["save", "1 GiB copy saved through its link, s", 1]];
  if (chromium) keys.push(["heap", "heap grown by 1000 files of 100 KB, MiB", 1]);
  for (const [key, words, digits] of keys) {
    const line = pages.map((p, i) => `page ${i + 1}: ${spread(results[i].map((r) => r[key]), digits)}`);
    if (pages.length > 1) {
      const ratios = results[0].map((first, round) => results[pages.length - 1][round][key] / first[key]);
      line.push(`last / first ${spread(ratios, 3)}`);
    }
    console.log(`  ${words}: ${line.join("; ")}`);
  }
  await browser.close();
}
rmSync(work, { recursive: true, force: true });
