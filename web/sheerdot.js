"use strict";
// The page around the WebAssembly module: it reads the first bytes of each
// file, lets the module write the head of the copy, and offers that head
// followed by the rest of the file itself. Every rule of the format is the
// module's; the script only shows what the module found.
(() => {
  const module_base64 = "@SHEERDOT_MODULE@";
  // A file larger than this is not drawn at all, so that a huge file costs
  // no more memory than a small one.
  const picture_file_limit = 64 * 1024 * 1024;
  // Nor is a picture whose screen or first image would take more pixels
  // than this once decoded: a few bytes can declare 65535 × 65535.
  const pixel_budget = 16 * 1024 * 1024;
  // Chromium cancels a download whose name is longer than 244 bytes.
  const name_limit = 240;
  const name_tail = "-transparent.gif";
  // Reads in flight for one batch: enough to keep the browser busy, few
  // enough that a thousand heads are never held at once.
  const readers_per_batch = 32;
  // The module's findings, one bit each.
  const found = { not_gif: 1, unchanged: 2, no_block: 4, control_before: 8, local_table: 16 };
  const changed_words = "changed since it was chosen: choose it again";

  const $ = (id) => document.getElementById(id);
  // The list, in its order. Each entry keeps the file, the bytes the module
  // needs to write the head again, and the colour table shown.
  const files = [];
  const names_in_use = new Set();
  let shown = null;
  let wasm = null;
  // What the index field last held that was valid: new files take it.
  let index_committed = 1;
  let status_note = "";

  function say(text) { $("status").textContent = text; }

  function bytes_of_base64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function size_in_words(size) {
    if (size < 1024) return size === 1 ? "1 byte" : `${size} bytes`;
    const units = ["KiB", "MiB", "GiB", "TiB"];
    let value = size / 1024, unit = 0;
    while (value >= 1024 && unit < units.length - 1) { value /= 1024; ++unit; }
    return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
  }

  function hex_of(r, g, b) { return "#" + [r, g, b].map((v) => v.toString(16).padStart(2, "0")).join(""); }

  const rgb_of = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

  // --- Names ---------------------------------------------------------------

  const encoder = new TextEncoder();
  const utf8_length = (text) => encoder.encode(text).length;

  function characters_of(text) {
    if (typeof Intl === "object" && Intl.Segmenter) {
      return [...new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text)].map((s) => s.segment);
    }
    return [...text];
  }

  // The stem shortened, a whole character at a time, until stem and tail
  // fit in the limit.
  function fitted(stem, tail) {
    let room = name_limit - utf8_length(tail);
    if (utf8_length(stem) <= room) return stem + tail;
    let kept = "";
    for (const character of characters_of(stem)) {
      room -= utf8_length(character);
      if (room < 0) break;
      kept += character;
    }
    return kept + tail;
  }

  // A name no other file of the list has, as a folder that ignores case
  // would see it.
  function claim_output_name(name) {
    const stem = name.replace(/\.gif$/i, "");
    for (let n = 1; ; ++n) {
      const candidate = fitted(stem, n === 1 ? name_tail : `-transparent-${n}.gif`);
      if (!names_in_use.has(candidate.toLowerCase())) {
        names_in_use.add(candidate.toLowerCase());
        return candidate;
      }
    }
  }

  // --- The module's part ---------------------------------------------------

  // The head of the copy for `head`, the first bytes of a file of `size`
  // bytes, and the offset from which the copy goes on with the file.
  function run_pass(head, size, index) {
    new Uint8Array(wasm.memory.buffer, wasm.sheerdot_input_head(), head.length).set(head);
    const error = wasm.sheerdot_rewrite(BigInt(size), head.length, index);
    if (error !== 0) return { error };
    const out = new Uint8Array(wasm.memory.buffer, wasm.sheerdot_output_head(), wasm.sheerdot_output_head_length());
    return { error: 0, out: out.slice(), rest_from: Number(wasm.sheerdot_rest_from()) };
  }

  // The pass again over the head a listed file keeps, for its copy.
  function copy_head(entry) {
    const pass = run_pass(entry.head, entry.size, entry.index);
    if (pass.error !== 0) throw new Error(`the copy could not be made (error ${pass.error})`);
    return pass;
  }

  // What the module found in the first run over a file's head.
  function examine(entry, head, pass) {
    entry.findings = wasm.sheerdot_findings();
    const offset = wasm.sheerdot_table_offset(), entries = wasm.sheerdot_table_entries();
    entry.table = head.slice(offset, offset + 3 * entries);
    // What drawing it would take: its screen or its first image, the larger.
    const screen = [wasm.sheerdot_screen_width(), wasm.sheerdot_screen_height()];
    const image = [wasm.sheerdot_image_width(), wasm.sheerdot_image_height()];
    const larger = image[0] * image[1] > screen[0] * screen[1] ? image : screen;
    // The sizes of a file that is no GIF mean nothing.
    entry.pixels = entry.findings & found.not_gif ? 0 : larger[0] * larger[1];
    entry.dimensions = `${larger[0]} × ${larger[1]}`;
    // Whether another image follows the first (0 not known from the head,
    // 1 none, 2 one does), and the file's own control extension before it.
    entry.images_after = wasm.sheerdot_images_after();
    entry.own_transparent = wasm.sheerdot_own_control_transparent() === 1;
    entry.own_index = wasm.sheerdot_own_control_index();
    // Only what the pass reads itself, which is all it needs to run again.
    entry.head = head.slice(0, pass.rest_from);
  }

  function colours_of(entry) {
    const colours = [];
    for (let at = 0; at + 2 < entry.table.length; at += 3) {
      colours.push(hex_of(entry.table[at], entry.table[at + 1], entry.table[at + 2]));
    }
    return colours;
  }

  // --- The copies ----------------------------------------------------------

  // The copy as a Blob, or null where the file is no longer what it was
  // when it was read. A small file's copy is made of its bytes, read again
  // whole and compared: Chromium would ask its browser process for the
  // file's size to slice it, about 0.2 ms a file. A larger file's is a slice
  // of the file, checked first only when `check` asks for it.
  async function make_copy(entry, check) {
    const pass = copy_head(entry);
    const blob = (parts) => new Blob(parts, { type: "image/gif" });
    if (entry.small) {
      let bytes;
      try {
        bytes = new Uint8Array(await entry.file.arrayBuffer());
      } catch {
        return null;
      }
      if (bytes.length !== entry.size || !same_bytes(entry.head, 0, bytes)) return null;
      return blob([pass.out, bytes.subarray(pass.rest_from)]);
    }
    if (check && !(await unchanged(entry))) return null;
    return blob([pass.out, entry.file.slice(pass.rest_from)]);
  }

  // The copy's Blob and URL are made only when its link is pointed at,
  // focused or pressed, or the file is shown: making them costs Chromium
  // about 2 ms a file. Resolves with whether the entry has its URL; a
  // pointer that passes again while it is made waits for the same copy.
  function prepare(entry, check = false) {
    if (check) return make_url(entry, true);
    if (!entry.making) entry.making = make_url(entry, false).finally(() => { entry.making = null; });
    return entry.making;
  }

  async function make_url(entry, check) {
    for (let tries = 0; tries < 3; ++tries) {
      if (entry.state !== "ready" || !entry.listed) return false;
      if (entry.url && !check) return true;
      const version = entry.version;
      let copy;
      try {
        copy = await make_copy(entry, check);
      } catch (error) {
        fail(entry, `${entry.name}: ${error.message}`);
        return false;
      }
      if (!entry.listed || entry.state !== "ready") return false;
      if (copy === null) {
        mark_changed(entry);
        return false;
      }
      // An index taken meanwhile wants another copy.
      if (version !== entry.version) continue;
      discard_copy(entry);
      entry.copy = copy;
      entry.url = URL.createObjectURL(copy);
      entry.link.href = entry.url;
      if (entry === shown) draw_result(entry);
      return true;
    }
    return false;
  }

  function discard_copy(entry) {
    ++entry.version;
    entry.copy = null;
    if (!entry.url) return;
    URL.revokeObjectURL(entry.url);
    entry.url = null;
    entry.link.removeAttribute("href");
  }

  function fail(entry, message) {
    entry.state = "failed";
    entry.error = message;
    discard_copy(entry);
    refresh(entry);
  }

  // Whether the file still holds what it held when it was chosen. Chromium
  // refuses to read a file changed since; Firefox reads the new bytes, and
  // only a read of the whole file tells its length there.
  async function unchanged(entry) {
    let length = 0;
    try {
      const reader = entry.file.stream().getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        if (!same_bytes(entry.head, length, value) || length + value.length > entry.size) {
          await reader.cancel();
          return false;
        }
        length += value.length;
      }
    } catch {
      return false;
    }
    return length === entry.size;
  }

  // Whether `chunk`, which starts at `at` in the file, agrees with the head.
  function same_bytes(head, at, chunk) {
    for (let i = 0; at + i < head.length && i < chunk.length; ++i) if (chunk[i] !== head[at + i]) return false;
    return true;
  }

  function mark_changed(entry) {
    entry.state = "changed";
    discard_copy(entry);
    refresh(entry);
    if (entry === shown) render_view();
    say(summary());
  }

  // A link saves only after the file has been found unchanged, so that no
  // copy is ever a mix of an old head and a new file.
  async function save_through_link(event) {
    const entry = entry_of(event.target);
    if (!entry) return;
    if (!event.isTrusted && entry.checked) {
      entry.checked = false;
      return;
    }
    event.preventDefault();
    if (entry.state !== "ready" || entry.checking) return;
    entry.checking = true;
    refresh(entry);
    const ready = await prepare(entry, true);
    entry.checking = false;
    if (!entry.listed) return;
    refresh(entry);
    if (!ready) return;
    entry.checked = true;
    entry.link.click();
  }

  // --- What the user is told ---------------------------------------------

  // Each note in a few words for the list, and in full for the file shown.
  function notes_of(entry) {
    const notes = [];
    const note = (short, text) => notes.push({ short, text });
    const f = entry.findings;
    if (f & found.not_gif) {
      note("not a GIF", "This is not a GIF file: it does not start with GIF87a or GIF89a. " +
        "The copy is made all the same, as the sheerdot command makes it, and is no GIF either.");
    }
    if (f & found.unchanged) {
      note("too short to change",
        `It holds ${size_in_words(entry.size)} only, too few to change: the copy is the file as it is.`);
    } else if (f & found.no_block) {
      note("ends before its first image",
        "It ends before its first image: the copy has its version set to 89a and nothing made transparent.");
    }
    if (f & found.control_before) {
      const own = "Its own control extension, which browsers follow rather than the one the copy adds,";
      if (!entry.own_transparent) {
        note("its own control extension keeps the colour opaque",
          `${own} keeps index ${entry.index} opaque, so the copy looks like the original.`);
      } else if (entry.own_index !== entry.index) {
        note("its own control extension keeps the colour opaque",
          `${own} makes index ${entry.own_index} transparent and keeps index ${entry.index} opaque.`);
      } else {
        note("transparent already", `Its own control extension makes index ${entry.index} transparent already.`);
      }
    }
    if (entry.frames > 1 || entry.images_after === 2) {
      note("animation: only the first frame is changed", entry.frames > 1
        ? `${entry.frames} frames; only the first is changed, and both pictures show it.`
        : "An animation: another image follows the first; only the first is changed, and both pictures show it.");
    }
    const colours = entry.table.length / 3;
    if (colours === 0 && !(f & (found.not_gif | found.unchanged | found.no_block))) {
      note("no colour table found", "No colour table of the first image was found in its first 64 KiB.");
    } else if (colours > 0 && entry.index >= colours) {
      note("index past its colours", `Index ${entry.index} is past the ${colours} colours of its table: ` +
        "no pixel turns transparent.");
    }
    if (entry.size > picture_file_limit) {
      note("not drawn", `At ${size_in_words(entry.size)} it is not drawn, to keep the memory low; its copy is ready.`);
    } else if (entry.pixels > pixel_budget) {
      note("not drawn", `Its picture would be ${entry.dimensions} pixels, more than the 16 megapixels this page ` +
        "draws, so it is not drawn; its copy is ready.");
    }
    return notes;
  }

  // What kind of file an entry is, for the counts of the status.
  function kind_of(entry) {
    if (entry.state !== "ready") return entry.state;
    if (entry.findings & found.not_gif) return "not_gif";
    if (entry.findings & (found.unchanged | found.no_block)) return "cut_short";
    return "ready";
  }

  const kind_words = [
    ["ready", "ready"],
    ["not_gif", "not a GIF (copied all the same)"],
    ["cut_short", "cut short (nothing made transparent)"],
    ["failed", "could not be read"],
    ["changed", "changed since chosen"],
    ["reading", "being read"],
  ];

  function summary() {
    if (files.length === 0) return "";
    const counts = {};
    for (const entry of files) {
      const kind = kind_of(entry);
      counts[kind] = (counts[kind] || 0) + 1;
    }
    const words = kind_words.filter(([kind]) => counts[kind]).map(([kind, text]) => `${counts[kind]} ${text}`);
    return words.join(", ") + "." + status_note;
  }

  // Every row is a copy of this one, which costs less than making its parts
  // one by one, a thousand times. The link is focusable and a link before
  // its URL exists, which comes when the link is pointed at or focused.
  const row_model = (() => {
    const li = document.createElement("li");
    li.innerHTML = '<button type="button" class="name" aria-pressed="false"></button><span class="state"></span>' +
      '<a class="save" tabindex="0" role="link" hidden></a><button type="button" class="remove">Remove</button>';
    return li;
  })();

  function row_for(entry) {
    const li = row_model.cloneNode(true);
    const [name, state, link, remove] = li.children;
    name.textContent = entry.name;
    link.download = entry.out_name;
    link.textContent = `Save ${entry.out_name}`;
    remove.setAttribute("aria-label", `Remove ${entry.name}`);
    li.entry = entry;
    entry.row = li;
    entry.state_text = state;
    entry.link = link;
    return li;
  }

  // The row of one entry, changed in place: the focus stays where it is.
  function refresh(entry) {
    const state = entry.state_text;
    state.classList.remove("error", "warning");
    if (entry.state === "failed") {
      state.classList.add("error");
      state.textContent = entry.error;
    } else if (entry.state === "changed") {
      state.classList.add("error");
      state.textContent = changed_words;
    } else if (entry.state === "reading") {
      state.textContent = "reading…";
    } else {
      const notes = notes_of(entry);
      const what = entry.checking ? "checking that it is unchanged…" : entry.saved ? "saved to the folder" : "ready";
      state.textContent = `index ${entry.index}, ${size_in_words(entry.size)}, ${what}` +
        notes.map((n) => `; ${n.short}`).join("");
      if (notes.length) state.classList.add("warning");
    }
    entry.link.hidden = entry.state !== "ready";
  }

  function entry_of(node) {
    const li = node instanceof Element ? node.closest("#list li") : null;
    return li && li.entry && li.entry.listed ? li.entry : null;
  }

  // --- The file shown ------------------------------------------------------

  // What the browser drew of the file shown and of its copy, both at their
  // first frame, and what the view makes of them. Which pixel has which
  // index is known only by its colour: the page decodes no GIF itself.
  const drawn = {
    token: 0,
    width: 0,
    height: 0,
    original: null,
    result: null,
    result_copy: null,
    // 1 where a pixel opaque in the original is transparent in the copy.
    turning: null,
    turning_count: 0,
    colours: [],
    // Each colour of the table, as 0xrrggbb, to the entries that hold it.
    by_colour: new Map(),
    used: null,
    zoom: 1,
    cursor: null,
    focused: false,
    pointed: false,
  };
  const zoom_steps = [1, 2, 3, 4, 6, 8, 12, 16, 24, 32];
  // A small picture fills its view up to this, no more.
  const fit_limit = 16;
  let table_entry = null, table_ready = false;

  const packed_of = (r, g, b) => (r << 16) | (g << 8) | b;

  function mark_shown(entry, on) {
    if (!entry || !entry.row) return;
    entry.row.classList.toggle("shown", on);
    entry.row.querySelector(".name").setAttribute("aria-pressed", String(on));
  }

  async function show_entry(entry) {
    if (entry === shown) return render_view();
    mark_shown(shown, false);
    shown = entry;
    mark_shown(entry, true);
    $("view").hidden = false;
    $("view-name").textContent = entry.name;
    if (!$("same").checked) set_field(entry.index);
    $("colour-note").textContent = "";
    $("take-nearest").hidden = true;
    build_table(entry);
    render_view();
    await draw_picture(entry);
    count_frames(entry);
  }

  function clear_drawing() {
    ++drawn.token;
    Object.assign(drawn, { original: null, result: null, result_copy: null, turning: null, turning_count: 0,
      used: null, cursor: null, width: 0, height: 0 });
    $("drawing").hidden = true;
    $("no-picture").hidden = true;
    for (const id of ["picture", "result", "marks"]) {
      const canvas = $(id);
      canvas.width = 0;
      canvas.height = 0;
    }
    $("result").removeAttribute("aria-label");
    $("readout").textContent = "";
    $("turning").textContent = "";
    place_cursor();
  }

  function hide_view() {
    shown = null;
    table_entry = null;
    clear_drawing();
    $("view").hidden = true;
    $("view-name").textContent = "";
    $("notes").replaceChildren();
    $("table").replaceChildren();
    $("command-text").textContent = "";
  }

  const drawable = (entry) => entry.state === "ready" && entry.size <= picture_file_limit &&
    entry.pixels <= pixel_budget;

  function render_view() {
    const entry = shown;
    if (!entry) return;
    render_notes(entry);
    if (table_entry !== entry || table_ready !== (entry.state === "ready")) build_table(entry);
    else update_table(entry);
    if (!drawable(entry)) {
      $("drawing").hidden = true;
    } else {
      prepare(entry);
      draw_result(entry);
    }
    render_command(entry);
  }

  function render_notes(entry) {
    const notes = $("notes");
    notes.replaceChildren();
    const lines = entry.state === "failed" ? [entry.error]
      : entry.state === "changed" ? [`${entry.name}: ${changed_words}.`]
      : entry.state === "ready" ? notes_of(entry).map((n) => n.text) : [];
    for (const line of lines) {
      const li = document.createElement("li");
      li.className = "warning";
      li.textContent = line;
      notes.append(li);
    }
  }

  async function draw_picture(entry) {
    clear_drawing();
    const token = drawn.token;
    if (!drawable(entry)) return;
    let bitmap;
    try {
      bitmap = await createImageBitmap(entry.file);
    } catch {
      if (token !== drawn.token) return;
      $("no-picture").textContent = "The browser cannot draw this file, so no picture is shown.";
      $("no-picture").hidden = false;
      return;
    }
    if (token !== drawn.token) return bitmap.close();
    drawn.width = bitmap.width;
    drawn.height = bitmap.height;
    drawn.original = paint($("picture"), bitmap);
    $("picture").setAttribute("aria-label",
      `Original: ${entry.name}, ${drawn.width} × ${drawn.height} pixels; the arrow keys move over it`);
    find_used();
    update_table(entry);
    $("drawing").hidden = entry.state !== "ready";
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
  async function draw_result(entry) {
    const copy = entry.copy;
    if (entry !== shown || !drawn.original || !copy || drawn.result_copy === copy) return;
    drawn.result_copy = copy;
    const token = drawn.token, index = entry.index;
    let bitmap;
    try {
      bitmap = await createImageBitmap(copy);
    } catch {
      if (token === drawn.token && drawn.result_copy === copy) {
        $("turning").textContent = "The browser cannot draw the copy.";
      }
      return;
    }
    if (token !== drawn.token || drawn.result_copy !== copy) return bitmap.close();
    drawn.result = paint($("result"), bitmap);
    find_turning();
    $("result").setAttribute("aria-label", `Result: ${entry.out_name}, index ${index} transparent`);
    const count = drawn.turning_count, all = drawn.width * drawn.height;
    $("turning").textContent = count === 0 ? `No pixel turns transparent with index ${index}${why_none(entry)}.`
      : `${count.toLocaleString("en")} of ${all.toLocaleString("en")} pixels turn transparent with index ${index}.`;
    draw_marks();
    if (drawn.cursor) $("readout").textContent = describe_pixel(drawn.cursor.x, drawn.cursor.y);
  }

  // Why the copy, as the browser draws it, has no pixel of the index.
  function why_none(entry) {
    const colours = drawn.colours.length;
    if (entry.findings & found.control_before && !(entry.own_transparent && entry.own_index === entry.index)) {
      return ": the file's own control extension keeps it opaque";
    }
    if (entry.own_transparent && entry.own_index === entry.index) return ": it is transparent in the file already";
    if (colours > 0 && entry.index >= colours) return `: the table has ${colours} colours only`;
    return ": no pixel of the first image has it";
  }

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
  }

  // The pixels that turn transparent, in two colours by turns, so that
  // they show on any picture; the style sheet makes them blink.
  function draw_marks() {
    const marks = $("marks");
    const on = $("show-pixels").checked && drawn.turning;
    marks.hidden = !on;
    if (!on) return;
    marks.width = drawn.width;
    marks.height = drawn.height;
    const context = marks.getContext("2d");
    const image = context.createImageData(drawn.width, drawn.height);
    for (let i = 0; i < drawn.turning.length; ++i) {
      if (!drawn.turning[i]) continue;
      const x = i % drawn.width, y = (i - x) / drawn.width;
      const light = (x + y) % 2 === 0;
      image.data.set(light ? [255, 0, 255, 255] : [0, 0, 0, 255], 4 * i);
    }
    context.putImageData(image, 0, 0);
  }

  // Which entries of the table the picture uses, by their colours.
  function find_used() {
    const used = new Uint8Array(drawn.colours.length);
    const data = drawn.original.data;
    let last = -1;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] === 0) continue;
      const packed = packed_of(data[i], data[i + 1], data[i + 2]);
      if (packed === last) continue;
      last = packed;
      const indexes = drawn.by_colour.get(packed);
      if (indexes) for (const k of indexes) used[k] = 1;
    }
    drawn.used = used;
  }

  // --- Zoom and the pixel under the pointer or the keys -----------------------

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
    $("zoom-level").textContent = `${zoom}×`;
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

  // The largest zoom at which the whole picture fits its view.
  function fit_zoom() {
    if (!drawn.original) return;
    const view = $("original-view");
    const width = view.clientWidth || 320;
    const height = Math.min(window.innerHeight * 0.6, 34 * 16);
    const fits = Math.floor(Math.min(width / drawn.width, height / drawn.height));
    drawn.zoom = 1;
    set_zoom([...zoom_steps].reverse().find((z) => z <= Math.min(fit_limit, fits)) || 1, { x: 0, y: 0 });
  }

  function place_cursor() {
    const shown_at = drawn.cursor && (drawn.focused || drawn.pointed) ? drawn.cursor : null;
    for (const cursor of document.querySelectorAll(".cursor")) {
      cursor.hidden = !shown_at;
      if (!shown_at) continue;
      cursor.style.left = `${shown_at.x * drawn.zoom}px`;
      cursor.style.top = `${shown_at.y * drawn.zoom}px`;
      cursor.style.width = `${drawn.zoom}px`;
      cursor.style.height = `${drawn.zoom}px`;
    }
  }

  function colour_at(x, y) {
    const at = 4 * (y * drawn.width + x);
    const [r, g, b, a] = drawn.original.data.subarray(at, at + 4);
    return { a, hex: hex_of(r, g, b), indexes: drawn.by_colour.get(packed_of(r, g, b)) || [] };
  }

  function describe_pixel(x, y) {
    const where = `x ${x}, y ${y}`;
    const { a, hex, indexes } = colour_at(x, y);
    if (a === 0) return `${where}: transparent in the original`;
    if (indexes.length === 0) return `${where}: ${hex}, not in the colour table`;
    const also = indexes.length > 1 ? ` (also index ${indexes.slice(1).join(", ")})` : "";
    const turns = drawn.turning && drawn.turning[y * drawn.width + x] ? "; turns transparent" : "";
    return `${where}: index ${indexes[0]}, ${hex}${also}${turns}`;
  }

  function point_at(x, y) {
    drawn.cursor = { x, y };
    place_cursor();
    $("readout").textContent = describe_pixel(x, y);
  }

  function pixel_of_pointer(event) {
    const box = $("picture").getBoundingClientRect();
    const x = Math.floor(((event.clientX - box.left) * drawn.width) / box.width);
    const y = Math.floor(((event.clientY - box.top) * drawn.height) / box.height);
    return { x: Math.max(0, Math.min(drawn.width - 1, x)), y: Math.max(0, Math.min(drawn.height - 1, y)) };
  }

  function pick_pixel(x, y) {
    const entry = shown;
    if (!entry || !drawn.original) return;
    const { a, hex, indexes } = colour_at(x, y);
    if (a === 0) return say(`The pixel at ${x}, ${y} is transparent in the original already.`);
    if (indexes.length === 0) return say(`The pixel at ${x}, ${y} is ${hex}, which is not in the colour table.`);
    const [index, ...others] = indexes;
    choose_index(index, `The pixel at ${x}, ${y} is ${hex}: index ${index} chosen.` +
      (others.length ? ` The colour stands at ${others.join(", ")} too; the first is taken.` : ""));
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
      point_at(x, y);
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

  function watch_picture() {
    const picture = $("picture");
    picture.addEventListener("pointermove", (event) => {
      if (!drawn.original) return;
      drawn.pointed = true;
      const { x, y } = pixel_of_pointer(event);
      point_at(x, y);
    });
    picture.addEventListener("pointerleave", () => {
      drawn.pointed = false;
      place_cursor();
    });
    picture.addEventListener("click", (event) => {
      if (!drawn.original) return;
      const { x, y } = pixel_of_pointer(event);
      point_at(x, y);
      pick_pixel(x, y);
    });
    picture.addEventListener("focus", () => {
      drawn.focused = true;
      if (drawn.original && !drawn.cursor) point_at(0, 0);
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
    $("show-pixels").addEventListener("change", draw_marks);
    const backdrop = () => {
      const chosen = document.querySelector("input[name=backdrop]:checked").value;
      const stage = $("result-stage");
      stage.classList.toggle("board", chosen === "board");
      stage.classList.toggle("black", chosen === "black");
      stage.classList.toggle("white", chosen === "white");
      stage.style.backgroundColor = chosen === "own" ? $("backdrop-colour").value : "";
    };
    for (const radio of document.querySelectorAll("input[name=backdrop]")) radio.addEventListener("change", backdrop);
    $("backdrop-colour").addEventListener("input", () => {
      document.querySelector("input[name=backdrop][value=own]").checked = true;
      backdrop();
    });
  }

  // --- The colour table ----------------------------------------------------

  function build_table(entry) {
    table_entry = entry;
    table_ready = entry.state === "ready";
    const table = $("table");
    table.replaceChildren();
    drawn.colours = table_ready ? colours_of(entry) : [];
    drawn.by_colour = new Map();
    drawn.colours.forEach((hex, index) => {
      const packed = packed_of(...rgb_of(hex));
      if (!drawn.by_colour.has(packed)) drawn.by_colour.set(packed, []);
      drawn.by_colour.get(packed).push(index);
      const swatch = document.createElement("button");
      swatch.type = "button";
      swatch.className = "swatch";
      swatch.dataset.index = String(index);
      swatch.tabIndex = -1;
      swatch.style.background = hex;
      if (luminance(hex) < 0.18) swatch.classList.add("on-dark");
      table.append(swatch);
    });
    $("swatch-readout").textContent = "";
    update_table(entry);
  }

  // Relative luminance, for a mark that shows on the swatch.
  function luminance(hex) {
    const [r, g, b] = rgb_of(hex).map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  }

  // The chosen mark, the entries used, and the one Tab stop, changed in
  // place: the focus stays on the swatch it is on.
  function update_table(entry) {
    const colours = drawn.colours;
    const kind = entry.findings & found.local_table ? "local, the first image's own" : "global";
    $("table-title").textContent = colours.length
      ? `Colour table (${kind}, ${colours.length} colours)` : "Colour table: none found";
    const used = drawn.used;
    const count = used ? used.reduce((sum, u) => sum + u, 0) : 0;
    $("table-summary").textContent = !colours.length ? ""
      : used ? `The first image uses ${count} of ${colours.length}, marked with a dot; the chosen one has a check. ` +
        "The arrow keys, Home and End move in the table."
      : "The chosen one has a check. The arrow keys, Home and End move in the table.";
    const swatches = $("table").children;
    const inside = $("table").contains(document.activeElement);
    for (const swatch of swatches) {
      const index = Number(swatch.dataset.index);
      const label = `${index} ${colours[index]}${used && used[index] ? ", used" : ""}`;
      if (swatch.getAttribute("aria-label") !== label) {
        swatch.setAttribute("aria-label", label);
        swatch.title = label;
      }
      swatch.classList.toggle("used", Boolean(used && used[index]));
      swatch.setAttribute("aria-pressed", String(index === entry.index));
      if (!inside) swatch.tabIndex = index === Math.min(entry.index, swatches.length - 1) ? 0 : -1;
    }
  }

  function describe_swatch(swatch) {
    const index = Number(swatch.dataset.index);
    const used = drawn.used ? (drawn.used[index] ? ", used by the first image" : ", not in the first image") : "";
    const chosen = shown && shown.index === index ? ", chosen" : "";
    return `Index ${index}, ${drawn.colours[index]}${used}${chosen}`;
  }

  function watch_table() {
    const table = $("table");
    const swatch_of = (node) => (node instanceof Element ? node.closest(".swatch") : null);
    table.addEventListener("click", (event) => {
      const swatch = swatch_of(event.target);
      if (!swatch || !shown) return;
      const index = Number(swatch.dataset.index), hex = drawn.colours[index];
      choose_index(index, `Index ${index}, ${hex}, chosen.` + also_at(drawn.colours, hex, index));
      $("swatch-readout").textContent = describe_swatch(swatch);
    });
    table.addEventListener("focusin", (event) => {
      const swatch = swatch_of(event.target);
      if (!swatch) return;
      for (const other of table.children) other.tabIndex = other === swatch ? 0 : -1;
      $("swatch-readout").textContent = describe_swatch(swatch);
    });
    table.addEventListener("pointerover", (event) => {
      const swatch = swatch_of(event.target);
      if (swatch) $("swatch-readout").textContent = describe_swatch(swatch);
    });
    table.addEventListener("keydown", (event) => {
      const swatch = swatch_of(event.target);
      if (!swatch) return;
      const swatches = [...table.children];
      const at = swatches.indexOf(swatch);
      // The columns as laid out: the swatches on the first row.
      const columns = swatches.findIndex((s) => s.offsetTop !== swatches[0].offsetTop);
      const across = columns < 0 ? swatches.length : columns;
      const to = { ArrowLeft: at - 1, ArrowRight: at + 1, ArrowUp: at - across, ArrowDown: at + across,
        Home: 0, End: swatches.length - 1 }[event.key];
      if (to === undefined) return;
      event.preventDefault();
      const next = swatches[Math.max(0, Math.min(swatches.length - 1, to))];
      next.focus();
    });
  }

  // The other entries of the same colour, whose pixels stay opaque.
  function also_at(colours, hex, index) {
    const others = colours.flatMap((c, i) => (c === hex && i !== index ? [i] : []));
    return others.length ? ` The same colour stands at ${others.join(", ")} too; those pixels stay opaque.` : "";
  }

  // --- Choosing by colour --------------------------------------------------

  function hex_of_text(text) {
    const digits = text.trim().replace(/^#/, "").toLowerCase();
    if (/^[0-9a-f]{6}$/.test(digits)) return `#${digits}`;
    if (/^[0-9a-f]{3}$/.test(digits)) return `#${[...digits].map((d) => d + d).join("")}`;
    return null;
  }

  // The entry nearest in colour, by a distance weighted as eyes weigh red,
  // green and blue.
  function nearest_entry(hex) {
    const [r, g, b] = rgb_of(hex);
    let best = 0, best_distance = Infinity;
    drawn.colours.forEach((c, index) => {
      const [cr, cg, cb] = rgb_of(c);
      const mean = (r + cr) / 2;
      const distance = (2 + mean / 256) * (r - cr) ** 2 + 4 * (g - cg) ** 2 + (2 + (255 - mean) / 256) * (b - cb) ** 2;
      if (distance < best_distance) {
        best = index;
        best_distance = distance;
      }
    });
    return best;
  }

  function take_colour(text) {
    const field = $("colour"), note = $("colour-note"), nearest = $("take-nearest");
    nearest.hidden = true;
    if (!shown || drawn.colours.length === 0) {
      note.textContent = "This file has no colour table to choose from.";
      return;
    }
    const hex = hex_of_text(text);
    if (!hex) {
      field.setAttribute("aria-invalid", "true");
      note.textContent = `“${text.trim()}” is not a colour: write it as #rrggbb, for example #dc1e1e.`;
      return;
    }
    field.removeAttribute("aria-invalid");
    field.value = hex;
    $("colour-picker").value = hex;
    const index = drawn.colours.indexOf(hex);
    if (index >= 0) {
      note.textContent = `${hex} is index ${index}.`;
      choose_index(index, `${hex} is index ${index}: chosen.` + also_at(drawn.colours, hex, index));
      return;
    }
    const near = nearest_entry(hex);
    note.textContent = `${hex} is not in the colour table. The nearest is index ${near}, ${drawn.colours[near]}.`;
    nearest.textContent = `Take index ${near}`;
    nearest.dataset.index = String(near);
    nearest.hidden = false;
  }

  function watch_colour() {
    const field = $("colour");
    field.addEventListener("keydown", (event) => { if (event.key === "Enter") take_colour(field.value); });
    field.addEventListener("change", () => take_colour(field.value));
    $("colour-picker").addEventListener("change", (event) => take_colour(event.target.value));
    $("take-nearest").addEventListener("click", (event) => {
      const index = Number(event.target.dataset.index);
      choose_index(index, `Index ${index}, ${drawn.colours[index]}, chosen, the nearest entry.`);
      $("colour-note").textContent = `Index ${index}, ${drawn.colours[index]}, chosen, the nearest entry.`;
      // The button goes; the focus goes with the choice, to its swatch.
      const swatch = $("table").children[index];
      event.target.hidden = true;
      if (swatch) swatch.focus();
    });
  }

  // --- The command ---------------------------------------------------------

  // A control character in a pasted line can act on the terminal itself.
  const control_characters = /[\u0000-\u001f\u007f-\u009f]/;
  // What cmd, or PowerShell where such a line is pasted too, reads as more
  // than a letter even between double quotes, and why.
  const cmd_specials = [
    ["%", "cmd reads % as the start of a variable, even between quotes"],
    ["!", "cmd reads ! as the start of a variable where delayed expansion is on"],
    ['"', "a \" would end the quotes"],
    ["\\", "a \\ is a folder separator on Windows, and before a quote it would escape it"],
    ["$", "PowerShell reads $ as the start of a variable, even between double quotes"],
    ["`", "PowerShell reads ` as an escape, even between double quotes"],
    ["“", "PowerShell takes “ for a double quote"],
    ["”", "PowerShell takes ” for a double quote"],
    ["„", "PowerShell takes „ for a double quote"],
  ];

  const posix_quoted = (name) => `'${name.replace(/'/g, "'\\''")}'`;

  // The line that makes the same copy, or why none is given.
  function command_for(entry, shell) {
    const names = [entry.name, entry.out_name];
    if (names.some((n) => control_characters.test(n))) {
      return { refused: "No command is given: the name holds a control character (such as a line break or a " +
        "tab), which a terminal could act on when the line is pasted." };
    }
    if (shell === "posix") return { text: `sheerdot ${names.map(posix_quoted).join(" ")} ${entry.index}` };
    const special = cmd_specials.find(([c]) => names.some((n) => n.includes(c)));
    if (special) {
      return { refused: `No cmd command is given: the name holds ${special[0]}, and ${special[1]}. ` +
        "Rename the file, or use the form for sh." };
    }
    return { text: `sheerdot ${names.map((n) => `"${n}"`).join(" ")} ${entry.index}` };
  }

  function render_command(entry) {
    const box = document.querySelector(".command");
    box.hidden = entry.state !== "ready";
    if (box.hidden) return;
    const { text, refused } = command_for(entry, $("shell").value);
    $("command-text").textContent = text || "";
    $("command-text").parentElement.hidden = !text;
    $("copy-command").setAttribute("aria-disabled", String(!text));
    $("command-note").textContent = refused ||
      `Run it in the folder that holds ${entry.name}.`;
  }

  async function copy_command() {
    const code = $("command-text");
    const text = code.textContent;
    if (!text || !shown) return;
    try {
      await navigator.clipboard.writeText(text);
      say(`Copied: ${text}`);
    } catch {
      window.getSelection().selectAllChildren(code);
      say("The browser would not copy it: the command is selected, press Ctrl+C to copy it.");
    }
  }

  // The frame count where the browser's own decoder tells it; the module
  // tells only whether a second image follows within the head.
  async function count_frames(entry) {
    if (typeof ImageDecoder !== "function" || entry.frames !== 0 || !drawable(entry) ||
      entry.findings & found.not_gif) return;
    entry.frames = -1;
    let decoder = null;
    try {
      decoder = new ImageDecoder({ data: entry.file.stream(), type: "image/gif" });
      await decoder.tracks.ready;
      await decoder.completed;
      const track = decoder.tracks.selectedTrack;
      entry.frames = track ? track.frameCount : -1;
    } catch {
      entry.frames = -1;
    } finally {
      if (decoder) decoder.close();
    }
    if (!entry.listed || entry.frames < 2) return;
    refresh(entry);
    if (entry === shown) render_notes(entry);
  }

  // --- The colour index ----------------------------------------------------

  // A whole number from 0 to 255 in plain digits, or null.
  function index_of_text(text) {
    const trimmed = text.trim();
    if (!/^[0-9]{1,3}$/.test(trimmed)) return null;
    const value = Number(trimmed);
    return value <= 255 ? value : null;
  }

  function set_field(index) {
    const field = $("index");
    field.value = String(index);
    field.setAttribute("aria-valuenow", String(index));
    field.removeAttribute("aria-invalid");
    $("index-error").hidden = true;
  }

  // The field's value, taken when it is committed: Enter, leaving the
  // field, an arrow key. Never a prefix of what is being typed.
  function commit_field() {
    const field = $("index");
    const index = index_of_text(field.value);
    if (index === null) {
      field.setAttribute("aria-invalid", "true");
      const error = $("index-error");
      const kept = $("same").checked || !shown ? `index ${index_committed}` : `index ${shown.index}`;
      error.textContent = field.value.trim() === ""
        ? `Type a colour index from 0 to 255; the files keep ${kept}.`
        : `“${field.value.trim()}” is not a colour index: it is a whole number from 0 to 255. ` +
          `The files keep ${kept}.`;
      error.hidden = false;
      return;
    }
    set_field(index);
    apply_index(index);
  }

  function step_field(event) {
    if (event.key === "Enter") {
      commit_field();
    } else if (event.key === "ArrowUp" || event.key === "ArrowDown") {
      event.preventDefault();
      const from = index_of_text($("index").value);
      const base = from === null ? index_committed : from;
      set_field(Math.min(255, Math.max(0, base + (event.key === "ArrowUp" ? 1 : -1))));
      commit_field();
    }
  }

  function choose_index(index, message) {
    set_field(index);
    apply_index(index);
    say(message);
  }

  // A new index for every file, or for the file shown alone. The copies are
  // remade when next wanted, so this costs little whatever the list holds.
  function apply_index(index) {
    const every = $("same").checked;
    index_committed = index;
    const targets = every ? files : shown ? [shown] : [];
    for (const entry of targets) {
      if (entry.index === index) continue;
      entry.index = index;
      entry.saved = false;
      discard_copy(entry);
      refresh(entry);
    }
    render_view();
  }

  // --- Files ---------------------------------------------------------------

  // The first `capacity` bytes of a file, and whether they are all of it.
  async function first_bytes(file, capacity) {
    const reader = file.stream().getReader();
    const chunks = [];
    let length = 0, whole = false;
    while (length < capacity) {
      const { done, value } = await reader.read();
      if (done) {
        whole = true;
        break;
      }
      chunks.push(value);
      length += value.length;
    }
    if (!whole) reader.cancel().catch(() => {});
    const bytes = new Uint8Array(Math.min(length, capacity));
    let at = 0;
    for (const chunk of chunks) {
      const part = chunk.subarray(0, bytes.length - at);
      bytes.set(part, at);
      at += part.length;
    }
    return { bytes, whole };
  }

  class page_error extends Error {}

  // The browsers' own words for a failed read ("network error", "Error in
  // input stream") say nothing to a user.
  function read_error_words(error) {
    if (error.name === "NotFoundError") return "it is no longer there";
    if (error instanceof page_error) return error.message;
    return "the browser could not read it; it may have changed or gone since it was chosen";
  }

  async function read_head(entry) {
    try {
      const capacity = wasm.sheerdot_head_capacity();
      const { bytes, whole } = await first_bytes(entry.file, capacity);
      if (!entry.listed) return;
      // A file that ends within its head is known by its bytes alone.
      entry.small = whole;
      entry.size = whole ? bytes.length : entry.file.size;
      if (!whole && entry.size < capacity) throw new page_error("it changed while it was read");
      const pass = run_pass(bytes, entry.size, entry.index);
      if (pass.error !== 0) return fail(entry, `${entry.name}: the copy could not be made (error ${pass.error})`);
      examine(entry, bytes, pass);
      entry.state = "ready";
    } catch (error) {
      if (entry.listed) fail(entry, `${entry.name}: cannot be read (${read_error_words(error)})`);
    }
  }

  // Rows are brought up to date once a frame, not once a file.
  const dirty = new Set();
  let frame_asked = false;

  function flush_rows() {
    for (const e of dirty) if (e.listed) refresh(e);
    dirty.clear();
    show_counts();
  }

  // What the list holds, in the status and in whether there is anything to
  // save.
  function show_counts() {
    $("save-all").disabled = !files.some((e) => e.state === "ready");
    say(summary());
  }

  function mark_dirty(entry) {
    dirty.add(entry);
    if (frame_asked) return;
    frame_asked = true;
    requestAnimationFrame(() => {
      frame_asked = false;
      flush_rows();
    });
  }

  async function read_batch(batch) {
    let next = 0;
    const reader = async () => {
      while (next < batch.length) {
        const entry = batch[next++];
        if (!entry.listed) continue;
        await read_head(entry);
        if (entry.listed) mark_dirty(entry);
      }
    };
    await Promise.all(Array.from({ length: Math.min(readers_per_batch, batch.length) }, reader));
  }

  // A file as the list knows it: two folders may hold files of one name,
  // and one file may come twice, chosen and then dropped. Asking Chromium
  // for a file's size or time costs about 0.2 ms, so only files whose name
  // is listed already are asked.
  const identity_of = (file) => `${file.size}\n${file.lastModified}`;
  const listed_by_name = new Map();

  // Taken when first wanted, so from the file as it is now: a listed file
  // whose size has changed since it was read is marked so, and the new
  // choice takes its place.
  function identity(entry) {
    if (entry.identity !== null) return entry.identity;
    entry.identity = identity_of(entry.file);
    if (entry.state === "ready" && entry.file.size !== entry.size) mark_changed(entry);
    return entry.identity;
  }

  // Choosing, dropping and pasting all add to the list. A file already
  // listed is left out; one whose row says it failed or changed is chosen
  // again, and its new row takes the place of the old.
  async function add_files(list) {
    const incoming = [...list];
    if (incoming.length === 0) return;
    const fine = (e) => e.state !== "failed" && e.state !== "changed";
    const taken = [], replaced = new Set(), suspects = new Set();
    const in_batch = new Map();
    let repeated = 0;
    for (const file of incoming) {
      const listed = listed_by_name.get(file.name) || [];
      const earlier = in_batch.get(file.name) || [];
      let id = null;
      if (listed.some(fine) || earlier.length) {
        // First, as it may find a listed namesake changed.
        for (const e of listed) if (fine(e)) identity(e);
        for (const item of earlier) if (item.id === null) item.id = identity_of(item.file);
        id = identity_of(file);
        if (listed.some((e) => fine(e) && e.identity === id) || earlier.some((item) => item.id === id)) {
          ++repeated;
          continue;
        }
        for (const e of listed) if (fine(e)) suspects.add(e);
      }
      for (const e of listed) if (!fine(e)) replaced.add(e);
      const item = { file, id };
      if (!in_batch.has(file.name)) in_batch.set(file.name, []);
      in_batch.get(file.name).push(item);
      taken.push(item);
    }
    // A namesake of another size or time is another file, or the same one
    // changed since it was listed: then the new one takes its place.
    if (suspects.size) {
      const checked = [...suspects];
      const verdicts = await Promise.all(checked.map((e) => unchanged(e)));
      checked.forEach((e, i) => { if (!verdicts[i]) replaced.add(e); });
    }
    const gone = [...replaced].filter((e) => e.listed);
    if (gone.length) remove_entries(gone);
    status_note = repeated === 0 ? "" : ` ${repeated} already listed, not added again.`;
    if (taken.length === 0) return say(summary());
    const batch = taken.map(({ file, id }) => ({ file, identity: id, name: file.name, size: 0, small: false,
      index: index_committed, out_name: claim_output_name(file.name), state: "reading", error: "", head: null,
      table: new Uint8Array(0), findings: 0, pixels: 0, dimensions: "", images_after: 0, own_transparent: false,
      own_index: 0, frames: 0, url: null, copy: null, version: 0, making: null, saved: false, checking: false,
      checked: false, listed: true }));
    const rows = document.createDocumentFragment();
    for (const entry of batch) {
      if (!listed_by_name.has(entry.name)) listed_by_name.set(entry.name, []);
      listed_by_name.get(entry.name).push(entry);
      rows.append(row_for(entry));
      refresh(entry);
      files.push(entry);
    }
    $("list").append(rows);
    $("list-section").hidden = false;
    say(summary());
    read_batch(batch).then(() => {
      // The last rows at once, not a frame later.
      flush_rows();
      const first = batch.find((e) => e.listed);
      if (first && !shown) show_entry(first);
      else if (shown && batch.includes(shown)) render_view();
    });
  }

  // Entries leave the list with everything made for them: the row, the URL,
  // the name, the view. A read still under way finds them gone and stops.
  function remove_entries(entries) {
    const leaving = new Set(entries);
    for (const entry of leaving) {
      entry.listed = false;
      discard_copy(entry);
      entry.row.remove();
      names_in_use.delete(entry.out_name.toLowerCase());
      const namesakes = listed_by_name.get(entry.name).filter((e) => e !== entry);
      if (namesakes.length) listed_by_name.set(entry.name, namesakes);
      else listed_by_name.delete(entry.name);
      dirty.delete(entry);
      if (entry === shown) hide_view();
    }
    const kept = files.filter((e) => !leaving.has(e));
    files.length = 0;
    files.push(...kept);
    $("list-section").hidden = files.length === 0;
    show_counts();
  }

  // One file removed by its button or Delete; the focus goes on to the row
  // that takes its place, or the one before, or the file chooser.
  function remove_one(entry) {
    const had_focus = entry.row.contains(document.activeElement);
    const at = files.indexOf(entry);
    remove_entries([entry]);
    status_note = "";
    say(summary() || `${entry.name} removed; the list is empty.`);
    if (!had_focus) return;
    const next = files[Math.min(at, files.length - 1)];
    (next ? next.row.querySelector(".name") : $("files")).focus();
  }

  function clear_list() {
    remove_entries(files.slice());
    status_note = "";
    say("The list is empty.");
    $("files").focus();
  }

  // --- Save all ------------------------------------------------------------

  // The copy of one entry from its file, read once: the head is checked on
  // the way and the length at the end, so that a file changed since it was
  // chosen fails the write instead of making a mix.
  function copy_stream(entry) {
    const pass = copy_head(entry);
    const reader = entry.file.stream().getReader();
    let at = 0, head_written = false;
    return new ReadableStream({
      async pull(controller) {
        let chunk;
        try {
          chunk = await reader.read();
        } catch {
          throw new Error(changed_words);
        }
        if (chunk.done) {
          if (at !== entry.size) throw new Error(changed_words);
          if (!head_written) controller.enqueue(pass.out);
          return controller.close();
        }
        const bytes = chunk.value;
        if (!same_bytes(entry.head, at, bytes) || at + bytes.length > entry.size) {
          reader.cancel();
          throw new Error(changed_words);
        }
        const skip = Math.max(0, Math.min(bytes.length, pass.rest_from - at));
        at += bytes.length;
        if (!head_written && at >= pass.rest_from) {
          controller.enqueue(pass.out);
          head_written = true;
        }
        if (skip < bytes.length) controller.enqueue(bytes.subarray(skip));
      },
      cancel() { return reader.cancel(); },
    });
  }

  async function exists_in(folder, name) {
    try {
      await folder.getFileHandle(name);
      return true;
    } catch (error) {
      if (error.name === "NotFoundError") return false;
      throw error;
    }
  }

  // Each copy goes in under its name. The browser writes to a file of its
  // own and puts it in place only when the copy is whole, as the command
  // replaces an existing output; a name made for a copy that then fails is
  // removed again.
  async function save_to_folder(folder, entry) {
    const existed = await exists_in(folder, entry.out_name);
    const handle = await folder.getFileHandle(entry.out_name, { create: true });
    try {
      const writable = await handle.createWritable();
      await copy_stream(entry).pipeTo(writable);
    } catch (error) {
      if (!existed) await folder.removeEntry(entry.out_name).catch(() => {});
      throw error;
    }
    return existed;
  }

  async function save_all_to_folder() {
    let folder;
    try {
      folder = await window.showDirectoryPicker({ mode: "readwrite" });
    } catch (error) {
      if (error.name !== "AbortError") say(`No folder chosen: ${error.message}`);
      return;
    }
    let saved = 0, replaced = 0;
    const problems = [];
    for (const entry of files.slice()) {
      if (entry.state !== "ready" || !entry.listed) continue;
      try {
        if (await save_to_folder(folder, entry)) ++replaced;
        ++saved;
        entry.saved = true;
      } catch (error) {
        const message = error.message || error.name;
        if (message === changed_words) {
          mark_changed(entry);
          problems.push(`${entry.out_name}: ${entry.name} ${changed_words}`);
        } else {
          problems.push(`${entry.out_name}: ${message}`);
        }
      }
      if (entry.listed) refresh(entry);
    }
    status_note = ` ${saved} file(s) saved to ${folder.name}` + (replaced ? `, ${replaced} of them replaced.` : ".") +
      (problems.length ? ` Not saved: ${problems.join("; ")}.` : "");
    say(summary());
  }

  // Without a folder to write to, each copy is downloaded in turn, through
  // its own link and its check.
  async function save_all_as_downloads() {
    let started = 0, changed = 0;
    for (const entry of files.slice()) {
      if (entry.state !== "ready" || !entry.listed) continue;
      if (!(await prepare(entry, true))) {
        if (entry.state === "changed") ++changed;
        continue;
      }
      entry.checked = true;
      entry.link.click();
      ++started;
      // Browsers drop downloads that follow each other too closely.
      await new Promise((resolve) => setTimeout(resolve, 150));
    }
    status_note = ` ${started} download(s) started` +
      (changed ? `; ${changed} not saved: ${changed_words}.` : ".");
    say(summary());
  }

  function watch_drops() {
    let depth = 0;
    document.addEventListener("dragenter", (event) => {
      event.preventDefault();
      if (++depth === 1) document.body.classList.add("dropping");
    });
    document.addEventListener("dragleave", () => {
      if (--depth <= 0) { depth = 0; document.body.classList.remove("dropping"); }
    });
    document.addEventListener("dragover", (event) => {
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = "copy";
    });
    document.addEventListener("drop", (event) => {
      event.preventDefault();
      depth = 0;
      document.body.classList.remove("dropping");
      if (event.dataTransfer && event.dataTransfer.files.length) add_files(event.dataTransfer.files);
    });
  }

  function watch_list() {
    const list = $("list");
    const ready_link = (event) => {
      const entry = event.target instanceof Element && event.target.closest("a.save") ? entry_of(event.target) : null;
      if (!entry) return;
      prepare(entry);
      // "Save link as" takes the URL without a click: a larger file found
      // changed meanwhile loses it, and the save fails instead.
      if (event.type === "contextmenu" && !entry.small && entry.state === "ready") {
        unchanged(entry).then((same) => { if (!same && entry.listed && entry.state === "ready") mark_changed(entry); });
      }
    };
    for (const type of ["focusin", "pointerover", "pointerdown", "contextmenu"]) {
      list.addEventListener(type, ready_link);
    }
    list.addEventListener("click", (event) => {
      const target = event.target instanceof Element ? event.target : null;
      if (!target) return;
      if (target.closest("a.save")) return save_through_link(event);
      if (target.closest("button.remove")) {
        const entry = entry_of(target);
        if (entry) remove_one(entry);
        return;
      }
      const entry = target.closest("button.name") ? entry_of(target) : null;
      if (entry) show_entry(entry);
    });
    list.addEventListener("keydown", (event) => {
      if (event.key !== "Delete" || event.ctrlKey || event.altKey || event.metaKey) return;
      const entry = entry_of(event.target);
      if (!entry) return;
      event.preventDefault();
      remove_one(entry);
    });
  }

  function watch_paste() {
    document.addEventListener("paste", (event) => {
      const data = event.clipboardData;
      if (!data || data.files.length === 0) return;
      event.preventDefault();
      add_files(data.files);
    });
  }

  async function start() {
    try {
      const { instance } = await WebAssembly.instantiate(bytes_of_base64(module_base64), {});
      wasm = instance.exports;
    } catch (error) {
      say(`This browser cannot run the page's WebAssembly: ${error.message}`);
      $("files").disabled = true;
      return;
    }
    // A choice adds to the list. The field is emptied, so that the same
    // file chosen again, after it changed, is a choice too.
    $("files").addEventListener("change", (event) => {
      const chosen = [...event.target.files];
      event.target.value = "";
      add_files(chosen);
    });
    $("clear").addEventListener("click", clear_list);
    const field = $("index");
    field.addEventListener("change", commit_field);
    field.addEventListener("keydown", step_field);
    watch_picture();
    watch_table();
    watch_colour();
    const windows = /win/i.test((navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform);
    $("shell").value = windows ? "cmd" : "posix";
    $("shell").addEventListener("change", () => { if (shown) render_command(shown); });
    $("copy-command").addEventListener("click", copy_command);
    $("same").addEventListener("change", () => { if ($("same").checked) commit_field(); });
    const save_all = $("save-all");
    if ("showDirectoryPicker" in window) {
      save_all.textContent = "Save all to a folder…";
      save_all.addEventListener("click", save_all_to_folder);
    } else {
      save_all.textContent = "Save all as downloads";
      save_all.addEventListener("click", save_all_as_downloads);
    }
    watch_list();
    watch_drops();
    watch_paste();
    document.documentElement.dataset.ready = "true";
  }

  start();
})();
