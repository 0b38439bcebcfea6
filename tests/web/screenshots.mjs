// Screenshots of the page as a person sees it, to be looked at after a
// change to the page: at 390 px and 1280 px, a 1280 px window at 200 %
// zoom, light and dark, and forced colours in Chromium, with the given GIFs chosen, the first one shown, a
// colour picked from its table and the pointer on its picture, each page
// in parts of about one screen. Not a test:
// run by hand, with real GIFs of your own, as
//   node tests/web/screenshots.mjs OUT_DIR photo.gif animation.gif ... [-- chromium|firefox ...]
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import puppeteer from "puppeteer-core";
import { browsers, page_url } from "./harness.mjs";

const args = process.argv.slice(2);
const split = args.indexOf("--");
const [out, ...gifs] = (split < 0 ? args : args.slice(0, split)).map((a) => resolve(a));
const names = split < 0 ? ["chromium", "firefox"] : args.slice(split + 1);
if (!out || gifs.length === 0) {
  console.error("usage: node tests/web/screenshots.mjs OUT_DIR file.gif ... [-- chromium|firefox ...]");
  process.exit(1);
}
mkdirSync(out, { recursive: true });

// Firefox takes its colour scheme from a preference, set when it starts.
function launch(name, theme) {
  const options = browsers[name]();
  if (!options) return null;
  if (name === "firefox" && theme === "dark") {
    options.extraPrefsFirefox = { "layout.css.prefers-color-scheme.content-override": 0 };
  }
  return puppeteer.launch(options);
}

// A 1280 px window at 200 % zoom lays the page out in 640 CSS px, each of
// them two screen pixels wide: the zoom a person with low vision uses.
const sizes = [{ width: 390, scale: 1, label: "390" }, { width: 1280, scale: 1, label: "1280" },
  { width: 640, scale: 2, label: "1280-zoom200" }];

async function shoot(browser, name, theme, { width, scale, label }) {
  const page = await browser.newPage();
  await page.setViewport({ width, height: 900, deviceScaleFactor: scale });
  if (name === "chromium" && theme !== "light") {
    const cdp = await page.createCDPSession();
    const features = theme === "dark" ? [{ name: "prefers-color-scheme", value: "dark" }]
      : [{ name: "forced-colors", value: "active" }];
    await cdp.send("Emulation.setEmulatedMedia", { features });
  }
  await page.goto(page_url);
  await page.waitForSelector("html[data-ready=true]");
  await (await page.$("#files")).uploadFile(...gifs);
  await page.waitForFunction(() => !document.getElementById("drawing").hidden, { timeout: 20000 });
  // A colour of the table, then the pointer on the picture.
  const swatches = await page.$$("#table .swatch");
  if (swatches.length > 3) await swatches[3].click();
  await page.waitForFunction(() => /transparent/.test(document.getElementById("turning").textContent),
    { timeout: 20000 }).catch(() => {});
  // The whole page as one tall screen, so that every row is laid out, and
  // in parts of one screen each, small enough to look at.
  const height = await page.evaluate(() => document.documentElement.scrollHeight);
  await page.setViewport({ width, height, deviceScaleFactor: scale });
  const box = await (await page.$("#picture")).boundingBox();
  // Within the part of the picture its view shows.
  const view = await (await page.$("#original-view")).boundingBox();
  if (box && view) {
    await page.mouse.move(Math.min(box.x + box.width / 3, view.x + view.width - 8),
      Math.min(box.y + box.height / 3, view.y + view.height - 8));
  }
  const screen = width < 600 ? 844 : 900 / scale;
  for (let part = 0, top = 0; top < height; ++part, top += screen) {
    const file = join(out, `${name}-${theme}-${label}-${part + 1}.png`);
    await page.screenshot({ path: file, clip: { x: 0, y: top, width, height: Math.min(screen, height - top) } });
    console.log(file);
  }
  await page.close();
}

for (const name of names) {
  for (const theme of name === "chromium" ? ["light", "dark", "forced"] : ["light", "dark"]) {
    const browser = await launch(name, theme);
    if (!browser) {
      console.error(`${name} is not installed`);
      break;
    }
    for (const size of sizes) await shoot(browser, name, theme, size);
    await browser.close();
  }
}
