// The page for assistive technology, the keyboard and the eyes: axe-core
// finds no violation on the empty page, with one file, with five (a
// non-GIF among them), in dark mode and in forced colours; the focus ring
// stands apart from the chosen mark and contrasts with the page; colour
// stays the content where it is the content.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import puppeteer from "puppeteer-core";
import { make_gif } from "./gif_fixtures.mjs";
import { browsers, for_each_browser, four_colours, page_url, pause, sample, with_global } from "./harness.mjs";

const axe_source = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// Firefox takes its colour scheme and its high contrast from preferences
// set when it starts; Chromium emulates both in a page.
const firefox_prefs = {
  dark: { "layout.css.prefers-color-scheme.content-override": 0 },
  forced: { "browser.display.document_color_use": 2 },
};

// Contrast of two colours as the browser computes them, "rgb(r, g, b)".
function contrast(a, b) {
  const luminance = (text) => {
    const [r, g, b] = text.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (high + 0.05) / (low + 0.05);
}

for_each_browser("access", (h) => {
  const others = [];
  after(async () => { for (const b of others) await b.close(); });

  // A page in the theme asked for, or null where the browser cannot show it.
  async function themed_page(theme) {
    if (theme === "light") return h.open_page();
    if (h.chromium) {
      const page = await h.open_page();
      const cdp = await page.createCDPSession();
      const features = theme === "dark" ? [{ name: "prefers-color-scheme", value: "dark" }]
        : [{ name: "forced-colors", value: "active" }];
      await cdp.send("Emulation.setEmulatedMedia", { features });
      return page;
    }
    const browser = await puppeteer.launch({ ...browsers.firefox(), extraPrefsFirefox: firefox_prefs[theme] });
    others.push(browser);
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 900 });
    await page.goto(page_url);
    await page.waitForSelector("html[data-ready=true]", { timeout: 5000 });
    page.done = () => page.close();
    const media = theme === "dark" ? "(prefers-color-scheme: dark)" : "(forced-colors: active)";
    if (!(await page.evaluate((media) => matchMedia(media).matches, media))) {
      await page.done();
      return null;
    }
    return page;
  }

  async function violations(page) {
    await page.evaluate(axe_source);
    const found = await page.evaluate(async () => {
      const results = await window.axe.run(document, { resultTypes: ["violations"] });
      return results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
    });
    return found;
  }

  const five = () => [
    h.write_fixture("sample.gif", sample),
    h.write_fixture("ring.gif", with_global),
    h.write_fixture("notes.gif", Buffer.from("Only text, no picture.\n")),
    h.write_fixture("cut.gif", with_global.subarray(0, 20)),
    h.write_fixture("another.gif", sample),
  ];

  const shown = (page) => page.waitForFunction(() => !document.getElementById("drawing").hidden &&
    /transparent/.test(document.getElementById("result").getAttribute("aria-label") || ""), { timeout: 10000 });

  test("axe-core finds no violation on the empty page, with one file, and with five files, a non-GIF among them",
    async () => {
      const page = await h.open_page();
      assert.deepEqual(await violations(page), [], "the empty page");
      await h.choose(page, [h.write_fixture("sample.gif", sample)]);
      await shown(page);
      assert.deepEqual(await violations(page), [], "one file");
      await h.choose(page, five().slice(1));
      await h.status_matches(page, /not a GIF/);
      assert.deepEqual(await violations(page), [], "five files");
      await page.done();
    });

  test("axe-core finds no violation on the cold page after \"Try the sample\", with an invalid index, with a file " +
    "changed since it was chosen, and with 1000 files", async () => {
    const page = await h.open_page();
    assert.deepEqual(await violations(page), [], "the cold page");
    await (await h.by_role(page, "button", "Try the sample")).click();
    await shown(page);
    assert.deepEqual(await violations(page), [], "the sample, before any choice");
    await h.type_index(page, "300");
    await page.waitForSelector("#index[aria-invalid=true]");
    assert.deepEqual(await violations(page), [], "an invalid index");
    // A file rewritten after it was chosen, found so when its link is
    // pointed at, which makes its copy.
    const path = h.write_fixture("changing.gif", sample);
    await h.choose(page, [path]);
    writeFileSync(path, Buffer.concat([sample, Buffer.from([0x3b])]));
    const link = await page.$("#list a[download='changing-transparent.gif']");
    await link.evaluate((a) => a.scrollIntoView({ block: "center" }));
    await link.hover();
    await h.status_matches(page, /1 changed since chosen/);
    assert.deepEqual(await violations(page), [], "a changed file");
    await h.clear(page);
    await h.drop(page, Array.from({ length: 1000 }, (_, i) => [`file-${i}.gif`, sample]));
    await h.status_matches(page, /^1000 ready\.$/, 30000);
    assert.deepEqual(await violations(page), [], "1000 files");
    await page.done();
  });

  test("the line of keys is left out where the pointer is a finger, and kept where it is a mouse", async (t) => {
    const mouse = await h.open_page({ width: 390 });
    assert.equal(await mouse.evaluate(() => document.getElementById("keys").checkVisibility({ checkOpacity: true }) ||
      getComputedStyle(document.getElementById("keys")).display !== "none"), true);
    await mouse.done();
    const page = await h.open_page({ width: 390 });
    await page.setViewport({ width: 390, height: 844, hasTouch: true, isMobile: h.chromium });
    if (!(await page.evaluate(() => matchMedia("(pointer: coarse)").matches))) {
      await page.done();
      return t.skip(`${h.browser_name}'s driver cannot make its pointer coarse`);
    }
    await (await h.by_role(page, "button", "Try the sample")).click();
    await shown(page);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("keys")).display), "none");
    assert.deepEqual(await violations(page), [], "a phone");
    await page.done();
  });

  for (const theme of ["dark", "forced"]) {
    test(`axe-core finds no violation in ${theme === "dark" ? "dark mode" : "forced colours"}, and the focus ring ` +
      "stands apart from the chosen mark with 3:1 against the page", async (t) => {
      const page = await themed_page(theme);
      if (!page) return t.skip(`${h.browser_name} cannot be put in ${theme} colours by a driver`);
      await (await page.$("#files")).uploadFile(...five());
      await shown(page);
      assert.deepEqual(await violations(page), [], theme);

      // A swatch focused, and the chosen one, by the keys.
      await page.focus("#table .swatch[tabindex='0']");
      const look = () => page.evaluate(() => {
        const style = getComputedStyle(document.activeElement);
        return { outline: style.outlineStyle, colour: style.outlineColor, offset: style.outlineOffset,
          mark: getComputedStyle(document.activeElement, "::after").content,
          pressed: document.activeElement.getAttribute("aria-pressed"),
          page: getComputedStyle(document.documentElement).backgroundColor };
      });
      const chosen_focused = await look();
      assert.equal(chosen_focused.pressed, "true");
      assert.match(chosen_focused.mark, /✓/, "the chosen mark is a check");
      await page.keyboard.press("ArrowRight");
      const other_focused = await look();
      assert.equal(other_focused.pressed, "false");
      assert.doesNotMatch(other_focused.mark, /✓/);
      assert.notEqual(other_focused.outline, "none", "a ring for the focus");
      assert.notEqual(other_focused.offset, "0px", "set off from the swatch");
      assert.ok(contrast(other_focused.colour, other_focused.page) >= 3,
        `${other_focused.colour} on ${other_focused.page}`);
      const chosen = await page.evaluate(() => getComputedStyle(document.querySelector(".swatch[aria-pressed=true]"))
        .outlineStyle);
      assert.equal(chosen, "none", "no ring on the chosen swatch without the focus");

      // The picture's board and the swatches keep their colours.
      const kept = await page.evaluate(() => ({
        board: getComputedStyle(document.querySelector("#original-view .stage")).backgroundImage,
        swatch: getComputedStyle(document.querySelector(".swatch[data-index='1']")).backgroundColor,
      }));
      assert.match(kept.board, /conic-gradient/);
      assert.equal(kept.swatch, "rgb(220, 30, 30)");

      // The picture's edge shows whatever its own: a black frame, the
      // sample's, on the dark page, a white one on the light.
      const edge = await page.evaluate(() => {
        const stage = getComputedStyle(document.querySelector("#original-view .stage"));
        return { style: stage.outlineStyle, colour: stage.outlineColor, width: stage.outlineWidth,
          page: getComputedStyle(document.documentElement).backgroundColor };
      });
      assert.equal(edge.style, "solid");
      assert.notEqual(edge.width, "0px");
      for (const against of [edge.page, "rgb(0, 0, 0)", "rgb(255, 255, 255)"]) {
        if (theme === "dark" || against !== "rgb(255, 255, 255)") {
          assert.ok(contrast(edge.colour, against) >= 3, `${edge.colour} against ${against}`);
        }
      }
      await page.done();
    });
  }

  // 40 × 30 pixels of the four colours in stripes: larger than its view
  // once zoomed.
  const stripes = () => h.write_fixture("stripes.gif", make_gif({ width: 40, height: 30,
    pixels: Array.from({ length: 1200 }, (_, i) => (i % 40 >> 2) % 4), global: four_colours }));

  for (const theme of ["light", "dark", "forced"]) {
    test(`axe-core finds no violation with a picture zoomed larger than its view, in ${theme} colours; the ` +
      "result's view takes the focus, and the keys scroll it with the original", async (t) => {
      const page = await themed_page(theme);
      if (!page) return t.skip(`${h.browser_name} cannot be put in ${theme} colours by a driver`);
      await (await page.$("#files")).uploadFile(stripes());
      await shown(page);
      for (let i = 0; i < 4; ++i) await page.click("#zoom-in");
      const larger = await page.evaluate(() => ["original-view", "result-view"].map((id) => {
        const view = document.getElementById(id);
        return view.scrollWidth > view.clientWidth && view.scrollHeight > view.clientHeight;
      }));
      assert.deepEqual(larger, [true, true], "both larger than their views");
      assert.deepEqual(await violations(page), [], theme);

      await page.focus("#result-view");
      for (let i = 0; i < 5; ++i) await page.keyboard.press("ArrowDown");
      const scrolled = async () => {
        for (let last = null; ;) {
          await pause(100);
          const now = await page.evaluate(() => ["original-view", "result-view"]
            .map((id) => document.getElementById(id).scrollTop).join(" "));
          if (now === last) return now.split(" ").map(Number);
          last = now;
        }
      };
      const [original, result] = await scrolled();
      assert.ok(result > 0, "the keys scroll the result");
      assert.equal(original, result, "the original follows");
      await page.done();
    });
  }
});
