// Picking the colour in a real picture: zoom and pan, the readout of the
// pixel under the pointer or the keys, the pixels that turn transparent,
// the backdrop, the choice by colour, the table by the keys, animations
// and a file's own control extension. What the pictures show is read from
// the browser: its screenshots and the canvases it drew.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { control_extension, delay_extension, make_gif } from "./gif_fixtures.mjs";
import { for_each_browser, four_colours, hex, pause, red, ring, with_global } from "./harness.mjs";

// A photo-like picture of 240 × 160 with a table of 256 colours, of which
// it uses the first 37, in squares of 8 × 8.
const photo_colours = Array.from({ length: 256 }, (_, i) => [i, (i * 7) % 256, 255 - i]);
const photo_pixels = Array.from({ length: 240 * 160 }, (_, i) => {
  const x = i % 240, y = Math.floor(i / 240);
  return (Math.floor(x / 8) + 3 * Math.floor(y / 8)) % 37;
});
const photo = make_gif({ width: 240, height: 160, pixels: photo_pixels, global: photo_colours });

// A picture of 4000 × 3000: a red first image of 16 × 16 in the bottom
// right corner of a screen that large, which the browsers draw whole.
const large = make_gif({ width: 16, height: 16, pixels: Array(256).fill(1), global: four_colours });
large.writeUInt16LE(4000, 6);
large.writeUInt16LE(3000, 8);
large.writeUInt16LE(4000 - 16, 13 + 12 + 1);
large.writeUInt16LE(3000 - 16, 13 + 12 + 3);

// PNG's CRC-32 of a chunk's type and data, here as zlib's own crc32 came
// only with Node 20.15 and the tests run on Node 18.
function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; ++bit) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}

// A PNG of width × height pixels of grey, as `rows` give them, each row
// with its filter byte; with no rows, a few bytes of zeros, which declare
// the size all the same.
function png(width, height, rows = [0, 0, 0, 0]) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const length = Buffer.alloc(4), sum = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    sum.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.from(rows))), chunk("IEND", Buffer.alloc(0))]);
}

