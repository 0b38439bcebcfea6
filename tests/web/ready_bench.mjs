// How long the page takes from the choice of a file to its link, for a
// 1 GiB file against a 1 KiB one, in pairs in alternating order, each in a
// fresh page; medians, and the median of the per-pair ratios with their
// range. Not a test: run by hand after a change to the page, as
//   node tests/web/ready_bench.mjs [pairs] [chromium|firefox ...]
import { mkdirSync, rmSync, truncateSync, writeFileSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { execFileSync } from "node:child_process";
import puppeteer from "puppeteer-core";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const page_url = pathToFileURL(resolve(process.env.SHEERDOT_PAGE || join(root, "build-web/sheerdot.html"))).href;
const pairs = Number(process.argv[2] || 11);
const names = process.argv.slice(3).length ? process.argv.slice(3) : ["chromium", "firefox"];
const work = join(root, "build-web", "ready-bench");
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const sample = readFileSync(join(root, "examples/sample.gif"));
const small = join(work, "small.gif");
writeFileSync(small, Buffer.concat([sample, Buffer.alloc(1024 - sample.length)]));
const big = join(work, "big.gif");
writeFileSync(big, sample);
truncateSync(big, 1024 * 1024 * 1024);

const which = (name) => execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
const options = {
  chromium: () => ({ executablePath: which("chromium"), headless: true,
    args: ["--disable-gpu", "--no-first-run", ...(process.getuid() === 0 ? ["--no-sandbox"] : [])] }),
  firefox: () => ({ browser: "firefox", executablePath: which("firefox-esr"), headless: true }),
};
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function ready_time(browser, path) {
  const page = await browser.newPage();
  await page.goto(page_url);
  await page.waitForSelector("html[data-ready=true]");
  await page.evaluate(() => {
    window.bench = new Promise((done) => {
      let chosen = 0;
      document.addEventListener("change", () => { chosen = performance.now(); }, { capture: true, once: true });
      new MutationObserver((_, observer) => {
        if (chosen && document.querySelector("#list a[download]")) { observer.disconnect(); done(performance.now() - chosen); }
      }).observe(document.getElementById("list"), { childList: true, subtree: true });
    });
  });
  await (await page.$("#files")).uploadFile(path);
  const elapsed = await page.evaluate(() => window.bench);
  await page.close();
  return elapsed;
}

for (const name of names) {
  const browser = await puppeteer.launch(options[name]());
  const times = { small: [], big: [] };
  const ratios = [];
  await ready_time(browser, small);
  for (let i = 0; i < pairs; ++i) {
    const order = i % 2 ? ["big", "small"] : ["small", "big"];
    const pair = {};
    for (const which_file of order) pair[which_file] = await ready_time(browser, which_file === "big" ? big : small);
    times.small.push(pair.small);
    times.big.push(pair.big);
    ratios.push(pair.big / pair.small);
  }
  console.log(`${name} ${await browser.version()}: ${pairs} pairs; 1 KiB median ${median(times.small).toFixed(1)} ms, ` +
    `1 GiB median ${median(times.big).toFixed(1)} ms (max ${Math.max(...times.big).toFixed(1)}); ratio 1 GiB / 1 KiB ` +
    `${median(ratios).toFixed(2)} (${Math.min(...ratios).toFixed(2)} to ${Math.max(...ratios).toFixed(2)})`);
  await browser.close();
}
rmSync(work, { recursive: true, force: true });
