// Drives the web page in the system's Chromium as a person does: through
// labels, buttons, links and keys. Every saved file is compared with what
// the command-line tool writes for the same input and index.
//
//   SHEERDOT_PAGE     the page (default build-web/sheerdot.html)
//   SHEERDOT_PROGRAM  the command-line tool (default build-web/sheerdot)
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync, execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { createReadStream, mkdirSync, readFileSync, rmSync, writeFileSync, truncateSync, statSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { make_gif, control_extension, comment_extension } from "./gif_fixtures.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const page_file = resolve(process.env.SHEERDOT_PAGE || join(root, "build-web/sheerdot.html"));
const program = resolve(process.env.SHEERDOT_PROGRAM || join(root, "build-web/sheerdot"));
// On the disk of the build tree, not in memory: the big file and its copies
// are 1 GiB each.
const work = join(dirname(page_file), "web-tests");

const red = "#dc1e1e";
const sample = readFileSync(join(root, "examples/sample.gif"));

let browser;
// Every request any page makes, for the test that none goes out.
const requests = [];

before(async () => {
  rmSync(work, { recursive: true, force: true });
  mkdirSync(join(work, "downloads"), { recursive: true });
  const chromium_path = execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
  browser = await chromium.launch({
    executablePath: chromium_path,
    downloadsPath: join(work, "downloads"),
    args: ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
});

after(async () => {
  if (browser) await browser.close();
  rmSync(work, { recursive: true, force: true });
});

// A fresh page, with the WebAssembly memory within reach of the test. With
// `folder`, the folder chooser, which no driver can answer, hands over a
// folder that keeps what is written to it, whole files only, in
// window.test_folder.
async function open_page({ width = 1280, height = 900, folder = false } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: 1, acceptDownloads: true });
  if (folder) {
    await context.addInitScript(() => {
      window.test_folder = {};
      window.showDirectoryPicker = async () => ({
        name: "the test folder",
        async getFileHandle(name) {
          return {
            async createWritable() {
              const chunks = [];
              return new WritableStream({
                write(chunk) { chunks.push(chunk); },
                close() { window.test_folder[name] = new Blob(chunks); },
              });
            },
          };
        },
      });
    });
  }
  await context.addInitScript(() => {
    const instantiate = WebAssembly.instantiate;
    WebAssembly.instantiate = async function (...args) {
      const made = await instantiate.apply(this, args);
      window.test_wasm_memory = (made.instance || made).exports.memory;
      return made;
    };
  });
  const page = await context.newPage();
  page.on("request", (request) => requests.push(request.url()));
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => { if (message.type() === "error") problems.push(message.text()); });
  page.problems = problems;
  await page.goto(pathToFileURL(page_file).href);
  await page.locator("html[data-ready=true]").waitFor({ timeout: 5000 });
  return page;
}

function write_fixture(name, bytes) {
  const path = join(work, name);
  writeFileSync(path, bytes);
  return path;
}

function cli_output(input, index) {
  const output = join(work, "cli-output.gif");
  rmSync(output, { force: true });
  const run = spawnSync(program, [input, output, String(index)], { encoding: "utf8" });
  assert.equal(run.status, 0, `${program} ${input}: ${run.stderr}`);
  return readFileSync(output);
}

async function choose(page, paths) {
  await page.getByLabel("GIF files").setInputFiles(paths);
  await page.getByRole("status").filter({ hasText: /file\(s\) ready/ }).waitFor();
}

async function set_index(page, index) {
  await page.getByLabel("Colour index").fill(String(index));
}

// Headless Chromium drops one download of a rapid series now and then (the
// eleventh of a page, in our runs) without any event; a person would click
// the link again, and so does the test, once.
async function save(page, link_name) {
  const link = page.getByRole("link", { name: link_name, exact: true });
  let download;
  for (let attempt = 1; !download; ++attempt) {
    const waiting = page.waitForEvent("download", { timeout: attempt === 1 ? 5000 : 30000 });
    await link.click();
    download = await waiting.catch((error) => {
      if (attempt > 1) throw error;
      return null;
    });
  }
  assert.equal(download.suggestedFilename(), link_name);
  return readFileSync(await download.path());
}

function output_name(name) { return name.replace(/\.gif$/, "-transparent.gif"); }

const four_colours = [[255, 255, 255], [220, 30, 30], [30, 60, 200], [0, 0, 0]];
const ring = Array.from({ length: 16 }, (_, i) => (i === 5 || i === 6 || i === 9 || i === 10 ? 1 : i % 4 === 0 ? 2 : 0));
const with_global = make_gif({ width: 4, height: 4, pixels: ring, global: four_colours });

