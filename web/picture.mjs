// The pictures of the file shown: the original as the browser draws it,
// the copy beside it, the pixels that turn transparent, zoom and panning,
// and the pixel under the pointer or the keys. Which pixel has which index
// is known only by its colour: the page decodes no GIF itself.
import { $ } from "./dom.mjs";
import { hex_of, mark_similar, rgb_of } from "./colours.mjs";
import { find_used, forget_used, indexes_of, table_colours, update_table } from "./colour_table.mjs";
import { drawable, pixel_budget, states } from "./entries.mjs";
import { more, picture_size } from "./picture_size.mjs";
import { settings } from "./settings.mjs";
import { say } from "./status.mjs";
import { index_list, why_none } from "./words.mjs";

// What the browser drew of the entry shown and of its copy, both at their
// first frame, and what the view makes of them.
const drawn = {
  token: 0,
  entry: null,
  width: 0,
  height: 0,
  original: null,
  result: null,
  result_copy: null,
  // The index the result was drawn with; 1 where a pixel opaque in the
  // original is transparent in the copy, 2 where one of a colour similar
  // to that index's stays opaque.
  result_index: 0,
  turning: null,
  turning_count: 0,
  similar_count: 0,
  similar_colours: 0,
  zoom: 1,
  cursor: null,
  focused: false,
  pointed: false,
};
// Down to 1/16, so that a picture of 4000 × 3000 fits a phone.
const zoom_steps = [1 / 16, 1 / 12, 1 / 8, 1 / 6, 1 / 4, 1 / 3, 1 / 2, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32];
// A small picture fills its view up to this, no more.
const fit_limit = 16;
// What choosing an index does, given by watch_picture.
let choose = null;

export function clear_drawing() {
  ++drawn.token;
  Object.assign(drawn, { entry: null, original: null, result: null, result_copy: null, turning: null,
    turning_count: 0, similar_count: 0, similar_colours: 0, cursor: null, width: 0, height: 0 });
  forget_used();
  $("drawing").hidden = true;
  $("no-picture").hidden = true;
  for (const id of ["picture", "result", "marks"]) {
    const canvas = $(id);
    canvas.width = 0;
    canvas.height = 0;
  }
  $("result").removeAttribute("aria-label");
  $("readout").textContent = "";
  $("pixel-said").textContent = "";
  $("turning").textContent = "";
  place_cursor();
}

export function hide_drawing() { $("drawing").hidden = true; }

// The size of the picture the browser would decode from `blob`, a file
// that is no GIF (the module measures those), read no further than needed;
// null where it cannot be known or the file cannot be read.
async function size_of(blob) {
  try {
    for (let length = 64 * 1024; ; length *= 4) {
      const size = picture_size(new Uint8Array(await blob.slice(0, length).arrayBuffer()), length >= blob.size);
      if (size !== more) return size;
    }
  } catch {
    return null;
  }
}

// Why a picture of `size` is not drawn, or "" where it may be.
function too_large(size) {
  if (!size) return "the page cannot tell how large its picture is";
  if (size.width * size.height <= pixel_budget) return "";
  return `it would be ${size.width} × ${size.height} pixels, more than the ${pixel_budget / 1048576} megapixels ` +
    "this page draws";
}

export async function draw_picture(entry) {
  clear_drawing();
  drawn.entry = entry;
  const token = drawn.token;
  if (!drawable(entry)) return;
  const no_picture = (text) => {
    $("no-picture").textContent = text;
    $("no-picture").hidden = false;
  };
  if (entry.found.not_gif) {
    const why = too_large(await size_of(entry.file));
    if (token !== drawn.token) return;
    if (why) return no_picture(`It is not drawn: ${why}.`);
  }
  let bitmap;
  try {
    bitmap = await createImageBitmap(entry.file);
  } catch {
    if (token !== drawn.token) return;
    return no_picture("The browser cannot draw this file, so no picture is shown.");
  }
  if (token !== drawn.token) return bitmap.close();
  drawn.width = bitmap.width;
  drawn.height = bitmap.height;
  drawn.original = paint($("picture"), bitmap);
  $("picture").setAttribute("aria-label",
    `Original: ${entry.name}, ${drawn.width} × ${drawn.height} pixels; the arrow keys move over it`);
  // Named from the moment it shows, before its copy is drawn in it.
  $("result").setAttribute("aria-label", `Result: ${entry.out_name}, being made`);
  find_used(drawn.original.data);
  update_table(entry);
  $("drawing").hidden = entry.state !== states.ready;
  $("readout").textContent = "Point at a pixel, or reach the picture with Tab and move with the arrow keys.";
  fit_zoom();
  draw_result(entry);
}

