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
    const pass = run_pass(entry.head, entry.size, entry.index);
    if (pass.error !== 0) throw new Error(`the copy could not be made (error ${pass.error})`);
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
      entry.url = URL.createObjectURL(copy);
      entry.link.href = entry.url;
      if (entry === shown) show_result(entry);
      return true;
    }
    return false;
  }

  function discard_copy(entry) {
    ++entry.version;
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
      note("has a control extension of its own",
        "It has a Graphic Control Extension of its own before its first image. The new one goes in " +
        "front of it; viewers that follow the later one may keep the colour opaque.");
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
    for (const entry of files) counts[kind_of(entry)] = (counts[kind_of(entry)] || 0) + 1;
    const words = kind_words.filter(([kind]) => counts[kind]).map(([kind, text]) => `${counts[kind]} ${text}`);
    return words.join(", ") + "." + status_note;
  }

  function row_for(entry) {
    const li = document.createElement("li");
    const name = document.createElement("button");
    name.type = "button";
    name.className = "name";
    name.textContent = entry.name;
    name.setAttribute("aria-pressed", "false");
    const state = document.createElement("span");
    state.className = "state";
    const link = document.createElement("a");
    link.className = "save";
    link.download = entry.out_name;
    link.textContent = entry.out_name;
    // Focusable and a link before its URL exists, which comes when the link
    // is pointed at or focused.
    link.tabIndex = 0;
    link.setAttribute("role", "link");
    link.hidden = true;
    li.append(name, state, link);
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

  let picture_pixels = null;

  function mark_shown(entry, on) {
    if (!entry || !entry.row) return;
    entry.row.classList.toggle("shown", on);
    entry.row.querySelector(".name").setAttribute("aria-pressed", String(on));
  }

  async function show_entry(entry) {
    mark_shown(shown, false);
    shown = entry;
    mark_shown(entry, true);
    $("view").hidden = false;
    $("view-name").textContent = entry.name;
    if (!$("same").checked) set_field(entry.index);
    render_view();
    await draw_picture(entry);
  }

  function hide_view() {
    shown = null;
    picture_pixels = null;
    $("view").hidden = true;
    $("view-name").textContent = "";
    $("notes").replaceChildren();
    $("picture").hidden = true;
    $("no-picture").hidden = true;
    $("result").removeAttribute("src");
    $("table").replaceChildren();
  }

  const drawable = (entry) => entry.state === "ready" && entry.size <= picture_file_limit &&
    entry.pixels <= pixel_budget;

  function show_result(entry) {
    const result = $("result");
    if (drawable(entry) && entry.url) {
      result.alt = `${entry.out_name}, index ${entry.index} transparent`;
      result.src = entry.url;
      result.hidden = false;
    } else {
      result.removeAttribute("src");
      result.hidden = true;
    }
  }

  function render_view() {
    const entry = shown;
    if (!entry) return;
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
    if (drawable(entry)) prepare(entry);
    show_result(entry);
    if (!drawable(entry)) $("picture").hidden = true;
    render_table(entry);
  }

  function render_table(entry) {
    const table = $("table");
    table.replaceChildren();
    const colours = entry.state === "ready" ? colours_of(entry) : [];
    const kind = entry.findings & found.local_table ? "local, the first image's own" : "global";
    $("table-title").textContent = colours.length
      ? `Colour table (${kind}, ${colours.length} colours)`
      : "Colour table: none found";
    colours.forEach((hex, index) => {
      const button = document.createElement("button");
      button.type = "button";
      button.setAttribute("aria-label", `${index} ${hex}`);
      button.setAttribute("aria-pressed", String(index === entry.index));
      button.title = `Make index ${index}, ${hex}, transparent`;
      const swatch = document.createElement("span");
      swatch.className = "swatch";
      swatch.style.background = hex;
      const text = document.createElement("span");
      text.textContent = `${index} ${hex}`;
      button.append(swatch, text);
      button.addEventListener("click", () =>
        choose_index(index, `Index ${index}, ${hex}, chosen.` + also_at(colours, hex, index)));
      table.append(button);
    });
  }

  // The other entries of the same colour, whose pixels stay opaque.
  function also_at(colours, hex, index) {
    const others = colours.flatMap((c, i) => (c === hex && i !== index ? [i] : []));
    return others.length ? ` The same colour stands at ${others.join(", ")} too; those pixels stay opaque.` : "";
  }

  async function draw_picture(entry) {
    const canvas = $("picture");
    const none = $("no-picture");
    picture_pixels = null;
    canvas.hidden = true;
    none.hidden = true;
    if (!drawable(entry)) return;
    let bitmap;
    try {
      bitmap = await createImageBitmap(entry.file);
    } catch {
      if (shown !== entry) return;
      none.textContent = "The browser cannot draw this file, so no picture is shown.";
      none.hidden = false;
      $("result").hidden = true;
      return;
    }
    if (shown !== entry) return bitmap.close();
    const scale = Math.max(1, Math.floor(320 / Math.max(bitmap.width, bitmap.height)));
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    picture_pixels = context.getImageData(0, 0, canvas.width, canvas.height);
    canvas.style.width = `${canvas.width * scale}px`;
    $("result").style.width = `${canvas.width * scale}px`;
    canvas.hidden = false;
  }

  function pick_pixel(event) {
    const entry = shown;
    if (!entry || !picture_pixels) return;
    const canvas = $("picture");
    const box = canvas.getBoundingClientRect();
    const x = Math.min(canvas.width - 1, Math.floor(((event.clientX - box.left) * canvas.width) / box.width));
    const y = Math.min(canvas.height - 1, Math.floor(((event.clientY - box.top) * canvas.height) / box.height));
    const at = 4 * (y * canvas.width + x);
    const [r, g, b, a] = picture_pixels.data.slice(at, at + 4);
    if (a === 0) return say(`The pixel at ${x}, ${y} is transparent in the original already.`);
    const hex = hex_of(r, g, b);
    const colours = colours_of(entry);
    const index = colours.indexOf(hex);
    if (index < 0) return say(`The pixel at ${x}, ${y} is ${hex}, which is not in the colour table.`);
    const others = colours.flatMap((c, i) => (c === hex && i !== index ? [i] : []));
    choose_index(index, `The pixel at ${x}, ${y} is ${hex}: index ${index} chosen.` +
      (others.length ? ` The colour stands at ${others.join(", ")} too; the first is taken.` : ""));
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

  function add_files(list) {
    const batch = [...list].map((file) => ({ file, name: file.name, size: 0, small: false, index: index_committed,
      out_name: claim_output_name(file.name), state: "reading", error: "", head: null, table: new Uint8Array(0),
      findings: 0, pixels: 0, dimensions: "", url: null, version: 0, making: null, saved: false, checking: false,
      checked: false, listed: true }));
    if (batch.length === 0) return;
    const rows = document.createDocumentFragment();
    for (const entry of batch) {
      rows.append(row_for(entry));
      refresh(entry);
      files.push(entry);
    }
    $("list").append(rows);
    $("list-section").hidden = false;
    status_note = "";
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
      dirty.delete(entry);
      if (entry === shown) hide_view();
    }
    const kept = files.filter((e) => !leaving.has(e));
    files.length = 0;
    files.push(...kept);
    $("list-section").hidden = files.length === 0;
    $("save-all").disabled = !files.some((e) => e.state === "ready");
    say(summary());
  }

  // --- Save all ------------------------------------------------------------

  // The copy of one entry from its file, read once: the head is checked on
  // the way and the length at the end, so that a file changed since it was
  // chosen fails the write instead of making a mix.
  function copy_stream(entry) {
    const pass = run_pass(entry.head, entry.size, entry.index);
    if (pass.error !== 0) throw new Error(`the copy could not be made (error ${pass.error})`);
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
      const entry = target.closest("button.name") ? entry_of(target) : null;
      if (entry) show_entry(entry);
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
    // A new choice replaces the list. The field is emptied, so that the
    // same file chosen again, after it changed, is a choice too.
    $("files").addEventListener("change", (event) => {
      const chosen = [...event.target.files];
      event.target.value = "";
      remove_entries(files.slice());
      add_files(chosen);
    });
    const field = $("index");
    field.addEventListener("change", commit_field);
    field.addEventListener("keydown", step_field);
    $("picture").addEventListener("click", pick_pixel);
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
    document.documentElement.dataset.ready = "true";
  }

  start();
})();