function fixtures() {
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
    ["not-a-gif.gif", Buffer.from("This is a line of text, not a picture at all.\n".repeat(4))],
    ["14-bytes.gif", Buffer.from([...Buffer.from("GIF87a"), 1, 0, 1, 0, 0x00, 0, 0, 0x2c])],
  ];
  for (let length = 0; length <= 13; ++length) list.push([`${length}-bytes.gif`, with_global.subarray(0, length)]);
  return list.map(([name, bytes]) => ({ name, path: write_fixture(name, bytes) }));
}

// Every file through "Save all to a folder…" at once, by name.
async function save_all(page) {
  await page.evaluate(() => { window.test_folder = {}; });
  await page.getByRole("button", { name: "Save all to a folder…", exact: true }).click();
  await page.getByRole("status").filter({ hasText: /file\(s\) saved to the test folder/ }).waitFor();
  const saved = await page.evaluate(async () => {
    const files = {};
    for (const [name, blob] of Object.entries(window.test_folder)) {
      files[name] = Array.from(new Uint8Array(await blob.arrayBuffer()));
    }
    return files;
  });
  return new Map(Object.entries(saved).map(([name, bytes]) => [name, Buffer.from(bytes)]));
}

test("saved files are byte for byte the command-line tool's, for every fixture and index 0, 1 and 255", async () => {
  const page = await open_page({ folder: true });
  const list = fixtures();
  await choose(page, list.map((f) => f.path));
  for (const index of [0, 1, 255]) {
    await set_index(page, index);
    const saved = await save_all(page);
    assert.deepEqual([...saved.keys()].sort(), list.map((f) => output_name(f.name)).sort());
    for (const fixture of list) {
      const expected = cli_output(fixture.path, index);
      assert.ok(saved.get(output_name(fixture.name)).equals(expected), `${fixture.name} with index ${index}`);
    }
  }
  // And through its link, as one saves a single file.
  assert.ok((await save(page, "local-table-transparent.gif")).equals(cli_output(join(work, "local-table.gif"), 255)));
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("inputs the tool copies as they come are told in words", async () => {
  const page = await open_page();
  const list = fixtures();
  await choose(page, list.map((f) => f.path));
  const cases = [
    ["not-a-gif.gif", /not a GIF file/],
    ["3-bytes.gif", /3 bytes only, too few to change: the copy is the file as it is/],
    ["0-bytes.gif", /0 bytes only, too few to change/],
    ["13-bytes.gif", /ends before its first image: the copy has its version set to 89a and nothing made transparent/],
    ["control-extension.gif", /Graphic Control Extension of its own/],
  ];
  for (const [name, words] of cases) {
    await page.getByRole("button", { name, exact: true }).click();
    await assert.doesNotReject(page.locator("#notes").filter({ hasText: words }).waitFor({ timeout: 2000 }), name);
  }
  await page.getByRole("button", { name: "sample.gif", exact: true }).click();
  assert.equal(await page.locator("#notes li").count(), 0, "sample.gif has nothing to be told");
  await page.context().close();
});

test("a swatch sets the colour index, and the saved file follows it", async () => {
  const page = await open_page();
  await choose(page, [write_fixture("sample.gif", sample)]);
  await set_index(page, 0);
  await page.getByRole("button", { name: `1 ${red}`, exact: true }).click();
  assert.equal(await page.getByLabel("Colour index").inputValue(), "1");
  await page.getByRole("button", { name: "2 #1e3cc8", exact: true }).click();
  assert.equal(await page.getByLabel("Colour index").inputValue(), "2");
  assert.equal(await page.getByRole("button", { name: "2 #1e3cc8", exact: true }).getAttribute("aria-pressed"), "true");
  assert.ok((await save(page, "sample-transparent.gif")).equals(cli_output(join(work, "sample.gif"), 2)));
  await page.context().close();
});

// The RGBA pixels of a PNG, decoded by the browser in a page of its own.
async function pixels_of_png(png) {
  const page = await browser.newPage();
  const image = await page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    context.drawImage(bitmap, 0, 0);
    return { width: bitmap.width, height: bitmap.height,
      data: Array.from(context.getImageData(0, 0, bitmap.width, bitmap.height).data) };
  }, png.toString("base64"));
  await page.close();
  const at = (x, y) => {
    const i = 4 * (y * image.width + x);
    return "#" + image.data.slice(i, i + 3).map((v) => v.toString(16).padStart(2, "0")).join("");
  };
  return { ...image, at };
}

async function click_colour(page, picture, hex) {
  const shot = await pixels_of_png(await picture.screenshot());
  for (let y = 0; y < shot.height; ++y) {
    for (let x = 0; x < shot.width; ++x) {
      if (shot.at(x, y) === hex) return picture.click({ position: { x: x + 0.5, y: y + 0.5 } });
    }
  }
  assert.fail(`no pixel of ${hex} in the picture`);
}

