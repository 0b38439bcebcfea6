// The colour index field as shown: the index it holds, or why what was
// typed is none; beside it, the colour that index stands for in the file
// shown, and, before any choice, what is transparent already.
import { $ } from "./dom.mjs";
import { states } from "./entries.mjs";
import { settings } from "./settings.mjs";
import { before_pick_words, chosen_colour_words } from "./words.mjs";

export function set_field(index) {
  const field = $("index");
  field.value = String(index);
  field.setAttribute("aria-valuenow", String(index));
  field.removeAttribute("aria-invalid");
  $("index-error").hidden = true;
}

export function show_field_error(text) {
  $("index").setAttribute("aria-invalid", "true");
  const error = $("index-error");
  error.textContent = text;
  error.hidden = false;
}

// The entry and colour the colour field last showed: a colour typed there
// stays until another is chosen.
let field_showed = { entry: null, hex: null };

// The chosen colour of `entry`, whose table's colours are `colours` as
// #rrggbb: in the swatch beside the index, in the colour field and its
// picker.
export function show_chosen(entry, colours) {
  const ready = entry.state === states.ready;
  const hex = (ready && colours[entry.index]) || null;
  const swatch = $("index-swatch");
  swatch.hidden = !ready;
  swatch.classList.toggle("none", !hex);
  swatch.style.background = hex || "";
  $("index-colour").textContent = ready ? chosen_colour_words(hex, colours.length) : "";
  const before = $("before-pick");
  before.hidden = settings.picked || !ready;
  if (!before.hidden) before.textContent = before_pick_words(entry, hex, settings.restored);
  if (field_showed.entry === entry && field_showed.hex === hex) return;
  field_showed = { entry, hex };
  const field = $("colour");
  if (document.activeElement === field) return;
  field.value = hex || "";
  field.removeAttribute("aria-invalid");
  if (hex) $("colour-picker").value = hex;
}