for_each_browser("picking", (h) => {
  const { by_label, by_role, choose, focused, write_fixture } = h;

  const zoom_level = (page) => page.evaluate(() => document.getElementById("zoom-level").textContent);
  const readout = (page) => page.evaluate(() => document.getElementById("readout").textContent);

  async function tab_to(page, id) {
    for (let i = 0; i < 60; ++i) {
      await page.keyboard.press("Tab");
      if ((await page.evaluate(() => document.activeElement.id)) === id) return;
    }
    assert.fail(`Tab never reached #${id}`);
  }

  // The CSS pixels of the original's canvas, and where the view is panned.
  const geometry = (page) => page.evaluate(() => {
    const box = document.getElementById("picture").getBoundingClientRect();
    const [a, b] = ["original-view", "result-view"].map((id) => document.getElementById(id));
    return { width: box.width, height: box.height, scroll: [a.scrollLeft, a.scrollTop],
      result_scroll: [b.scrollLeft, b.scrollTop], wide: a.scrollWidth > a.clientWidth };
  });

  test("a 240 × 160 picture gets at least one screen pixel a pixel, crisp, and zooms to 32× by buttons, keys and " +
    "Ctrl+wheel, the two sides zoomed and panned together", async () => {
    const path = write_fixture("photo.gif", photo);
    // On a phone: no longer 169 px wide, but 1× and panned.
    const phone = await h.open_page({ width: 390, height: 844 });
    await choose(phone, [path]);
    await phone.waitForSelector("#picture", { visible: true });
    assert.equal(await zoom_level(phone), "1×");
    const small = await geometry(phone);
    assert.deepEqual([small.width, small.height], [240, 160]);
    await phone.done();

    const page = await h.open_page();
    await choose(page, [path]);
    await page.waitForSelector("#picture", { visible: true });
    assert.equal(await zoom_level(page), "2×", "the largest whole zoom that fits");
    await tab_to(page, "picture");
    const levels = [];
    for (let i = 0; i < 9; ++i) {
      await page.keyboard.press("+");
      levels.push(await zoom_level(page));
    }
    assert.deepEqual(levels, ["3×", "4×", "6×", "8×", "12×", "16×", "24×", "32×", "32×"]);
    assert.deepEqual([(await geometry(page)).width, (await geometry(page)).height], [240 * 32, 160 * 32]);
    await page.keyboard.press("-");
    assert.equal(await zoom_level(page), "24×");
    await page.keyboard.press("0");
    assert.equal(await zoom_level(page), "2×", "0 fits");
    await (await by_role(page, "button", "Zoom in")).click();
    await (await by_role(page, "button", "Zoom in")).click();
    assert.equal(await zoom_level(page), "4×");
    await (await by_role(page, "button", "Zoom out")).click();
    assert.equal(await zoom_level(page), "3×");
    assert.equal(await focused(page), "zoom-out", "the button keeps the focus");

    // Ctrl and the wheel zoom about the pointer: the pixel under it stays.
    await (await by_role(page, "button", "Fit")).click();
    await (await by_role(page, "button", "Zoom in")).click();
    await page.evaluate(() => document.getElementById("original-view").scrollIntoView({ block: "center" }));
    const box = await (await page.$("#original-view")).boundingBox();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.4);
    const under = await readout(page);
    await page.keyboard.down("Control");
    await page.mouse.wheel({ deltaY: -100 });
    await page.keyboard.up("Control");
    await page.waitForFunction(() => document.getElementById("zoom-level").textContent === "4×");
    await page.mouse.move(box.x + box.width * 0.6 + 1, box.y + box.height * 0.4);
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.4);
    // Within the rounding of the scrolled view to whole screen pixels.
    const [x0, y0] = under.match(/\d+/g).map(Number), [x1, y1] = (await readout(page)).match(/\d+/g).map(Number);
    assert.ok(Math.abs(x1 - x0) <= 1 && Math.abs(y1 - y0) <= 1, `${under} against ${await readout(page)}`);

    // Panned: the result follows the original.
    await page.keyboard.press("+");
    await page.keyboard.press("+");
    const wide = await geometry(page);
    assert.ok(wide.wide, "larger than its view");
    // Each wheel scrolls smoothly, over some frames: until the views rest.
    const settled = async () => {
      let last = null;
      for (let i = 0; i < 100; ++i) {
        const now = JSON.stringify(await geometry(page));
        if (now === last) return JSON.parse(now);
        last = now;
        await pause(100);
      }
      assert.fail("the views never came to rest");
    };
    await page.mouse.wheel({ deltaY: 200 });
    const panned = await settled();
    assert.ok(panned.scroll[1] > 0);
    assert.deepEqual(panned.result_scroll, panned.scroll);
    // And the other way, from the result.
    const result_box = await (await page.$("#result-view")).boundingBox();
    await page.mouse.move(result_box.x + 50, result_box.y + 50);
    await page.mouse.wheel({ deltaY: -100 });
    const back = await settled();
    assert.ok(back.scroll[1] < panned.scroll[1], `${back.scroll} after ${panned.scroll}`);
    assert.deepEqual(back.scroll, back.result_scroll);

    // Crisp: at 8×, every square of 8 × 8 screen pixels is one colour, the
    // pixel's own.
    await page.keyboard.press("0");
    for (let i = 0; i < 4; ++i) await page.keyboard.press("+");
    assert.equal(await zoom_level(page), "8×");
    await page.evaluate(() => {
      for (const id of ["original-view", "result-view"]) document.getElementById(id).scrollTo(0, 0);
    });
    await settled();
    const shot = await h.pixels_of_png(await (await page.$("#original-view")).screenshot());
    for (const [px, py] of [[0, 0], [9, 3], [20, 12], [33, 17]]) {
      const colours = new Set();
      for (let dy = 0; dy < 8; ++dy) {
        for (let dx = 0; dx < 8; ++dx) colours.add(shot.at(1 + px * 8 + dx, 1 + py * 8 + dy));
      }
      assert.deepEqual([...colours], [hex(photo_colours[photo_pixels[py * 240 + px]])], `pixel ${px}, ${py}`);
    }
    assert.deepEqual(page.problems, []);
    await page.done();
  });

  test("the readout names the pixel under the pointer and under the keys, and a click or Enter takes it", async () => {
    const page = await h.open_page();
    await choose(page, [write_fixture("ring.gif", with_global)]);
    await page.waitForSelector("#picture", { visible: true });
    await h.set_index(page, 3);
    await tab_to(page, "picture");
    // The ring: index 2 down the left, index 1 in the middle, 0 elsewhere.
    assert.equal(await readout(page), "x 0, y 0: index 2, #1e3cc8");
    await page.keyboard.press("ArrowRight");
    assert.equal(await readout(page), "x 1, y 0: index 0, #ffffff");
    await page.keyboard.press("ArrowDown");
    assert.equal(await readout(page), `x 1, y 1: index 1, ${red}`);
    await page.keyboard.press("Enter");
    assert.equal(await h.index_value(page), "1");
    assert.equal(await focused(page), "picture", "the focus stays on the picture");
    await h.result_drawn(page, 1);
    assert.equal(await readout(page), `x 1, y 1: index 1, ${red}; turns transparent`);
    await page.keyboard.down("Shift");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.up("Shift");
    assert.equal(await readout(page), "x 3, y 1: index 0, #ffffff", "10 pixels, kept within the picture");

    // The pointer, then a click.
    const box = await (await page.$("#picture")).boundingBox();
    const at = (x, y) => [box.x + (x + 0.5) * (box.width / 4), box.y + (y + 0.5) * (box.height / 4)];
    await page.mouse.move(...at(0, 3));
    assert.equal(await readout(page), "x 0, y 3: index 2, #1e3cc8");
    await page.mouse.click(...at(0, 3));
    assert.equal(await h.index_value(page), "2");
    await page.done();
  });

  // Where the canvas of the marks is painted.
  const marked = (pixels) => pixels.data.flatMap((v, i) => (i % 4 === 3 && v !== 0 ? [(i - 3) / 4] : []));

  test("\"Show the pixels of this index\" marks those the browser draws transparent in the copy, and they are counted",
    async () => {
      const page = await h.open_page();
      // White stands twice: at 0, which no pixel has, and at 3.
      const twice = make_gif({ width: 4, height: 4, pixels: ring.map((p) => (p === 0 ? 3 : p)),
        global: [[255, 255, 255], [220, 30, 30], [30, 60, 200], [255, 255, 255]] });
      await choose(page, [write_fixture("ring.gif", with_global), write_fixture("twice.gif", twice)]);
      await page.waitForSelector("#picture", { visible: true });
      await h.result_drawn(page, 1);
      const turning = () => page.evaluate(() => document.getElementById("turning").textContent);
      assert.equal(await turning(), "4 of 16 pixels turn transparent with index 1.");
      const show = await by_label(page, "Show the pixels of this index");
      await show.click();
      await page.waitForSelector("#marks", { visible: true });
      assert.deepEqual(marked(await h.canvas_pixels(page, "marks")), [5, 6, 9, 10]);
      await h.set_index(page, 2);
      await h.result_drawn(page, 2);
      assert.deepEqual(marked(await h.canvas_pixels(page, "marks")), [0, 4, 8, 12]);
      // Marked on the screen too, where the original is red no longer.
      await h.set_index(page, 1);
      await h.result_drawn(page, 1);
      const shot = await h.pixels_of_png(await (await page.$("#picture")).screenshot());
      const middle = shot.at(Math.floor(shot.width * 0.4), Math.floor(shot.height * 0.4));
      assert.ok(middle === "#ff00ff" || middle === "#000000" || middle !== red, `marked: ${middle}`);

      // Index 0 is white too, but no pixel has it: the browser says so.
      await (await by_role(page, "button", "twice.gif")).click();
      await h.set_index(page, 0);
      await h.result_drawn(page, 0);
      assert.equal(await turning(), "No pixel turns transparent with index 0: no pixel of the first image has it.");
      assert.deepEqual(marked(await h.canvas_pixels(page, "marks")), []);
      await h.set_index(page, 3);
      await h.result_drawn(page, 3);
      assert.equal(await turning(), "8 of 16 pixels turn transparent with index 3.");
      await page.done();
    });

  test("the backdrop behind the result: checkerboard, black, white or a colour of one's own", async () => {
    const page = await h.open_page();
    await choose(page, [write_fixture("ring.gif", with_global)]);
    await h.result_drawn(page, 1);
    const middle_of_result = async () => {
      const shot = await h.pixels_of_png(await (await page.$("#result")).screenshot());
      return shot.at(Math.floor(shot.width * 0.4), Math.floor(shot.height * 0.4));
    };
    const board = await middle_of_result();
    assert.ok(["#ffffff", "#c8c8c8"].includes(board), `the checkerboard, not ${board}`);
    for (const [label, colour] of [["Black", "#000000"], ["White", "#ffffff"]]) {
      await (await by_label(page, label)).click();
      assert.equal(await middle_of_result(), colour, label);
    }
    // The browsers' colour dialogs are their own: the value is set as the
    // dialog sets it.
    const own = await page.waitForSelector("::-p-aria(Colour behind the result)");
    await own.evaluate((input) => {
      input.value = "#3a9a3a";
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    assert.equal(await middle_of_result(), "#3a9a3a");
    assert.equal(await (await by_label(page, "Own colour")).evaluate((r) => r.checked), true);
    // The original keeps its red.
    const shot = await h.pixels_of_png(await (await page.$("#picture")).screenshot());
    assert.equal(shot.at(Math.floor(shot.width * 0.4), Math.floor(shot.height * 0.4)), red);
    await page.done();
  });

  test("a colour typed takes the first entry of that colour, and one not in the table offers the nearest", async () => {
    const page = await h.open_page();
    await choose(page, [write_fixture("ring.gif", with_global)]);
    await page.waitForSelector("#picture", { visible: true });
    const field = await by_label(page, "Colour");
    const note = () => page.evaluate(() => document.getElementById("colour-note").textContent);
    const type = async (text) => {
      await field.click({ count: 3 });
      await field.evaluate((f) => { f.value = ""; });
      await page.keyboard.type(text);
      await page.keyboard.press("Enter");
    };
    await type("#1E3CC8");
    assert.equal(await h.index_value(page), "2");
    assert.equal(await note(), "#1e3cc8 is index 2.");
    await type("dc1e20");
    assert.equal(await note(), `#dc1e20 is not in the colour table. The nearest is index 1, ${red}.`);
    assert.equal(await h.index_value(page), "2", "nothing taken yet");
    await (await by_role(page, "button", "Take index 1")).click();
    assert.equal(await h.index_value(page), "1");
    assert.equal(await focused(page), `1 ${red}, used`, "the focus goes to the swatch taken");
    await type("blue");
    assert.match(await note(), /“blue” is not a colour: write it as #rrggbb/);
    assert.equal(await field.evaluate((f) => f.getAttribute("aria-invalid")), "true");
    assert.equal(await h.index_value(page), "1");
    await page.done();
  });

  test("the table is one Tab stop that the arrows, Home and End move in; each swatch is named by index and colour, " +
    "the entries used are marked and counted, and the focus stays on the swatch pressed", async () => {
    const page = await h.open_page();
    await choose(page, [write_fixture("photo.gif", photo)]);
    await page.waitForSelector("#picture", { visible: true });
    const summary = await page.evaluate(() => document.getElementById("table-summary").textContent);
    assert.match(summary, /^The first image uses 37 of 256, marked with a dot/);
    const names = await page.evaluate(() => [...document.querySelectorAll("#table button")]
      .map((b) => b.getAttribute("aria-label")));
    assert.equal(names.length, 256);
    assert.equal(names[0], `0 ${hex(photo_colours[0])}, used`);
    assert.equal(names[36], `36 ${hex(photo_colours[36])}, used`);
    assert.equal(names[37], `37 ${hex(photo_colours[37])}`);
    assert.equal(names.filter((n) => n.endsWith(", used")).length, 37);

    // One Tab stop: in on the chosen swatch, out with the next Tab.
    await tab_to(page, "colour-picker");
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), names[1]);
    await page.keyboard.press("ArrowRight");
    assert.equal(await focused(page), names[2]);
    const across = await page.evaluate(() => {
      const s = [...document.querySelectorAll("#table button")];
      return s.findIndex((b) => b.offsetTop !== s[0].offsetTop);
    });
    await page.keyboard.press("ArrowDown");
    assert.equal(await focused(page), names[2 + across]);
    await page.keyboard.press("Home");
    assert.equal(await focused(page), names[0]);
    await page.keyboard.press("ArrowLeft");
    assert.equal(await focused(page), names[0], "no further than the first");
    await page.keyboard.press("End");
    assert.equal(await focused(page), names[255]);
    await page.keyboard.press("Enter");
    assert.equal(await h.index_value(page), "255");
    assert.equal(await focused(page), names[255], "Enter leaves the focus on the swatch");
    const pressed = await page.evaluate(() => document.activeElement.getAttribute("aria-pressed"));
    assert.equal(pressed, "true");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press(" ");
    assert.equal(await h.index_value(page), "254");
    assert.equal(await focused(page), names[254]);
    await page.keyboard.down("Shift");
    await page.keyboard.press("Tab");
    await page.keyboard.up("Shift");
    assert.equal(await focused(page), "colour-picker", "one Shift+Tab leaves the table");
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), names[254], "back on the swatch left");
    await page.done();
  });

  test("an animation: its frames counted, both sides at the first frame, and only the first changed", async () => {
    const page = await h.open_page();
    const all_blue = ring.map(() => 2);
    // No control extension of its own before the first image, so that the
    // copy's governs it.
    const animation = make_gif({ width: 4, height: 4, pixels: ring, global: four_colours,
      later: [{ before: delay_extension(50), pixels: all_blue }, { before: delay_extension(50), pixels: ring }] });
    const path = write_fixture("animation.gif", animation);
    await choose(page, [path]);
    await h.result_drawn(page, 1);
    assert.match(await h.row_text(page, "animation.gif"), /animation: only the first frame is changed/);
    await page.waitForFunction(() => /3 frames/.test(document.getElementById("notes").textContent), { timeout: 5000 });
    assert.match(await page.evaluate(() => document.getElementById("notes").textContent),
      /3 frames; only the first is changed, and both pictures show it\./);
    // Both at the first frame: white corners, red ring; the copy's ring clear.
    const original = await h.canvas_pixels(page, "picture"), result = await h.canvas_pixels(page, "result");
    const colour = (p, i) => hex(p.data.slice(4 * i, 4 * i + 3)) + (p.data[4 * i + 3] === 0 ? " clear" : "");
    assert.equal(colour(original, 1), "#ffffff");
    assert.equal(colour(original, 5), red);
    assert.equal(colour(result, 1), "#ffffff");
    assert.match(colour(result, 5), / clear$/);
    // The later frames are the file's own, unchanged: the copy is the
    // command's.
    assert.ok((await h.offered(page, "animation-transparent.gif")).equals(h.cli_output(path, 1)));
    await page.done();
  });

  test("a file's own control extension, which the browser follows, is said in one sentence, and the result shows it",
    async () => {
      const page = await h.open_page();
      const own = make_gif({ width: 4, height: 4, pixels: ring, global: four_colours, before: control_extension(2) });
      const opaque = make_gif({ width: 4, height: 4, pixels: ring, global: four_colours,
        before: delay_extension(10) });
      await choose(page, [write_fixture("own.gif", own), write_fixture("opaque.gif", opaque)]);
      await h.result_drawn(page, 1);
      const notes = () => page.evaluate(() => document.getElementById("notes").textContent);
      const turning = () => page.evaluate(() => document.getElementById("turning").textContent);
      // Said up front, above the views, on the row and by the link.
      const followed = ", and browsers follow the file's own setting rather than the copy's.";
      const by_link = (name) => page.evaluate((name) => {
        const row = [...document.querySelectorAll("#list li")]
          .find((li) => li.querySelector(".name").textContent === name);
        const note = row.querySelector("a.save + .link-note");
        return note ? note.textContent : "";
      }, name);
      assert.equal(await notes(), "The copy will look unchanged: this file already sets its own transparency, " +
        `making index 2 transparent and keeping index 1 opaque${followed}`);
      assert.match(await h.row_text(page, "own.gif"), /ready; will look unchanged: the file makes index 2 transparent/);
      assert.equal(await by_link("own.gif"), "will look unchanged");
      assert.equal(await page.evaluate(() => document.getElementById("before-pick").textContent), "Colour 1 " +
        "(#dc1e1e), the sheerdot command's default, is chosen now: click a pixel of the picture or a colour of the " +
        "table to choose another.", "not said to be transparent");
      assert.equal(await page.evaluate(() => {
        const notes = document.getElementById("notes"), views = document.querySelector(".pair");
        return Boolean(notes.compareDocumentPosition(views) & Node.DOCUMENT_POSITION_FOLLOWING);
      }), true, "above the views");
      assert.equal(await turning(), "No pixel turns transparent with index 1: the file sets its own " +
        "transparency, which keeps it opaque.", "the browser keeps the ring opaque");
      const result = await h.canvas_pixels(page, "result");
      assert.notEqual(result.data[4 * 5 + 3], 0, "the ring");
      assert.equal(result.data[4 * 0 + 3], 0, "index 2, transparent in the file already");
      await h.set_index(page, 2);
      assert.equal(await notes(), "The copy will look unchanged: this file already makes index 2 transparent itself.");
      await (await by_role(page, "button", "opaque.gif")).click();
      await h.result_drawn(page, 2);
      assert.equal(await notes(), "The copy will look unchanged: this file already sets its own transparency, " +
        `keeping every colour opaque${followed}`);
      assert.equal(await turning(),
        "No pixel turns transparent with index 2: the file sets its own transparency, which keeps it opaque.");
      assert.match(await h.row_text(page, "opaque.gif"),
        /ready; will look unchanged: the file keeps every colour opaque itself/);
      assert.equal(await by_link("opaque.gif"), "will look unchanged");
      // The copy's bytes stay the command's.
      assert.ok((await h.offered(page, "opaque-transparent.gif")).equals(h.cli_output(join(h.dir, "opaque.gif"), 2)));
      assert.ok((await h.offered(page, "own-transparent.gif")).equals(h.cli_output(join(h.dir, "own.gif"), 2)));
      await page.done();
    });

  // Whether each view shows the whole of its picture, unscrolled.
  const whole_in_view = (page) => page.evaluate(() => ["original-view", "result-view"].every((id) => {
    const view = document.getElementById(id), stage = view.firstElementChild.getBoundingClientRect();
    return stage.width <= view.clientWidth && stage.height <= view.clientHeight &&
      view.scrollWidth <= view.clientWidth && view.scrollHeight <= view.clientHeight;
  }));

  test("a picture of 4000 × 3000 opens whole in its view, at 1280 px and on a phone, where it is brought into " +
    "sight; it zooms down to 1/16× and back, and Fit fits it whole again", async () => {
    const path = write_fixture("large.gif", large);
    const phone = await h.open_page({ width: 390, height: 844 });
    await choose(phone, [path]);
    await h.result_drawn(phone, 1);
    assert.equal(await zoom_level(phone), "1/12×");
    assert.ok(await whole_in_view(phone), "whole on a phone");
    const sight = await phone.evaluate(() => {
      const box = document.getElementById("original-view").getBoundingClientRect();
      return { top: box.top, bottom: box.bottom, height: innerHeight, scrolled: scrollY };
    });
    // Within the rounding of a layout in fractions of a pixel.
    assert.ok(sight.scrolled > 0 && sight.top >= 0 && sight.bottom <= sight.height + 1,
      `the picture brought into sight: ${JSON.stringify(sight)}`);
    await phone.done();

    const page = await h.open_page();
    await choose(page, [path]);
    await h.result_drawn(page, 1);
    assert.equal(await zoom_level(page), "1/8×");
    assert.ok(await whole_in_view(page), "whole at 1280 px");
    assert.deepEqual([(await geometry(page)).width, (await geometry(page)).height], [500, 375]);
    // The far corner is drawn, and the pointer reaches it, the picture
    // scrolled into sight as a person would.
    await page.evaluate(() => document.getElementById("original-view").scrollIntoView({ block: "nearest" }));
    const box = await (await page.$("#picture")).boundingBox();
    await page.mouse.move(box.x + box.width - 1, box.y + box.height - 1);
    // Within a screen pixel or two of the corner, eight pixels of the
    // picture each, as the layout rounds its fractions.
    assert.match(await readout(page), /^x 39[89]\d, y 29[89]\d: index 1, #dc1e1e; turns transparent$/);
    await tab_to(page, "picture");
    const levels = [];
    for (let i = 0; i < 3; ++i) {
      await page.keyboard.press("-");
      levels.push(await zoom_level(page));
    }
    assert.deepEqual(levels, ["1/12×", "1/16×", "1/16×"]);
    assert.equal(await (await by_role(page, "button", "Zoom out")).evaluate((b) => b.getAttribute("aria-disabled")),
      "true");
    for (const level of ["1/12×", "1/8×", "1/6×", "1/4×", "1/3×", "1/2×", "1×", "2×"]) {
      await (await by_role(page, "button", "Zoom in")).click();
      assert.equal(await zoom_level(page), level);
    }
    assert.ok(!(await whole_in_view(page)), "larger than its view at 2×");
    await (await by_role(page, "button", "Fit")).click();
    assert.equal(await zoom_level(page), "1/8×");
    assert.ok(await whole_in_view(page), "whole after Fit");
    assert.deepEqual(page.problems, []);
    await page.done();
  });

  test("a file that is no GIF is drawn only where its header declares a size within the budget", async () => {
    const page = await h.open_page();
    const files = [
      // 16000 × 16000 in 80 bytes, a GiB once decoded.
      ["huge.gif", png(16000, 16000), "It is not drawn: it would be 16000 × 16000 pixels, more than the 16 " +
        "megapixels this page draws."],
      ["notes.gif", Buffer.from("Only text, no picture.\n"),
        "It is not drawn: the page cannot tell how large its picture is."],
      ["small.gif", png(3, 2, [0, 0, 128, 255, 0, 255, 128, 0]), null],
    ];
    await choose(page, files.map(([name, bytes]) => write_fixture(name, bytes)));
    for (const [name, , said] of files) {
      await (await by_role(page, "button", name)).click();
      if (said) {
        await page.waitForSelector("#no-picture", { visible: true, timeout: 5000 });
        assert.equal(await page.evaluate(() => document.getElementById("no-picture").textContent), said, name);
        assert.equal(await page.evaluate(() => document.getElementById("drawing").hidden), true, name);
        assert.equal(await page.evaluate(() => document.getElementById("picture").width), 0, name);
        continue;
      }
      // The one drawn: its copy is no PNG any more, and of no size known.
      await page.waitForSelector("#picture", { visible: true, timeout: 5000 });
      const picture = await h.canvas_pixels(page, "picture");
      assert.deepEqual([picture.width, picture.height], [3, 2]);
      assert.deepEqual(picture.data.slice(0, 12), [0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255]);
      await page.waitForFunction(() => document.getElementById("turning").textContent !== "", { timeout: 5000 });
      assert.equal(await page.evaluate(() => document.getElementById("turning").textContent),
        "The copy is not drawn: the page cannot tell how large its picture is.");
    }
    assert.deepEqual(page.problems, []);
    await page.done();
  });

  test("after a pick, the similar colours that stay opaque are counted beside the pixels that turn, and the marks " +
    "show them", async () => {
    const page = await h.open_page();
    // A white background with a fringe of near-white: #f4f4f4 and #eeeeee
    // are similar to white, #e0e0e0 is not, nor red.
    const fringe = make_gif({ width: 4, height: 4, pixels: [0, 0, 0, 0, 0, 1, 1, 0, 0, 2, 3, 0, 4, 4, 4, 4],
      global: [[255, 255, 255], [244, 244, 244], [238, 238, 238], [224, 224, 224], [220, 30, 30]] });
    await choose(page, [write_fixture("fringe.gif", fringe)]);
    await h.result_drawn(page, 1);
    const turning = () => page.evaluate(() => document.getElementById("turning").textContent);
    await page.evaluate(() => document.getElementById("original-view").scrollIntoView({ block: "nearest" }));
    // Where the picture is now: the line said before a pick goes with it.
    let box = await (await page.$("#picture")).boundingBox();
    const at = (x, y) => [box.x + (x + 0.5) * (box.width / 4), box.y + (y + 0.5) * (box.height / 4)];
    await page.mouse.click(...at(0, 0));
    await h.result_drawn(page, 0);
    box = await (await page.$("#picture")).boundingBox();
    assert.equal(await turning(), "8 of 16 pixels turn transparent with index 0. 2 similar colours, 3 pixels, " +
      "stay opaque: a GIF makes one colour transparent.");
    await page.mouse.move(...at(1, 1));
    assert.equal(await readout(page), "x 1, y 1: index 1, #f4f4f4; stays opaque, a similar colour");
    await page.mouse.move(...at(2, 2));
    assert.equal(await readout(page), "x 2, y 2: index 3, #e0e0e0");

    const key = () => page.evaluate(() => document.getElementById("marks-key").hidden);
    assert.equal(await key(), true, "no key to marks not shown");
    await (await by_label(page, "Show the pixels of this index")).click();
    await page.waitForSelector("#marks", { visible: true });
    assert.equal(await key(), false);
    const marks = await h.canvas_pixels(page, "marks");
    const mark = (i) => (marks.data[4 * i + 3] === 0 ? "" : hex(marks.data.slice(4 * i, 4 * i + 3)));
    assert.deepEqual(Array.from({ length: 16 }, (_, i) => mark(i)), [
      "#ff00ff", "#000000", "#ff00ff", "#000000",
      "#000000", "#ffff00", "#000000", "#ff00ff",
      "#ff00ff", "#000000", "", "#000000",
      "", "", "", ""]);

    // Nothing is like red here; one similar colour is said as one.
    await h.set_index(page, 4);
    await h.result_drawn(page, 4);
    assert.equal(await turning(), "4 of 16 pixels turn transparent with index 4.");
    // #e0e0e0 is like #eeeeee alone.
    await h.set_index(page, 3);
    await h.result_drawn(page, 3);
    assert.equal(await turning(), "1 of 16 pixels turn transparent with index 3. 1 similar colour, 1 pixel, " +
      "stays opaque: a GIF makes one colour transparent.");
    await page.done();
  });

  test("the readout names a pixel's own index where the copy tells it, the other indexes of its colour as \"also\", " +
    "and both where nothing tells them apart", async () => {
    const page = await h.open_page();
    // White at 0, in most of the picture, and at 3, at x 1 and 2 of the
    // top row.
    const twice = make_gif({ width: 4, height: 4, pixels: ring.map((p, i) => (i === 1 || i === 2 ? 3 : p)),
      global: [[255, 255, 255], [220, 30, 30], [30, 60, 200], [255, 255, 255]] });
    await choose(page, [write_fixture("twice.gif", twice)]);
    await h.result_drawn(page, 1);
    // Where the pixel is now: reaching the field may have scrolled the page.
    const at = async (x, y) => {
      const box = await (await page.$("#picture")).boundingBox();
      return [box.x + (x + 0.5) * (box.width / 4), box.y + (y + 0.5) * (box.height / 4)];
    };
    const read = async (x, y) => {
      await page.mouse.move(...(await at(x, y)));
      return readout(page);
    };
    const cases = [
      [1, "x 1, y 0: index 0 or 3, #ffffff", "x 3, y 0: index 0 or 3, #ffffff"],
      [3, "x 1, y 0: index 3, #ffffff (also index 0); turns transparent",
        "x 3, y 0: index 0, #ffffff (also index 3); stays opaque, a similar colour"],
      [0, "x 1, y 0: index 3, #ffffff (also index 0); stays opaque, a similar colour",
        "x 3, y 0: index 0, #ffffff (also index 3); turns transparent"],
      [2, "x 1, y 0: index 0 or 3, #ffffff", "x 3, y 0: index 0 or 3, #ffffff"],
    ];
    for (const [index, of_three, of_zero] of cases) {
      await h.set_index(page, index);
      await h.result_drawn(page, index);
      assert.equal(await read(1, 0), of_three, `index ${index}`);
      assert.equal(await read(3, 0), of_zero, `index ${index}`);
    }
    // A click takes the pixel's own index where it is known, the first of
    // its colour where not.
    await page.mouse.click(...(await at(1, 0)));
    assert.equal(await h.index_value(page), "0");
    await h.result_drawn(page, 0);
    await page.mouse.click(...(await at(1, 0)));
    assert.equal(await h.index_value(page), "3");
    assert.equal(await h.status(page), "The pixel at 1, 0 is #ffffff: index 3 chosen. The colour stands at 0 too; " +
      "this pixel's is taken.");
    await page.done();
  });

  test("the readout is announced when the keys move or a pixel is taken, not while the pointer sweeps the picture; " +
    "the count of pixels that turn is announced", async () => {
    const page = await h.open_page();
    await choose(page, [write_fixture("photo.gif", photo)]);
    await h.result_drawn(page, 1);
    const live = await page.evaluate(() => [...document.querySelectorAll("#view [aria-live]")]
      .filter((e) => e.getAttribute("aria-live") !== "off").map((e) => e.id));
    assert.ok(live.includes("turning"), `live: ${live}`);
    // Every change to what a live region says, from here on.
    await page.evaluate(() => {
      window.test_said = [];
      const regions = document.querySelectorAll("[aria-live]:not([aria-live=off]), [role=status]");
      const observer = new MutationObserver(() => {
        for (const region of regions) {
          if (region.textContent !== region.test_last) window.test_said.push(`${region.id}: ${region.textContent}`);
          region.test_last = region.textContent;
        }
      });
      for (const region of regions) {
        region.test_last = region.textContent;
        observer.observe(region, { childList: true, subtree: true, characterData: true });
      }
    });
    const said = () => page.evaluate(() => window.test_said.splice(0));
    const box = await (await page.$("#picture")).boundingBox();
    for (let x = 0; x < 40; ++x) await page.mouse.move(box.x + 5 + x * 7, box.y + 30 + x);
    assert.match(await readout(page), /^x \d+, y \d+: index/);
    assert.deepEqual(await said(), [], "nothing said while the pointer moves");
    await tab_to(page, "picture");
    await page.keyboard.press("ArrowRight");
    const moved_to = await readout(page);
    assert.deepEqual(await said(), [`pixel-said: ${moved_to}`]);
    await page.keyboard.press("Enter");
    await h.result_drawn(page, Number(moved_to.match(/index (\d+)/)[1]));
    await page.waitForFunction(() => window.test_said.some((s) => s.startsWith("turning:")), { timeout: 5000 });
    assert.match((await said()).join("\n"), /^turning: [\d,]+ of 38,400 pixels turn transparent with index \d+\./m);
    await page.done();
  });
});