// The bitmap into the canvas, and its pixels.
function paint(canvas, bitmap) {
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  return context.getImageData(0, 0, canvas.width, canvas.height);
}

// The copy as the browser draws it, beside the original, and the pixels
// that the copy makes transparent: those the browser drew opaque in the
// original and transparent in the copy.
export async function draw_result(entry) {
  const copy = entry.copy;
  if (entry !== drawn.entry || !drawn.original || !copy || drawn.result_copy === copy) return;
  drawn.result_copy = copy;
  const token = drawn.token, index = entry.index;
  const current = () => token === drawn.token && drawn.result_copy === copy;
  // The copy of a file that is no GIF is no picture of the same kind
  // either, whatever size it declares now.
  const why = entry.found.not_gif ? too_large(await size_of(copy)) : "";
  if (why) {
    if (current()) $("turning").textContent = `The copy is not drawn: ${why}.`;
    return;
  }
  let bitmap;
  try {
    bitmap = await createImageBitmap(copy);
  } catch {
    if (current()) $("turning").textContent = "The browser cannot draw the copy.";
    return;
  }
  if (!current()) return bitmap.close();
  drawn.result = paint($("result"), bitmap);
  drawn.result_index = index;
  find_turning();
  $("result").setAttribute("aria-label", `Result: ${entry.out_name}, index ${index} transparent`);
  $("turning").textContent = turning_words(entry, index);
  draw_marks();
  if (drawn.cursor) $("readout").textContent = describe_pixel(drawn.cursor.x, drawn.cursor.y);
}

// What the copy does to the picture: how many pixels turn transparent, and
// how many of colours like theirs stay opaque.
function turning_words(entry, index) {
  const count = drawn.turning_count, all = drawn.width * drawn.height;
  if (count === 0) return `No pixel turns transparent with index ${index}${why_none(entry, table_colours().length)}.`;
  const turning = `${count.toLocaleString("en")} of ${all.toLocaleString("en")} pixels turn transparent with ` +
    `index ${index}.`;
  const colours = drawn.similar_colours, pixels = drawn.similar_count;
  if (colours === 0) return turning;
  return `${turning} ${colours} similar colour${colours === 1 ? "" : "s"}, ${pixels.toLocaleString("en")} ` +
    `pixel${pixels === 1 ? "" : "s"}, stay${colours === 1 ? "s" : ""} opaque: a GIF makes one colour transparent.`;
}

// The pixels that turn, and those that stay opaque though their colour is
// similar to the one chosen, which a person sees as the same. Where no
// pixel turns, the browser kept the index opaque, and nothing is said of
// the others.
function find_turning() {
  const before = drawn.original.data, after = drawn.result.data;
  const same_size = drawn.result.width === drawn.width && drawn.result.height === drawn.height;
  const turning = new Uint8Array(drawn.width * drawn.height);
  let count = 0;
  if (same_size) {
    for (let i = 0; i < turning.length; ++i) {
      if (before[4 * i + 3] !== 0 && after[4 * i + 3] === 0) {
        turning[i] = 1;
        ++count;
      }
    }
  }
  drawn.turning = turning;
  drawn.turning_count = count;
  const chosen = table_colours()[drawn.result_index];
  const similar = count && chosen ? mark_similar(before, turning, 2, ...rgb_of(chosen)) : { count: 0, colours: 0 };
  drawn.similar_count = similar.count;
  drawn.similar_colours = similar.colours;
}

// The pixels that turn transparent, magenta and black by turns, and those
// of similar colours that stay opaque, yellow and black, so that they
// show on any picture; the style sheet makes them blink.
const mark_colours = [null, [[255, 0, 255, 255], [0, 0, 0, 255]], [[255, 255, 0, 255], [0, 0, 0, 255]]];

