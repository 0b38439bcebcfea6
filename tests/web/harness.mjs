// What the page's tests share: the browsers, a fresh page, and the ways a
// person reaches the page's controls (labels, roles, keys), with the
// command-line tool's own output to compare every saved file with.
//
//   SHEERDOT_PAGE       the page (default build-web/sheerdot.html)
//   SHEERDOT_PROGRAM    the command-line tool (default build-web/sheerdot)
//   SHEERDOT_BROWSERS   which of "chromium firefox" to drive (default both;
//                       a browser not installed is reported and left out)
//   SHEERDOT_FAILING_FS the tests' FUSE file system (default
//                       build/tests/failing_fs), for reads that stall
import { describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { createReadStream, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { delimiter, dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import puppeteer from "puppeteer-core";
import { make_gif } from "./gif_fixtures.mjs";

export const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const page_file = resolve(process.env.SHEERDOT_PAGE || join(root, "build-web/sheerdot.html"));
export const page_url = pathToFileURL(page_file).href;
export const program = resolve(process.env.SHEERDOT_PROGRAM || join(root, "build-web/sheerdot"));
export const failing_fs = resolve(process.env.SHEERDOT_FAILING_FS || join(root, "build/tests/failing_fs"));
// On the disk of the build tree, not in memory: the big file and its copies
// are 1 GiB each.
const work = join(dirname(page_file), "web-tests");

export const red = "#dc1e1e";
export const sample = readFileSync(join(root, "examples/sample.gif"));
export const four_colours = [[255, 255, 255], [220, 30, 30], [30, 60, 200], [0, 0, 0]];
export const ring = Array.from({ length: 16 }, (_, i) =>
  (i === 5 || i === 6 || i === 9 || i === 10 ? 1 : i % 4 === 0 ? 2 : 0));
export const with_global = make_gif({ width: 4, height: 4, pixels: ring, global: four_colours });

export const hex = ([r, g, b]) => "#" + [r, g, b].map((v) => v.toString(16).padStart(2, "0")).join("");

export function output_name(name) { return name.replace(/\.gif$/i, "") + "-transparent.gif"; }

export function sha256_of_file(path) {
  return new Promise((done, failed) => {
    const hash = createHash("sha256");
    createReadStream(path).on("data", (d) => hash.update(d)).on("end", () => done(hash.digest("hex")))
      .on("error", failed);
  });
}

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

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
export const browsers = {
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

// One suite per browser, each with its own browser and folder; `define`
// gets the helpers below, bound to that browser.
export function for_each_browser(suite, define) {
  for (const name of wanted) {
    const options = browsers[name] && browsers[name]();
    describe(`${name}: ${suite}`, { skip: options ? false : `${name} is not installed` }, () => {
      const h = helpers(name, options, suite.replace(/[^a-z0-9]+/gi, "-"));
      define(h);
    });
  }
}

function helpers(browser_name, launch_options, suite_dir) {
  const h = { browser_name, chromium: browser_name === "chromium" };
  const dir = join(work, browser_name, suite_dir);
  const downloads = join(dir, "downloads");
  h.dir = dir;
  h.downloads = downloads;
  // Every request any page makes, for the test that none goes out.
  h.requests = [];

  before(async () => {
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(downloads, { recursive: true });
    h.browser = await puppeteer.launch(launch_options);
  });

  after(async () => {
    if (h.browser) await h.browser.close();
    rmSync(dir, { recursive: true, force: true });
  });

  // A fresh page in a context of its own, with the WebAssembly memory and
  // the blobs behind the links within reach of the test. With `folder`, the
  // folder chooser, which no driver can answer, hands over a folder that
  // keeps what is written to it, whole files only, in window.test_folder,
  // refuses a name it does not hold unless asked to create it, and moves a
  // file onto another name, replacing what is there, as Chromium does;
  // with `folder_moves: false` it cannot move, as browsers before that.
  // While window.test_folder_hold is a promise, a write ends only once it
  // is settled, the name written then in window.test_folder_held; the
  // bytes written so far, into any file, are in window.test_folder_written. `folder: false` takes the chooser away where the browser
  // has one.
  h.open_page = async ({ width = 1280, height = 900, folder = null, folder_moves = true, offline = false } = {}) => {
    const context = await h.browser.createBrowserContext({
      downloadBehavior: { policy: "allow", downloadPath: downloads } });
    const page = await context.newPage();
    if (offline) await page.setOfflineMode(true);
    await page.setViewport({ width, height, deviceScaleFactor: 1 });
    if (folder === true) {
      await page.evaluateOnNewDocument((folder_moves) => {
        window.test_folder = {};
        window.test_folder_hold = null;
        window.test_folder_written = 0;
        const missing = () => new DOMException("A requested file or directory could not be found.", "NotFoundError");
        window.showDirectoryPicker = async () => ({
          name: "the test folder",
          async getFileHandle(name, { create = false } = {}) {
            if (!(name in window.test_folder)) {
              if (!create) throw missing();
              window.test_folder[name] = new Blob([]);
            }
            const handle = {
              async createWritable() {
                const chunks = [];
                return new WritableStream({
                  write(chunk) {
                    chunks.push(chunk);
                    window.test_folder_written += chunk.byteLength;
                  },
                  async close() {
                    if (window.test_folder_hold) {
                      window.test_folder_held = name;
                      await window.test_folder_hold;
                    }
                    if (name in window.test_folder) window.test_folder[name] = new Blob(chunks);
                  },
                });
              },
            };
            if (folder_moves) {
              handle.move = async (new_name) => {
                if (!(name in window.test_folder)) throw missing();
                const blob = window.test_folder[name];
                delete window.test_folder[name];
                window.test_folder[new_name] = blob;
                name = new_name;
              };
            }
            return handle;
          },
          async removeEntry(name) {
            if (!(name in window.test_folder)) throw missing();
            delete window.test_folder[name];
          },
        });
      }, folder_moves);
    } else if (folder === false) {
      await page.evaluateOnNewDocument(() => { delete window.showDirectoryPicker; });
    }
    await page.evaluateOnNewDocument(() => {
      const instantiate = WebAssembly.instantiate;
      WebAssembly.instantiate = async function (...args) {
        const made = await instantiate.apply(this, args);
        window.test_wasm_memory = (made.instance || made).exports.memory;
        return made;
      };
      const blobs = new Map();
      const create = URL.createObjectURL, revoke = URL.revokeObjectURL;
      URL.createObjectURL = function (blob) {
        const url = create.call(URL, blob);
        blobs.set(url, blob);
        return url;
      };
      URL.revokeObjectURL = function (url) {
        blobs.delete(url);
        return revoke.call(URL, url);
      };
      window.test_blob_of = (url) => blobs.get(url);
      window.test_live_urls = () => blobs.size;
    });
    page.on("request", (request) => h.requests.push(request.url()));
    const problems = [];
    page.on("pageerror", (error) => problems.push(error.message));
    page.on("console", (message) => { if (message.type() === "error") problems.push(message.text()); });
    page.problems = problems;
    await page.goto(page_url);
    await page.waitForSelector("html[data-ready=true]", { timeout: 5000 });
    page.done = () => context.close();
    return page;
  };

  h.by_role = (page, role, name) => page.waitForSelector(`::-p-aria([name="${name}"][role="${role}"])`,
    { timeout: 5000 });

  // The control a label names, as a screen reader finds it.
  h.by_label = async (page, text) => {
    const handle = await page.evaluateHandle((text) => {
      const label = [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === text);
      return label ? label.control : null;
    }, text);
    const element = handle.asElement();
    assert.ok(element, `no control labelled "${text}"`);
    return element;
  };

  h.status = (page) => page.evaluate(() => document.querySelector("[role=status]").textContent);

  h.status_matches = async (page, pattern, timeout = 10000) => {
    try {
      await page.waitForFunction((source) =>
        new RegExp(source).test(document.querySelector("[role=status]").textContent), { timeout }, pattern.source);
    } catch (error) {
      assert.fail(`the status never matched ${pattern}: "${await h.status(page)}" (${error.message})`);
    }
  };

  // Until every file listed has been read.
  h.all_read = (page, timeout = 10000) => page.waitForFunction(() => {
    const status = document.querySelector("[role=status]").textContent;
    return status !== "" && !/being read/.test(status);
  }, { timeout });

  h.write_fixture = (name, bytes) => {
    const path = join(dir, name);
    writeFileSync(path, bytes);
    return path;
  };

  h.cli_output = (input, index) => {
    const output = join(dir, "cli-output.gif");
    rmSync(output, { force: true });
    const run = spawnSync(program, [input, output, String(index)], { encoding: "utf8" });
    assert.equal(run.status, 0, `${program} ${input}: ${run.stderr}`);
    return readFileSync(output);
  };

  h.choose = async (page, paths) => {
    await (await h.by_label(page, "Drop GIFs here, or choose…")).uploadFile(...paths);
    await h.all_read(page);
  };

  // Files made in the page itself, [name, bytes, time] each: without a
  // time, each file gets one of its own, as files from two folders have.
  const files_in_page = (files) => files.map(([name, bytes, time], i) =>
    [name, Array.from(bytes), time === undefined ? Date.now() - 1000 * (i + 1) : time]);

  // Files handed to the page as a person drops them on it, or pastes them
  // with Ctrl+V once copied in a file manager: no driver can fill the
  // system's clipboard with files, so the paste event carries them, onto
  // the element that has the focus.
  const hand_over = (page, how, files) => page.evaluate((how, files) => {
    const data = new DataTransfer();
    for (const [name, bytes, lastModified] of files) {
      data.items.add(new File([new Uint8Array(bytes)], name, { type: "image/gif", lastModified }));
    }
    if (how === "paste") {
      (document.activeElement || document.body).dispatchEvent(new ClipboardEvent("paste",
        { bubbles: true, cancelable: true, clipboardData: data }));
      return;
    }
    const target = document.querySelector("footer");
    for (const type of ["dragenter", "dragover", "drop"]) {
      target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
    }
  }, how, files_in_page(files));
  h.drop = (page, files) => hand_over(page, "drop", files);
  h.paste = (page, files) => hand_over(page, "paste", files);

  // "Clear", as a person empties the list.
  h.clear = async (page) => {
    await (await h.by_role(page, "button", "Clear")).click();
    await page.waitForFunction(() => document.querySelectorAll("#list li").length === 0, { timeout: 5000 });
  };

  // A file's name in the list, the button a person sees and clicks once
  // scrolled to, found by its text: Firefox is slow, seconds under load,
  // to tell assistive technology of a row that comes into sight, whose
  // layout the list skipped off the screen.
  h.name_button = async (page, name) => {
    const handle = await page.evaluateHandle((name) => {
      const button = [...document.querySelectorAll("#list button.name")].find((b) => b.textContent === name);
      if (!button) return null;
      button.scrollIntoView({ block: "center" });
      return button;
    }, name);
    const button = handle.asElement();
    assert.ok(button, `no file named ${name} in the list`);
    return button;
  };

  // A swatch of the colour table, by its name.
  h.swatch = (page, index, hex, used = true) => h.by_role(page, "button", `${index} ${hex}${used ? ", used" : ""}`);

  // Until the result beside the original is the copy with `index`.
  h.result_drawn = (page, index) => page.waitForFunction((index) =>
    (document.getElementById("result").getAttribute("aria-label") || "").endsWith(`index ${index} transparent`),
  { timeout: 10000 }, index);

  // Typed into "Colour to make transparent" and taken with Enter.
  h.type_index = async (page, text, key = "Enter") => {
    const input = await h.by_label(page, "Colour to make transparent");
    // Below the list, whose rows take their own heights as they come into
    // sight: the field is still once they have.
    await input.evaluate((e) => e.scrollIntoView({ block: "center" }));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await input.click({ count: 3 });
    await page.keyboard.down("Control");
    await page.keyboard.press("a");
    await page.keyboard.up("Control");
    await page.keyboard.press("Backspace");
    if (text !== "") await page.keyboard.type(String(text));
    if (key) await page.keyboard.press(key);
    return input;
  };

  h.set_index = async (page, index) => {
    const input = await h.type_index(page, index);
    assert.equal(await input.evaluate((e) => e.value), String(index));
    assert.equal(await input.evaluate((e) => e.getAttribute("aria-invalid")), null);
  };

  // What has the focus, by its id, its name or its text.
  h.focused = (page) => page.evaluate(() => {
    const e = document.activeElement;
    return e.id || e.getAttribute("aria-label") || e.textContent;
  });

  h.index_value = async (page) => (await h.by_label(page, "Colour to make transparent")).evaluate((e) => e.value);

  // The text of a file's row, found by its name, a line for each part
  // shown; the row may be off the screen.
  h.row_text = (page, name) => page.evaluate((name) => {
    const row = [...document.querySelectorAll("#list li")].find((li) => li.querySelector(".name").textContent === name);
    return row ? [...row.children].filter((e) => !e.hidden).map((e) => e.textContent).join("\n") : null;
  }, name);

  // A file's link, scrolled to and pointed at, as a person reaches it, so
  // that it holds its URL.
  h.link = async (page, link_name) => {
    const link = await page.waitForSelector(`#list a[download="${link_name.replace(/["\\]/g, "\\$&")}"]:not([hidden])`,
      { timeout: 5000 });
    await link.evaluate((a) => a.scrollIntoView({ block: "center" }));
    await page.mouse.move(0, 0);
    await link.hover();
    await page.waitForFunction((a) => a.href !== "", { timeout: 5000 }, link);
    return link;
  };

  // One of several downloads, once none of them is partial any more: the
  // browsers write under another name first and rename at the end.
  h.downloaded_all = async (name, expected, timeout = 30000) => {
    const path = join(downloads, name);
    for (const start = Date.now(); Date.now() - start < timeout;) {
      const partial = readdirSync(downloads).some((f) => !expected.has(f));
      if (existsSync(path) && !partial) return path;
      await pause(50);
    }
    assert.fail(`${name} was not downloaded within ${timeout} ms; found ${readdirSync(downloads).join(", ")}`);
  };

  // The file a download wrote, once whole.
  h.downloaded = (name, timeout) => h.downloaded_all(name, new Set([name]), timeout);

  h.clear_downloads = () => {
    for (const f of readdirSync(downloads)) rmSync(join(downloads, f), { force: true });
  };

  h.downloads_now = () => readdirSync(downloads);

  h.save = async (page, link_name) => {
    h.clear_downloads();
    await (await h.link(page, link_name)).click();
    return readFileSync(await h.downloaded(link_name));
  };

  // The bytes of the blob a link offers, as the browser would save them.
  h.offered = async (page, link_name) => {
    const link = await h.link(page, link_name);
    assert.equal(await link.evaluate((a) => a.download), link_name);
    const bytes = await link.evaluate(async (a) =>
      Array.from(new Uint8Array(await window.test_blob_of(a.href).arrayBuffer())));
    return Buffer.from(bytes);
  };

  // Every file through "Save all to a folder…" at once, by name; `before`
  // is what the folder holds already.
  h.save_all = async (page, before = {}) => {
    await page.evaluate((before) => {
      window.test_folder = {};
      for (const [name, text] of Object.entries(before)) window.test_folder[name] = new Blob([text]);
    }, before);
    await (await h.by_role(page, "button", "Save all to a folder…")).click();
    await h.status_matches(page, /file\(s\) saved to the test folder/);
    const saved = await page.evaluate(async () => {
      const files = {};
      for (const [name, blob] of Object.entries(window.test_folder)) {
        files[name] = Array.from(new Uint8Array(await blob.arrayBuffer()));
      }
      return files;
    });
    return new Map(Object.entries(saved).map(([name, bytes]) => [name, Buffer.from(bytes)]));
  };

  // The RGBA pixels of a PNG, decoded by the browser in a page of its own.
  h.pixels_of_png = async (png) => {
    const page = await h.browser.newPage();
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
      return hex(image.data.slice(i, i + 3));
    };
    return { ...image, at };
  };

  // The pixels of one of the page's canvases as the page holds them, and
  // the colour of one as #rrggbb with its alpha.
  h.canvas_pixels = (page, id) => page.evaluate((id) => {
    const canvas = document.getElementById(id);
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    return { width: canvas.width, height: canvas.height, data: Array.from(data) };
  }, id);

  return h;
}
