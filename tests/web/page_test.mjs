// Drives the web page in the system's browsers as a person does: through
// labels, buttons, links and keys. Every saved file is compared with what
// the command-line tool writes for the same input and index. Chromium
// through its DevTools protocol, Firefox through WebDriver BiDi.
//
//   SHEERDOT_PAGE      the page (default build-web/sheerdot.html)
//   SHEERDOT_PROGRAM   the command-line tool (default build-web/sheerdot)
//   SHEERDOT_BROWSERS  which of "chromium firefox" to drive (default both;
//                      a browser not installed is reported and left out)
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { createReadStream, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, truncateSync,
  writeFileSync } from "node:fs";
import { delimiter, dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import puppeteer from "puppeteer-core";
import { make_gif, control_extension, comment_extension } from "./gif_fixtures.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const page_file = resolve(process.env.SHEERDOT_PAGE || join(root, "build-web/sheerdot.html"));
const page_url = pathToFileURL(page_file).href;
const program = resolve(process.env.SHEERDOT_PROGRAM || join(root, "build-web/sheerdot"));
// On the disk of the build tree, not in memory: the big file and its copies
// are 1 GiB each.
const work = join(dirname(page_file), "web-tests");

const red = "#dc1e1e";
const sample = readFileSync(join(root, "examples/sample.gif"));

function on_path(names) {
  for (const name of names) {
    for (const dir of (process.env.PATH || "").split(delimiter)) {
      if (dir && existsSync(join(dir, name))) return join(dir, name);
    }
  }
  return null;
}

// Chromium as root only runs without its sandbox; the rest keeps a fresh
// profile from reaching out on its own.
const chromium_flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync"];
const browsers = {
  chromium: () => {
    const executablePath = on_path(["chromium"]);
    const sandbox = process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [];
    return executablePath && { executablePath, headless: true, args: [...chromium_flags, ...sandbox] };
  },
  firefox: () => {
    const executablePath = on_path(["firefox-esr", "firefox"]);
    return executablePath && { browser: "firefox", executablePath, headless: true };
  },
};
const wanted = (process.env.SHEERDOT_BROWSERS || "chromium firefox").split(/\s+/).filter(Boolean);

const four_colours = [[255, 255, 255], [220, 30, 30], [30, 60, 200], [0, 0, 0]];
const ring = Array.from({ length: 16 }, (_, i) => (i === 5 || i === 6 || i === 9 || i === 10 ? 1 : i % 4 === 0 ? 2 : 0));
const with_global = make_gif({ width: 4, height: 4, pixels: ring, global: four_colours });

function output_name(name) { return name.replace(/\.gif$/, "-transparent.gif"); }

function sha256_of_file(path) {
  return new Promise((resolve, reject) => {
    const hash = createHash("sha256");
    createReadStream(path).on("data", (d) => hash.update(d)).on("end", () => resolve(hash.digest("hex")))
      .on("error", reject);
  });
}

for (const name of wanted) {
  const options = browsers[name] && browsers[name]();
  describe(name, { skip: options ? false : `${name} is not installed` }, () => define_tests(name, options));
}

function define_tests(browser_name, launch_options) {
  const chromium = browser_name === "chromium";
  const dir = join(work, browser_name);
  const downloads = join(dir, "downloads");
  let browser;
  // Every request any page makes, for the test that none goes out.
  const requests = [];

  before(async () => {
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(downloads, { recursive: true });
    browser = await puppeteer.launch(launch_options);
  });

  after(async () => {
    if (browser) await browser.close();
    rmSync(dir, { recursive: true, force: true });
  });

  // A fresh page in a context of its own, with the WebAssembly memory and
  // the blobs behind the links within reach of the test. With `folder`, the
  // folder chooser, which no driver can answer, hands over a folder that
  // keeps what is written to it, whole files only, in window.test_folder.
  async function open_page({ width = 1280, height = 900, folder = false, offline = false } = {}) {
    const context = await browser.createBrowserContext({ downloadBehavior: { policy: "allow", downloadPath: downloads } });
    const page = await context.newPage();
    if (offline) await page.setOfflineMode(true);
    await page.setViewport({ width, height, deviceScaleFactor: 1 });
    if (folder) {
      await page.evaluateOnNewDocument(() => {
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
    await page.evaluateOnNewDocument(() => {
      const instantiate = WebAssembly.instantiate;
      WebAssembly.instantiate = async function (...args) {
        const made = await instantiate.apply(this, args);
        window.test_wasm_memory = (made.instance || made).exports.memory;
        return made;
      };
      const blobs = new Map();
      const create = URL.createObjectURL;
      URL.createObjectURL = function (blob) {
        const url = create.call(URL, blob);
        blobs.set(url, blob);
        return url;
      };
      window.test_blob_of = (url) => blobs.get(url);
    });
    page.on("request", (request) => requests.push(request.url()));
    const problems = [];
    page.on("pageerror", (error) => problems.push(error.message));
    page.on("console", (message) => { if (message.type() === "error") problems.push(message.text()); });
    page.problems = problems;
    await page.goto(page_url);
    await page.waitForSelector("html[data-ready=true]", { timeout: 5000 });
    page.done = () => context.close();
    return page;
  }

  const by_role = (page, role, name) => page.waitForSelector(`::-p-aria([name="${name}"][role="${role}"])`,
    { timeout: 5000 });

  // The control a label names, as a screen reader finds it.
  async function by_label(page, text) {
    const handle = await page.evaluateHandle((text) => {
      const label = [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === text);
      return label ? label.control : null;
    }, text);
    const element = handle.asElement();
    assert.ok(element, `no control labelled "${text}"`);
    return element;
  }

  async function status_matches(page, pattern) {
    await page.waitForFunction((source) => new RegExp(source).test(document.querySelector("[role=status]").textContent),
      { timeout: 10000 }, pattern.source);
  }

  function write_fixture(name, bytes) {
    const path = join(dir, name);
    writeFileSync(path, bytes);
    return path;
  }

  function cli_output(input, index) {
    const output = join(dir, "cli-output.gif");
    rmSync(output, { force: true });
    const run = spawnSync(program, [input, output, String(index)], { encoding: "utf8" });
    assert.equal(run.status, 0, `${program} ${input}: ${run.stderr}`);
    return readFileSync(output);
  }

  async function choose(page, paths) {
    await (await by_label(page, "GIF files")).uploadFile(...paths);
    await status_matches(page, /file\(s\) ready/);
  }

  async function set_index(page, index) {
    const input = await by_label(page, "Colour index");
    await input.focus();
    await page.keyboard.down("Control");
    await page.keyboard.press("a");
    await page.keyboard.up("Control");
    await page.keyboard.type(String(index));
    assert.equal(await input.evaluate((e) => e.value), String(index));
  }

  async function index_value(page) {
    return (await by_label(page, "Colour index")).evaluate((e) => e.value);
  }

  // The file a download wrote, once whole: the browsers write under another
  // name first and rename at the end.
  async function downloaded(name, timeout = 30000) {
    const path = join(downloads, name);
    for (const start = Date.now(); Date.now() - start < timeout;) {
      const partial = readdirSync(downloads).some((f) => f !== name);
      if (existsSync(path) && !partial) return path;
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.fail(`${name} was not downloaded within ${timeout} ms`);
  }

  function clear_downloads() {
    for (const f of readdirSync(downloads)) rmSync(join(downloads, f), { force: true });
  }

  async function save(page, link_name) {
    clear_downloads();
    await (await by_role(page, "link", link_name)).click();
    return readFileSync(await downloaded(link_name));
  }

  // The bytes of the blob a link offers, as the browser would save them.
  async function offered(page, link_name) {
    const link = await by_role(page, "link", link_name);
    assert.equal(await link.evaluate((a) => a.download), link_name);
    const bytes = await link.evaluate(async (a) => Array.from(new Uint8Array(await window.test_blob_of(a.href).arrayBuffer())));
    return Buffer.from(bytes);
  }

  // Every file through "Save all to a folder…" at once, by name.
  async function save_all(page) {
    await page.evaluate(() => { window.test_folder = {}; });
    await (await by_role(page, "button", "Save all to a folder…")).click();
    await status_matches(page, /file\(s\) saved to the test folder/);
    const saved = await page.evaluate(async () => {
      const files = {};
      for (const [name, blob] of Object.entries(window.test_folder)) {
        files[name] = Array.from(new Uint8Array(await blob.arrayBuffer()));
      }
      return files;
    });
    return new Map(Object.entries(saved).map(([name, bytes]) => [name, Buffer.from(bytes)]));
  }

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

  test("the files offered are byte for byte the command-line tool's, for every fixture and index 0, 1 and 255",
    async () => {
      const page = await open_page({ folder: true });
      const list = fixtures();
      await choose(page, list.map((f) => f.path));
      for (const index of [0, 1, 255]) {
        await set_index(page, index);
        for (const fixture of list) {
          const expected = cli_output(fixture.path, index);
          assert.ok((await offered(page, output_name(fixture.name))).equals(expected), `${fixture.name}, index ${index}`);
        }
      }
      // Saved through a link, as one saves a single file.
      assert.ok((await save(page, "local-table-transparent.gif")).equals(cli_output(join(dir, "local-table.gif"), 255)));
      assert.deepEqual(page.problems, []);
      await page.done();
    });

  test("\"Save all to a folder…\" writes every file as the tool does, where the browser can write to folders",
    { skip: chromium ? false : "no File System Access API in Firefox" }, async () => {
      const page = await open_page({ folder: true });
      const list = fixtures();
      await choose(page, list.map((f) => f.path));
      await set_index(page, 0);
      const saved = await save_all(page);
      assert.deepEqual([...saved.keys()].sort(), list.map((f) => output_name(f.name)).sort());
      for (const fixture of list) {
        assert.ok(saved.get(output_name(fixture.name)).equals(cli_output(fixture.path, 0)), fixture.name);
      }
      await page.done();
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
      await (await by_role(page, "button", name)).click();
      await assert.doesNotReject(page.waitForFunction((source) =>
        new RegExp(source).test(document.getElementById("notes").textContent), { timeout: 2000 }, words.source), name);
    }
    await (await by_role(page, "button", "sample.gif")).click();
    await page.waitForFunction(() => document.getElementById("view-name").textContent === "sample.gif");
    assert.equal(await page.evaluate(() => document.querySelectorAll("#notes li").length), 0, "sample.gif is fine");
    await page.done();
  });

  test("a file removed before it is read gets a one-line error and no link; the others go on", async () => {
    const page = await open_page();
    const kept = write_fixture("kept.gif", sample);
    const gone = write_fixture("gone.gif", sample);
    // The choice is held back until the file is gone, then let through.
    await page.evaluate(() => {
      window.test_held = new Promise((resolve) => {
        document.addEventListener("change", (event) => { event.stopImmediatePropagation(); resolve(); },
          { capture: true, once: true });
      });
    });
    await (await by_label(page, "GIF files")).uploadFile(kept, gone);
    await page.evaluate(() => window.test_held);
    rmSync(gone);
    await page.evaluate(() => document.getElementById("files").dispatchEvent(new Event("change", { bubbles: true })));
    await status_matches(page, /1 of 2 file\(s\) ready, 1 could not be read/);
    const rows = await page.evaluate(() => [...document.querySelectorAll("#list li")].map((li) => li.innerText));
    const gone_row = rows.find((row) => row.includes("gone.gif"));
    assert.match(gone_row, /gone\.gif: cannot be read \([^\n]+\)$/);
    assert.ok(!gone_row.includes("gone-transparent.gif"), gone_row);
    assert.ok((await offered(page, "kept-transparent.gif")).equals(cli_output(kept, 1)));
    await page.done();
  });

  test("files dropped anywhere on the page join the list", async () => {
    const page = await open_page();
    await choose(page, [write_fixture("chosen.gif", sample)]);
    await page.evaluate((bytes) => {
      const files = new DataTransfer();
      files.items.add(new File([new Uint8Array(bytes)], "dropped.gif", { type: "image/gif" }));
      const target = document.querySelector("footer");
      for (const type of ["dragenter", "dragover", "drop"]) {
        target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: files }));
      }
    }, Array.from(with_global));
    await status_matches(page, /1 of 1 file\(s\) ready/);
    assert.ok((await offered(page, "dropped-transparent.gif")).equals(cli_output(write_fixture("dropped.gif", with_global), 1)));
    assert.ok((await offered(page, "chosen-transparent.gif")).equals(cli_output(join(dir, "chosen.gif"), 1)));
    await page.done();
  });

  test("a swatch sets the colour index, and the saved file follows it", async () => {
    const page = await open_page();
    await choose(page, [write_fixture("sample.gif", sample)]);
    await set_index(page, 0);
    await (await by_role(page, "button", `1 ${red}`)).click();
    assert.equal(await index_value(page), "1");
    const blue = await by_role(page, "button", "2 #1e3cc8");
    await blue.click();
    assert.equal(await index_value(page), "2");
    assert.equal(await (await by_role(page, "button", "2 #1e3cc8")).evaluate((b) => b.getAttribute("aria-pressed")),
      "true");
    assert.ok((await save(page, "sample-transparent.gif")).equals(cli_output(join(dir, "sample.gif"), 2)));
    await page.done();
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
    }, Buffer.from(png).toString("base64"));
    await page.close();
    const at = (x, y) => {
      const i = 4 * (y * image.width + x);
      return "#" + image.data.slice(i, i + 3).map((v) => v.toString(16).padStart(2, "0")).join("");
    };
    return { ...image, at };
  }

  async function click_colour(picture, hex) {
    const shot = await pixels_of_png(await picture.screenshot());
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
    const page = await open_page({ offline: chromium });
    const twice = make_gif({ width: 4, height: 4, pixels: ring.map((p) => (p === 0 ? 3 : p)),
      global: [[255, 255, 255], [220, 30, 30], [30, 60, 200], [255, 255, 255]] });
    await choose(page, [write_fixture("sample.gif", sample), write_fixture("twice.gif", twice)]);
    await page.waitForSelector("#picture:not([hidden])");
    const picture = await page.$("#picture");
    await set_index(page, 0);
    await click_colour(picture, red);
    assert.equal(await index_value(page), "1");
    assert.ok((await save(page, "sample-transparent.gif")).equals(cli_output(join(dir, "sample.gif"), 1)));
    await click_colour(picture, "#1e3cc8");
    assert.equal(await index_value(page), "2");

    await (await by_role(page, "button", "twice.gif")).click();
    await by_role(page, "button", "3 #ffffff");
    await page.waitForSelector("#picture:not([hidden])");
    await click_colour(picture, "#ffffff");
    assert.equal(await index_value(page), "0");
    await status_matches(page, /stands at 3 too; the first is taken/);
    await page.done();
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
    const same = await by_label(page, "One index for every file");
    await same.click();
    assert.equal(await same.evaluate((e) => e.checked), false);
    await (await by_role(page, "button", "second.gif")).click();
    await set_index(page, 2);
    assert.ok((await save(page, "second-transparent.gif")).equals(cli_output(paths[1], 2)), "second.gif, its own");
    assert.ok((await save(page, "first-transparent.gif")).equals(cli_output(paths[0], 3)), "first.gif kept 3");
    await (await by_role(page, "button", "first.gif")).click();
    assert.equal(await index_value(page), "3");
    await page.done();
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

  const ready_after = (page) => page.evaluate(() => window.test_timing);

  test("a hundred small GIFs chosen at once are all ready in under 2 s", async () => {
    const page = await open_page();
    const paths = Array.from({ length: 100 }, (_, i) =>
      write_fixture(`many-${i}.gif`, make_gif({ width: 4, height: 4, pixels: ring, global: four_colours })));
    await start_timing(page, 100);
    await (await by_label(page, "GIF files")).uploadFile(...paths);
    const elapsed = await ready_after(page);
    console.log(`${browser_name}: 100 files ready in ${elapsed.toFixed(1)} ms`);
    assert.ok(elapsed < 2000, `${elapsed} ms`);
    assert.ok((await save(page, "many-99-transparent.gif")).equals(cli_output(paths[99], 1)));
    await page.done();
  });

  // The JavaScript heap with the memory of array buffers and of the
  // renderer's objects, as V8 counts them, and the module's memory. Firefox
  // offers no such count to a driver.
  async function memory_in_use(cdp, page) {
    const wasm = await page.evaluate(() => window.test_wasm_memory.buffer.byteLength);
    if (!cdp) return { heap: 0, wasm };
    const heap = await cdp.send("Runtime.getHeapUsage");
    return { heap: heap.usedSize + (heap.embedderHeapUsedSize || 0) + (heap.backingStorageSize || 0), wasm };
  }

  test("a 1 GiB file is ready in under 100 ms, with less than 16 MiB more memory, and saved as the tool writes it",
    async () => {
      const big = join(dir, "big.gif");
      writeFileSync(big, sample);
      truncateSync(big, 1024 * 1024 * 1024);
      const page = await open_page();
      const cdp = chromium ? await page.createCDPSession() : null;
      if (cdp) await cdp.send("HeapProfiler.collectGarbage");
      const before_memory = await memory_in_use(cdp, page);
      await start_timing(page, 1);
      await (await by_label(page, "GIF files")).uploadFile(big);
      const elapsed = await ready_after(page);
      const after_memory = await memory_in_use(cdp, page);
      const growth = after_memory.heap + after_memory.wasm - before_memory.heap - before_memory.wasm;
      console.log(`${browser_name}: 1 GiB ready in ${elapsed.toFixed(1)} ms; ` +
        (cdp ? `JavaScript heap and buffers ${before_memory.heap} -> ${after_memory.heap} bytes, ` : "") +
        `WebAssembly memory ${before_memory.wasm} -> ${after_memory.wasm} bytes`);
      assert.ok(elapsed < 100, `${elapsed} ms`);
      assert.ok(growth < 16 * 1024 * 1024, `grew by ${growth} bytes`);

      clear_downloads();
      await (await by_role(page, "link", "big-transparent.gif")).click();
      const saved = await downloaded("big-transparent.gif", 120000);
      const expected = join(dir, "big-cli.gif");
      assert.equal(spawnSync(program, [big, expected]).status, 0);
      assert.equal(statSync(saved).size, statSync(expected).size);
      assert.equal(await sha256_of_file(saved), await sha256_of_file(expected));
      await page.done();
      for (const path of [big, expected, saved]) rmSync(path, { force: true });
    });

  test("no request leaves the page, and the page forbids them", async () => {
    const page = await open_page();
    await choose(page, [write_fixture("sample.gif", sample)]);
    await (await by_role(page, "button", `1 ${red}`)).click();
    await save(page, "sample-transparent.gif");
    // What the page loaded, as the page itself lists it.
    const loaded = await page.evaluate(() => performance.getEntriesByType("resource").map((e) => e.name));
    assert.deepEqual(loaded.filter((url) => !url.startsWith("blob:")), []);
    const made = [...requests];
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
      !(!chromium && url.startsWith("data:font/")));
    assert.deepEqual(outside, [], "requests other than the page itself and its own blobs");
    if (chromium) assert.ok(made.includes(page_url));
  });

  test("keyboard alone: choose a file, set the index, save", async () => {
    const page = await open_page();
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
    const [chooser] = await Promise.all([page.waitForFileChooser({ timeout: 5000 }), page.keyboard.press(" ")]);
    await chooser.accept([path]);
    await status_matches(page, /file\(s\) ready/);
    await tab_to("index");
    await page.keyboard.press("ArrowUp");
    await tab_to("sample-transparent.gif");
    clear_downloads();
    await page.keyboard.press("Enter");
    assert.ok(readFileSync(await downloaded("sample-transparent.gif")).equals(cli_output(path, 2)));
    await page.done();
  });

  test("the checkerboard shows through the pixels of the chosen colour, and only there", async () => {
    const page = await open_page();
    await choose(page, [write_fixture("sample.gif", sample)]);
    await (await by_role(page, "button", `1 ${red}`)).click();
    await page.waitForSelector("#picture:not([hidden])");
    const result = await page.$("#result");
    await result.evaluate((img) => img.decode());
    const before_shot = await pixels_of_png(await (await page.$("#picture")).screenshot());
    const after_shot = await pixels_of_png(await result.screenshot());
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
}