function draw_marks() {
  const marks = $("marks");
  const on = settings.show_pixels && drawn.turning;
  marks.hidden = !on;
  $("marks-key").hidden = !on;
  if (!on) return;
  marks.width = drawn.width;
  marks.height = drawn.height;
  const context = marks.getContext("2d");
  const image = context.createImageData(drawn.width, drawn.height);
  for (let i = 0; i < drawn.turning.length; ++i) {
    if (!drawn.turning[i]) continue;
    const x = i % drawn.width, y = (i - x) / drawn.width;
    image.data.set(mark_colours[drawn.turning[i]][(x + y) % 2], 4 * i);
  }
  context.putImageData(image, 0, 0);
}

// --- Zoom and the pixel under the pointer or the keys ---------------------

function set_zoom(zoom, anchor) {
  if (!drawn.original) return;
  zoom = Math.max(zoom_steps[0], Math.min(zoom_steps[zoom_steps.length - 1], zoom));
  const views = [$("original-view"), $("result-view")];
  const view = views[0];
  const at = anchor || { x: view.clientWidth / 2, y: view.clientHeight / 2 };
  const point = { x: (view.scrollLeft + at.x) / drawn.zoom, y: (view.scrollTop + at.y) / drawn.zoom };
  drawn.zoom = zoom;
  for (const stage of document.querySelectorAll(".stage")) {
    stage.style.width = `${drawn.width * zoom}px`;
    stage.style.height = `${drawn.height * zoom}px`;
  }
  for (const v of views) {
    v.scrollLeft = point.x * zoom - at.x;
    v.scrollTop = point.y * zoom - at.y;
  }
  $("zoom-level").textContent = zoom >= 1 ? `${zoom}×` : `1/${Math.round(1 / zoom)}×`;
  // Never disabled: a button pressed to its end keeps the focus.
  $("zoom-out").setAttribute("aria-disabled", String(zoom <= zoom_steps[0]));
  $("zoom-in").setAttribute("aria-disabled", String(zoom >= zoom_steps[zoom_steps.length - 1]));
  place_cursor();
}

function step_zoom(direction, anchor) {
  const next = direction > 0 ? zoom_steps.find((z) => z > drawn.zoom)
    : [...zoom_steps].reverse().find((z) => z < drawn.zoom);
  if (next) set_zoom(next, anchor);
}

// The largest zoom at which the whole picture fits its view, whose
// height is at most that of the style sheet's .viewport; the least zoom
// where none does.
function fit_zoom() {
  if (!drawn.original) return;
  const view = $("original-view");
  const width = view.clientWidth || 320;
  const height = Math.min(window.innerHeight * 0.6, 34 * 16);
  const fits = Math.min(fit_limit, width / drawn.width, height / drawn.height);
  drawn.zoom = 1;
  set_zoom([...zoom_steps].reverse().find((z) => z <= fits) || zoom_steps[0], { x: 0, y: 0 });
}

function place_cursor() {
  const shown_at = drawn.cursor && (drawn.focused || drawn.pointed) ? drawn.cursor : null;
  for (const cursor of document.querySelectorAll(".cursor")) {
    cursor.hidden = !shown_at;
    if (!shown_at) continue;
    cursor.style.left = `${shown_at.x * drawn.zoom}px`;
    cursor.style.top = `${shown_at.y * drawn.zoom}px`;
    // A screen pixel at least, below 1×.
    cursor.style.width = `${Math.max(1, drawn.zoom)}px`;
    cursor.style.height = `${Math.max(1, drawn.zoom)}px`;
  }
}

function colour_at(x, y) {
  const at = 4 * (y * drawn.width + x);
  const [r, g, b, a] = drawn.original.data.subarray(at, at + 4);
  return { a, hex: hex_of(r, g, b), indexes: indexes_of(r, g, b) };
}