test("a click on a pixel sets the index of its colour, the first where a colour stands twice", async () => {
  const page = await open_page();
  const twice = make_gif({ width: 4, height: 4, pixels: ring.map((p) => (p === 0 ? 3 : p)),
    global: [[255, 255, 255], [220, 30, 30], [30, 60, 200], [255, 255, 255]] });
  await choose(page, [write_fixture("sample.gif", sample), write_fixture("twice.gif", twice)]);
  const picture = page.locator("#picture");
  await set_index(page, 0);
  await click_colour(page, picture, red);
  assert.equal(await page.getByLabel("Colour index").inputValue(), "1");
  await click_colour(page, picture, "#1e3cc8");
  assert.equal(await page.getByLabel("Colour index").inputValue(), "2");

  await page.getByRole("button", { name: "twice.gif", exact: true }).click();
  await page.getByRole("button", { name: "3 #ffffff", exact: true }).waitFor();
  await click_colour(page, picture, "#ffffff");
  assert.equal(await page.getByLabel("Colour index").inputValue(), "0");
  assert.match(await page.getByRole("status").textContent(), /stands at 3 too; the first is taken/);
  await page.context().close();
});

test("several files at once, with one index for all or one for each", async () => {
  const page = await open_page();
  const names = ["first.gif", "second.gif", "third.gif"];
  const paths = names.map((name, i) => write_fixture(name, make_gif({ width: 4, height: 4, pixels: ring,
    global: four_colours.map(([r, g, b]) => [r, g, (b + i) % 256]) })));
  await choose(page, paths);
  await set_index(page, 3);
  for (const [i, name] of names.entries()) {
    assert.ok((await save(page, output_name(name))).equals(cli_output(paths[i], 3)), name);
  }
  await page.getByLabel("One index for every file").uncheck();
  await page.getByRole("button", { name: "second.gif", exact: true }).click();
  await set_index(page, 2);
  assert.ok((await save(page, "second-transparent.gif")).equals(cli_output(paths[1], 2)), "second.gif, its own index");
  assert.ok((await save(page, "first-transparent.gif")).equals(cli_output(paths[0], 3)), "first.gif kept 3");
  await page.getByRole("button", { name: "first.gif", exact: true }).click();
  assert.equal(await page.getByLabel("Colour index").inputValue(), "3");
  await page.context().close();
});

test("a hundred small GIFs chosen at once are all ready in under 2 s", async () => {
  const page = await open_page();
  const paths = Array.from({ length: 100 }, (_, i) =>
    write_fixture(`many-${i}.gif`, make_gif({ width: 4, height: 4, pixels: ring, global: four_colours })));
  await start_timing(page, 100);
  await page.getByLabel("GIF files").setInputFiles(paths);
  const elapsed = await ready_after(page);
  console.log(`100 files ready in ${elapsed.toFixed(1)} ms`);
  assert.ok(elapsed < 2000, `${elapsed} ms`);
  assert.ok((await save(page, "many-99-transparent.gif")).equals(cli_output(paths[99], 1)));
  await page.context().close();
});

// Times in the page itself, from the choice to the last of `count` links.
async function start_timing(page, count) {
  await page.evaluate((count) => {
    window.test_timing = new Promise((resolve) => {
      let chosen = 0;
      document.addEventListener("change", () => { chosen = performance.now(); }, { capture: true, once: true });
      const list = document.getElementById("list");
      new MutationObserver((_, observer) => {
        if (chosen && list.querySelectorAll("a[download]").length >= count) {
          observer.disconnect();
          resolve(performance.now() - chosen);
        }
      }).observe(list, { childList: true, subtree: true });
    });
  }, count);
}

function ready_after(page) { return page.evaluate(() => window.test_timing); }

// The JavaScript heap with the memory of array buffers and of the
// renderer's objects, as V8 counts them, and the module's memory.
async function memory_in_use(cdp, page) {
  const heap = await cdp.send("Runtime.getHeapUsage");
  const wasm = await page.evaluate(() => window.test_wasm_memory.buffer.byteLength);
  return { heap: heap.usedSize + (heap.embedderHeapUsedSize || 0) + (heap.backingStorageSize || 0), wasm };
}

function sha256_of_file(path) {
  return new Promise((resolve, reject) => {
    const hash = createHash("sha256");
    createReadStream(path).on("data", (d) => hash.update(d)).on("end", () => resolve(hash.digest("hex")))
      .on("error", reject);
  });
}

