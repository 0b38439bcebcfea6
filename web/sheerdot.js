"use strict";
// The page around the WebAssembly module: it reads the first bytes of each
// file, lets the module write the head of the copy, and offers that head
// followed by a slice of the file itself. Every rule of the format is the
// module's; the script only shows what the module found.
(() => {
  const module_base64 = "@SHEERDOT_MODULE@";
  // Pictures are drawn only up to this size, so that a huge file costs no
  // more memory than a small one.
  const picture_limit = 64 * 1024 * 1024;
  // The module's findings, one bit each.
  const found = { not_gif: 1, unchanged: 2, no_block: 4, control_before: 8, local_table: 16 };

  const $ = (id) => document.getElementById(id);
  const files = [];
  let shown = null;
  let wasm = null;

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

  function output_name(name) {
    const dot = /\.gif$/i.exec(name);
    return dot ? `${name.slice(0, dot.index)}-transparent${name.slice(dot.index)}` : `${name}-transparent.gif`;
  }

  function hex_of(r, g, b) { return "#" + [r, g, b].map((v) => v.toString(16).padStart(2, "0")).join(""); }

  // --- The module's part ---------------------------------------------------

  function rewrite(entry) {
    const memory = () => wasm.memory.buffer;
    new Uint8Array(memory(), wasm.sheerdot_input_head(), entry.head.length).set(entry.head);
    const error = wasm.sheerdot_rewrite(BigInt(entry.size), entry.head.length, entry.index);
    if (error !== 0) return fail(entry, `${entry.name}: the copy could not be made (error ${error})`);
    const head = new Uint8Array(memory(), wasm.sheerdot_output_head(), wasm.sheerdot_output_head_length()).slice();
    const rest_from = Number(wasm.sheerdot_rest_from());
    const parts = rest_from < entry.size ? [head, entry.file.slice(rest_from)] : [head];
    entry.findings = wasm.sheerdot_findings();
    const offset = wasm.sheerdot_table_offset(), entries = wasm.sheerdot_table_entries();
    entry.colours = [];
    for (let i = 0; i < entries; ++i) {
      const at = offset + 3 * i;
      entry.colours.push(hex_of(entry.head[at], entry.head[at + 1], entry.head[at + 2]));
    }
    if (entry.url) URL.revokeObjectURL(entry.url);
    entry.output = new Blob(parts, { type: "image/gif" });
    entry.url = URL.createObjectURL(entry.output);
    entry.state = "ready";
  }

  function fail(entry, message) {
    entry.state = "error";
    entry.error = message;
    if (entry.url) URL.revokeObjectURL(entry.url);
    entry.output = entry.url = null;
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
    if (entry.colours.length === 0 && !(f & (found.not_gif | found.unchanged | found.no_block))) {
      note("no colour table found", "No colour table of the first image was found in its first 64 KiB.");
    } else if (entry.colours.length > 0 && entry.index >= entry.colours.length) {
      note("index past its colours", `Index ${entry.index} is past the ${entry.colours.length} colours of its table: ` +
        "no pixel turns transparent.");
    }
    if (entry.size > picture_limit) {
      note("not drawn", `At ${size_in_words(entry.size)} it is not drawn, to keep the memory low; its copy is ready.`);
    }
    return notes;
  }

  function render_row(entry) {
    const li = entry.row;
    li.replaceChildren();
    li.classList.toggle("shown", entry === shown);
    const show = document.createElement("button");
    show.type = "button";
    show.className = "name";
    show.textContent = entry.name;
    show.setAttribute("aria-pressed", String(entry === shown));
    show.addEventListener("click", () => show_entry(entry));
    const state = document.createElement("span");
    state.className = "state";
    if (entry.state === "error") {
      state.classList.add("error");
      state.textContent = entry.error;
    } else if (entry.state === "reading") {
      state.textContent = "reading…";
    } else {
      const notes = notes_of(entry);
      state.textContent = `index ${entry.index}, ${size_in_words(entry.size)}, ` +
        (entry.saved ? "saved to the folder" : "ready") + notes.map((n) => `; ${n.short}`).join("");
      if (notes.length) state.classList.add("warning");
    }
    li.append(show, state);
    if (entry.state === "ready") {
      const link = document.createElement("a");
      link.href = entry.url;
      link.download = entry.out_name;
      link.textContent = entry.out_name;
      li.append(link);
    }
  }

  function render_list() {
    $("list-section").hidden = files.length === 0;
    for (const entry of files) render_row(entry);
    const ready = files.filter((e) => e.state === "ready").length;
    $("save-all").disabled = ready === 0;
  }

  // --- The file shown ------------------------------------------------------

  let picture_pixels = null;

  async function show_entry(entry) {
    shown = entry;
    render_list();
    const view = $("view");
    view.hidden = false;
    $("view-name").textContent = entry.name;
    if (!$("same").checked) $("index").value = String(entry.index);
    render_view();
    await draw_picture(entry);
  }

  function render_view() {
    const entry = shown;
    if (!entry) return;
    const notes = $("notes");
    notes.replaceChildren();
    const lines = entry.state === "error" ? [entry.error] : notes_of(entry).map((n) => n.text);
    for (const line of lines) {
      const li = document.createElement("li");
      li.className = "warning";
      li.textContent = line;
      notes.append(li);
    }
    const result = $("result");
    if (entry.state === "ready" && entry.size <= picture_limit) {
      result.alt = `${entry.out_name}, index ${entry.index} transparent`;
      result.src = entry.url;
      result.hidden = false;
    } else {
      result.removeAttribute("src");
      result.hidden = true;
    }
    render_table(entry);
  }

  function render_table(entry) {
    const table = $("table");
    table.replaceChildren();
    const colours = entry.state === "ready" ? entry.colours : [];
    const kind = entry.findings & found.local_table ? "the first image's own" : "global";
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
      button.addEventListener("click", () => choose_index(index, `Index ${index}, ${hex}, chosen.` + also_at(entry, hex, index)));
      table.append(button);
    });
  }

  // The other entries of the same colour, whose pixels stay opaque.
  function also_at(entry, hex, index) {
    const others = entry.colours.flatMap((c, i) => (c === hex && i !== index ? [i] : []));
    return others.length ? ` The same colour stands at ${others.join(", ")} too; those pixels stay opaque.` : "";
  }

  async function draw_picture(entry) {
    const canvas = $("picture");
    const none = $("no-picture");
    picture_pixels = null;
    canvas.hidden = true;
    none.hidden = true;
    if (entry.state !== "ready" || entry.size > picture_limit) return;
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
    const index = entry.colours.indexOf(hex);
    if (index < 0) return say(`The pixel at ${x}, ${y} is ${hex}, which is not in the colour table.`);
    const others = entry.colours.flatMap((c, i) => (c === hex && i !== index ? [i] : []));
    choose_index(index, `The pixel at ${x}, ${y} is ${hex}: index ${index} chosen.` +
      (others.length ? ` The colour stands at ${others.join(", ")} too; the first is taken.` : ""));
  }

  // --- Index and files -----------------------------------------------------

  function choose_index(index, message) {
    $("index").value = String(index);
    apply_index(index);
    say(message);
  }

  function apply_index(index) {
    const targets = $("same").checked ? files : shown ? [shown] : [];
    for (const entry of targets) {
      entry.index = index;
      entry.saved = false;
      if (entry.head) rewrite(entry);
    }
    render_list();
    render_view();
  }

  function index_typed() {
    const text = $("index").value.trim();
    const index = Number(text);
    if (text === "" || !Number.isInteger(index) || index < 0 || index > 255) {
      say("The colour index is a whole number from 0 to 255.");
      return;
    }
    say("");
    apply_index(index);
  }

  async function read_head(entry) {
    try {
      const length = Math.min(entry.size, wasm.sheerdot_head_capacity());
      // The whole of a small file, not a slice: Chromium gives a file that
      // is gone a size of 0, and only a read of the file itself then fails.
      const part = length === entry.size ? entry.file : entry.file.slice(0, length);
      entry.head = new Uint8Array(await part.arrayBuffer());
      if (entry.head.length !== length) throw new Error("the file changed while it was read");
      rewrite(entry);
    } catch (error) {
      fail(entry, `${entry.name}: cannot be read (${error.message || error.name})`);
    }
  }

  async function add_files(list, replace) {
    if (replace) {
      for (const entry of files) if (entry.url) URL.revokeObjectURL(entry.url);
      files.length = 0;
      $("list").replaceChildren();
      shown = null;
    }
    const index = Number($("index").value);
    const start = Number.isInteger(index) && index >= 0 && index <= 255 ? index : 1;
    const added = [...list].map((file) => {
      const entry = { file, name: file.name, out_name: output_name(file.name), size: file.size, index: start,
        state: "reading", head: null, findings: 0, colours: [], output: null, url: null, saved: false,
        row: document.createElement("li") };
      $("list").append(entry.row);
      files.push(entry);
      return entry;
    });
    if (added.length === 0) return;
    render_list();
    await Promise.all(added.map(read_head));
    render_list();
    const failed = added.filter((e) => e.state === "error").length;
    say(`${added.length - failed} of ${added.length} file(s) ready` + (failed ? `, ${failed} could not be read.` : "."));
    if (!shown || !files.includes(shown)) await show_entry(added[0]);
    else render_view();
  }

  async function save_all() {
    let folder;
    try {
      folder = await window.showDirectoryPicker({ mode: "readwrite" });
    } catch (error) {
      if (error.name !== "AbortError") say(`No folder chosen: ${error.message}`);
      return;
    }
    let saved = 0;
    const problems = [];
    for (const entry of files) {
      if (entry.state !== "ready") continue;
      try {
        const handle = await folder.getFileHandle(entry.out_name, { create: true });
        // The browser writes to a file of its own and puts it in place on close.
        const writable = await handle.createWritable();
        await entry.output.stream().pipeTo(writable);
        entry.saved = true;
        ++saved;
      } catch (error) {
        problems.push(`${entry.out_name}: ${error.message || error.name}`);
      }
    }
    render_list();
    say(`${saved} file(s) saved to ${folder.name}.` + (problems.length ? ` Not saved: ${problems.join("; ")}` : ""));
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
      if (event.dataTransfer && event.dataTransfer.files.length) add_files(event.dataTransfer.files, false);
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
    $("files").addEventListener("change", (event) => add_files(event.target.files, true));
    $("index").addEventListener("input", index_typed);
    $("picture").addEventListener("click", pick_pixel);
    $("same").addEventListener("change", () => { if ($("same").checked) index_typed(); });
    if ("showDirectoryPicker" in window) {
      $("save-all-field").hidden = false;
      $("save-all").addEventListener("click", save_all);
    }
    watch_drops();
    document.documentElement.dataset.ready = "true";
  }

  start();
})();