// The index of the pixel at x, y among `indexes`, those of its colour, or
// null where it cannot be told: the picture gives the colour alone, and
// only the copy, where it makes some pixel transparent, tells that a
// pixel is of its index or is not.
function own_index(x, y, indexes) {
  if (indexes.length === 1) return indexes[0];
  if (!drawn.turning_count) return null;
  if (drawn.turning[y * drawn.width + x] === 1) return drawn.result_index;
  const others = indexes.filter((i) => i !== drawn.result_index);
  return others.length === 1 ? others[0] : null;
}

function describe_pixel(x, y) {
  const where = `x ${x}, y ${y}`;
  const { a, hex, indexes } = colour_at(x, y);
  if (a === 0) return `${where}: transparent in the original`;
  if (indexes.length === 0) return `${where}: ${hex}, not in the colour table`;
  const own = own_index(x, y, indexes);
  const others = indexes.filter((i) => i !== own);
  const index = own === null ? `index ${index_list(indexes, "or")}, ${hex}`
    : `index ${own}, ${hex}${others.length ? ` (also index ${index_list(others, "and")})` : ""}`;
  const mark = drawn.turning ? drawn.turning[y * drawn.width + x] : 0;
  const turns = ["", "; turns transparent", "; stays opaque, a similar colour"][mark];
  return `${where}: ${index}${turns}`;
}

// The readout follows the pointer; what it says is announced only when the
// keys move or a pixel is taken, which a pointer sweeping the picture
// would otherwise turn into a flood.
function point_at(x, y, announce) {
  drawn.cursor = { x, y };
  place_cursor();
  $("readout").textContent = describe_pixel(x, y);
  if (announce) $("pixel-said").textContent = $("readout").textContent;
}

function pixel_of_pointer(event) {
  const box = $("picture").getBoundingClientRect();
  const x = Math.floor(((event.clientX - box.left) * drawn.width) / box.width);
  const y = Math.floor(((event.clientY - box.top) * drawn.height) / box.height);
  return { x: Math.max(0, Math.min(drawn.width - 1, x)), y: Math.max(0, Math.min(drawn.height - 1, y)) };
}

function pick_pixel(x, y) {
  if (!drawn.entry || !drawn.original) return;
  const { a, hex, indexes } = colour_at(x, y);
  if (a === 0) return say(`The pixel at ${x}, ${y} is transparent in the original already.`);
  if (indexes.length === 0) return say(`The pixel at ${x}, ${y} is ${hex}, which is not in the colour table.`);
  const own = own_index(x, y, indexes);
  const index = own === null ? indexes[0] : own;
  const others = indexes.filter((i) => i !== index);
  choose(index, `The pixel at ${x}, ${y} is ${hex}: index ${index} chosen.` + (others.length === 0 ? ""
    : ` The colour stands at ${index_list(others, "and")} too; ${own === null ? "the first" : "this pixel's"} is taken.`));
}

// The view kept in step with the cursor moved by the keys.
function keep_in_view() {
  const view = $("original-view"), zoom = drawn.zoom;
  const left = drawn.cursor.x * zoom, top = drawn.cursor.y * zoom;
  if (left < view.scrollLeft) view.scrollLeft = left;
  else if (left + zoom > view.scrollLeft + view.clientWidth) view.scrollLeft = left + zoom - view.clientWidth;
  if (top < view.scrollTop) view.scrollTop = top;
  else if (top + zoom > view.scrollTop + view.clientHeight) view.scrollTop = top + zoom - view.clientHeight;
}

const moves = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

function picture_keys(event) {
  if (!drawn.original) return;
  const move = moves[event.key];
  if (move) {
    event.preventDefault();
    const step = event.shiftKey ? 10 : 1;
    const from = drawn.cursor || { x: 0, y: 0 };
    const x = Math.max(0, Math.min(drawn.width - 1, from.x + (drawn.cursor ? move[0] * step : 0)));
    const y = Math.max(0, Math.min(drawn.height - 1, from.y + (drawn.cursor ? move[1] * step : 0)));
    point_at(x, y, true);
    keep_in_view();
  } else if ((event.key === "Enter" || event.key === " ") && drawn.cursor) {
    event.preventDefault();
    pick_pixel(drawn.cursor.x, drawn.cursor.y);
  }
}

