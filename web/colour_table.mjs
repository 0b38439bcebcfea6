// The colour table of the file shown: a swatch an entry, the one chosen
// and those the first image uses marked, moved in by the keys; and
// choosing an index by a colour typed or picked. It owns the table's
// colours, which the picture asks for by their red, green and blue.
import { $ } from "./dom.mjs";
import { colours_of, hex_of_text, luminance, nearest_entry, packed_of, rgb_of } from "./colours.mjs";
import { states } from "./entries.mjs";
import { show_chosen } from "./index_field.mjs";

// The entry the table was built for, and whether it was ready then.
let table_entry = null, table_ready = false;
// Its colours as #rrggbb; each colour, packed as 0xrrggbb, to the entries
// that hold it; 1 for each entry the first image uses, once it is drawn.
let colours = [];
let by_colour = new Map();
let used = null;
// What choosing an index does, given by watch_table.
let choose = null;

export const table_colours = () => colours;

export const indexes_of = (r, g, b) => by_colour.get(packed_of(r, g, b)) || [];

export function show_table(entry) {
  if (table_entry !== entry || table_ready !== (entry.state === states.ready)) build_table(entry);
  else update_table(entry);
}

export function build_table(entry) {
  table_entry = entry;
  table_ready = entry.state === states.ready;
  const table = $("table");
  table.replaceChildren();
  colours = table_ready ? colours_of(entry.table) : [];
  by_colour = new Map();
  colours.forEach((hex, index) => {
    const packed = packed_of(...rgb_of(hex));
    if (!by_colour.has(packed)) by_colour.set(packed, []);
    by_colour.get(packed).push(index);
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

export function forget_table() {
  table_entry = null;
  $("table").replaceChildren();
}

// Which entries of the table the picture uses, by the colours of its
// pixels, `data` as a canvas holds them.
export function find_used(data) {
  used = new Uint8Array(colours.length);
  let last = -1;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3] === 0) continue;
    const packed = packed_of(data[i], data[i + 1], data[i + 2]);
    if (packed === last) continue;
    last = packed;
    const indexes = by_colour.get(packed);
    if (indexes) for (const k of indexes) used[k] = 1;
  }
}

export function forget_used() { used = null; }

// The chosen mark, the entries used, and the one Tab stop, changed in
// place: the focus stays on the swatch it is on.
export function update_table(entry) {
  const kind = entry.found.local_table ? "local, the first image's own" : "global";
  $("table-title").textContent = colours.length
    ? `Colour table (${kind}, ${colours.length} colours)` : "Colour table: none found";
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
  show_chosen(entry, colours);
}

function describe_swatch(swatch) {
  const index = Number(swatch.dataset.index);
  const use = used ? (used[index] ? ", used by the first image" : ", not in the first image") : "";
  const chosen = table_entry && table_entry.index === index ? ", chosen" : "";
  return `Index ${index}, ${colours[index]}${use}${chosen}`;
}

// The other entries of the same colour, whose pixels stay opaque.
function also_at(hex, index) {
  const others = colours.flatMap((c, i) => (c === hex && i !== index ? [i] : []));
  return others.length ? ` The same colour stands at ${others.join(", ")} too; those pixels stay opaque.` : "";
}

// The note under the colour field goes with the file it was about.
export function clear_colour_note() {
  $("colour-note").textContent = "";
  $("take-nearest").hidden = true;
}

function take_colour(text) {
  const field = $("colour"), note = $("colour-note"), nearest = $("take-nearest");
  nearest.hidden = true;
  if (!table_entry || colours.length === 0) {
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
  const index = colours.indexOf(hex);
  if (index >= 0) {
    note.textContent = `${hex} is index ${index}.`;
    choose(index, `${hex} is index ${index}: chosen.` + also_at(hex, index));
    return;
  }
  const near = nearest_entry(colours, hex);
  note.textContent = `${hex} is not in the colour table. The nearest is index ${near}, ${colours[near]}.`;
  nearest.textContent = `Take index ${near}`;
  nearest.dataset.index = String(near);
  nearest.hidden = false;
}

// The table and the colour field; `chosen(index, message)` takes an index.
export function watch_table(chosen) {
  choose = chosen;
  const table = $("table");
  const swatch_of = (node) => (node instanceof Element ? node.closest(".swatch") : null);
  table.addEventListener("click", (event) => {
    const swatch = swatch_of(event.target);
    if (!swatch || !table_entry) return;
    const index = Number(swatch.dataset.index), hex = colours[index];
    choose(index, `Index ${index}, ${hex}, chosen.` + also_at(hex, index));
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

  const field = $("colour");
  field.addEventListener("keydown", (event) => { if (event.key === "Enter") take_colour(field.value); });
  field.addEventListener("change", () => take_colour(field.value));
  $("colour-picker").addEventListener("change", (event) => take_colour(event.target.value));
  $("take-nearest").addEventListener("click", (event) => {
    const index = Number(event.target.dataset.index);
    choose(index, `Index ${index}, ${colours[index]}, chosen, the nearest entry.`);
    $("colour-note").textContent = `Index ${index}, ${colours[index]}, chosen, the nearest entry.`;
    // The button goes; the focus goes with the choice, to its swatch.
    const swatch = $("table").children[index];
    event.target.hidden = true;
    if (swatch) swatch.focus();
  });
}