test("a 1 GiB file is ready in under 100 ms, with less than 16 MiB more memory, and saved as the tool writes it", async () => {
  const big = join(work, "big.gif");
  writeFileSync(big, sample);
  truncateSync(big, 1024 * 1024 * 1024);
  const page = await open_page();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const before_memory = await memory_in_use(cdp, page);
  await start_timing(page, 1);
  await page.getByLabel("GIF files").setInputFiles(big);
  const elapsed = await ready_after(page);
  const after_memory = await memory_in_use(cdp, page);
  const growth = after_memory.heap + after_memory.wasm - before_memory.heap - before_memory.wasm;
  console.log(`1 GiB: ready in ${elapsed.toFixed(1)} ms; JavaScript heap and buffers ${before_memory.heap} -> ` +
    `${after_memory.heap} bytes, WebAssembly memory ${before_memory.wasm} -> ${after_memory.wasm} bytes`);
  assert.ok(elapsed < 100, `${elapsed} ms`);
  assert.ok(growth < 16 * 1024 * 1024, `grew by ${growth} bytes`);

  const [download] = await Promise.all([page.waitForEvent("download"),
    page.getByRole("link", { name: "big-transparent.gif", exact: true }).click()]);
  const saved = await download.path();
  const expected = join(work, "big-cli.gif");
  assert.equal(spawnSync(program, [big, expected]).status, 0);
  assert.equal(statSync(saved).size, statSync(expected).size);
  assert.equal(await sha256_of_file(saved), await sha256_of_file(expected));
  await page.context().close();
  for (const path of [big, expected, saved]) rmSync(path, { force: true });
});

test("no request leaves the page, and the page forbids them", async () => {
  const page = await open_page();
  await choose(page, [write_fixture("sample.gif", sample)]);
  await page.getByRole("button", { name: `1 ${red}`, exact: true }).click();
  await save(page, "sample-transparent.gif");
  // Any script that got in could not send a file anywhere either.
  const refused = await page.evaluate(async () => {
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
    let fetched = true;
    try { await fetch("http://127.0.0.1:9/upload", { method: "POST", body: "x" }); } catch { fetched = false; }
    await new Promise((resolve) => setTimeout(resolve, 100));
    return { fetched, violations };
  });
  assert.equal(refused.fetched, false);
  assert.ok(refused.violations.includes("connect-src"), JSON.stringify(refused.violations));
  await page.context().close();
  const page_url = pathToFileURL(page_file).href;
  const outside = requests.filter((url) => url !== page_url && !url.startsWith("blob:"));
  assert.deepEqual(outside, [], "requests other than the page itself and its own blobs");
  assert.ok(requests.length > 0);
});

test("keyboard alone: choose a file, set the index, save", async () => {
  const page = await open_page();
  const path = write_fixture("sample.gif", sample);
  const focused = () => page.evaluate(() => {
    const e = document.activeElement;
    return e.id || e.getAttribute("download") || e.textContent;
  });
  const tab_to = async (wanted) => {
    for (let i = 0; i < 40; ++i) {
      await page.keyboard.press("Tab");
      if ((await focused()) === wanted) return;
    }
    assert.fail(`Tab never reached ${wanted}`);
  };
  await tab_to("files");
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.keyboard.press("Space")]);
  await chooser.setFiles(path);
  await page.getByRole("status").filter({ hasText: /file\(s\) ready/ }).waitFor();
  await tab_to("index");
  await page.keyboard.press("ArrowUp");
  await tab_to("sample-transparent.gif");
  const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
  assert.ok(readFileSync(await download.path()).equals(cli_output(path, 2)));
  await page.context().close();
});

test("the checkerboard shows through the pixels of the chosen colour, and only there", async () => {
  const page = await open_page();
  await choose(page, [write_fixture("sample.gif", sample)]);
  await page.getByRole("button", { name: `1 ${red}`, exact: true }).click();
  await page.locator("#result").evaluate((img) => img.decode());
  const original = await pixels_of_png(await page.locator("#picture").screenshot());
  const result = await pixels_of_png(await page.locator("#result").screenshot());
  assert.deepEqual([result.width, result.height], [original.width, original.height]);
  const board = new Set(["#ffffff", "#c8c8c8"]);
  const seen = new Set();
  let cleared = 0;
  for (let y = 0; y < original.height; ++y) {
    for (let x = 0; x < original.width; ++x) {
      const before_pixel = original.at(x, y), after_pixel = result.at(x, y);
      if (before_pixel === red) {
        assert.ok(board.has(after_pixel), `${x},${y}: ${after_pixel} where the ring was`);
        seen.add(after_pixel);
        ++cleared;
      } else {
        assert.equal(after_pixel, before_pixel, `${x},${y}`);
      }
    }
  }
  assert.ok(cleared > 0 && seen.size === 2, "both squares of the board show through the ring");
  await page.context().close();
});