// +, − and 0 anywhere in the view but in a field that takes text.
function zoom_keys(event) {
  if (event.ctrlKey || event.metaKey || event.altKey || !drawn.original) return;
  const target = event.target;
  if (target instanceof HTMLInputElement && target.type !== "checkbox" && target.type !== "radio") return;
  if (target instanceof HTMLSelectElement) return;
  if (event.key === "+" || event.key === "=") step_zoom(1);
  else if (event.key === "-" || event.key === "−") step_zoom(-1);
  else if (event.key === "0") fit_zoom();
  else return;
  event.preventDefault();
}

function show_backdrop() {
  const chosen = settings.backdrop;
  const stage = $("result-stage");
  stage.classList.toggle("board", chosen === "board");
  stage.classList.toggle("black", chosen === "black");
  stage.classList.toggle("white", chosen === "white");
  stage.style.backgroundColor = chosen === "own" ? settings.backdrop_colour : "";
}

// The pictures, the zoom, the marks and the backdrop; `chosen(index,
// message)` takes an index.
export function watch_picture(chosen) {
  choose = chosen;
  const picture = $("picture");
  picture.addEventListener("pointermove", (event) => {
    if (!drawn.original) return;
    drawn.pointed = true;
    const { x, y } = pixel_of_pointer(event);
    point_at(x, y, false);
  });
  picture.addEventListener("pointerleave", () => {
    drawn.pointed = false;
    place_cursor();
  });
  picture.addEventListener("click", (event) => {
    if (!drawn.original) return;
    const { x, y } = pixel_of_pointer(event);
    point_at(x, y, true);
    pick_pixel(x, y);
  });
  picture.addEventListener("focus", () => {
    drawn.focused = true;
    if (drawn.original && !drawn.cursor) point_at(0, 0, false);
    place_cursor();
  });
  picture.addEventListener("blur", () => {
    drawn.focused = false;
    place_cursor();
  });
  picture.addEventListener("keydown", picture_keys);
  $("view").addEventListener("keydown", zoom_keys);
  const views = [$("original-view"), $("result-view")];
  // The view a person last used leads, the other follows: a follower's
  // own scroll event, which comes a frame later, would undo a scroll the
  // leader had made since.
  let leader = views[0];
  for (const view of views) {
    for (const type of ["pointerdown", "wheel", "touchstart", "keydown", "focusin"]) {
      view.addEventListener(type, () => { leader = view; }, { passive: true });
    }
  }
  for (const [view, other] of [views, [...views].reverse()]) {
    view.addEventListener("wheel", (event) => {
      if (!event.ctrlKey || !drawn.original || event.deltaY === 0) return;
      event.preventDefault();
      const box = view.getBoundingClientRect();
      step_zoom(event.deltaY < 0 ? 1 : -1, { x: event.clientX - box.left, y: event.clientY - box.top });
    }, { passive: false });
    // The two pan together.
    view.addEventListener("scroll", () => {
      if (view !== leader) return;
      if (other.scrollLeft !== view.scrollLeft) other.scrollLeft = view.scrollLeft;
      if (other.scrollTop !== view.scrollTop) other.scrollTop = view.scrollTop;
    });
  }
  $("zoom-in").addEventListener("click", () => step_zoom(1));
  $("zoom-out").addEventListener("click", () => step_zoom(-1));
  $("zoom-fit").addEventListener("click", fit_zoom);
  settings.show_pixels = $("show-pixels").checked;
  $("show-pixels").addEventListener("change", (event) => {
    settings.show_pixels = event.target.checked;
    draw_marks();
  });
  const own_radio = document.querySelector("input[name=backdrop][value=own]");
  for (const radio of document.querySelectorAll("input[name=backdrop]")) {
    if (radio.checked) settings.backdrop = radio.value;
    radio.addEventListener("change", (event) => {
      settings.backdrop = event.target.value;
      show_backdrop();
    });
  }
  settings.backdrop_colour = $("backdrop-colour").value;
  $("backdrop-colour").addEventListener("input", (event) => {
    settings.backdrop_colour = event.target.value;
    settings.backdrop = "own";
    own_radio.checked = true;
    show_backdrop();
  });
}
