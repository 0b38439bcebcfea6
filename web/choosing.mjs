// Taking a colour index: typed in the field, or picked in the picture, the
// table or by a colour; for every file, or for the file shown alone. The
// copies are remade when next wanted, so this costs little whatever the
// list holds.
import { $ } from "./dom.mjs";
import { index_of_text } from "./colours.mjs";
import { discard_copy } from "./copies.mjs";
import { files } from "./entries.mjs";
import { set_field, show_field_error } from "./index_field.mjs";
import { refresh } from "./list_rows.mjs";
import { keep_settings, settings } from "./settings.mjs";
import { say } from "./status.mjs";
import { render_view, shown_entry } from "./view.mjs";

function apply_index(index) {
  settings.index = index;
  settings.picked = true;
  keep_settings();
  const shown = shown_entry();
  const targets = settings.same ? files : shown ? [shown] : [];
  for (const entry of targets) {
    if (entry.index === index) continue;
    entry.index = index;
    entry.saved = false;
    discard_copy(entry);
    refresh(entry);
  }
  render_view();
}

export function choose_index(index, message) {
  set_field(index);
  apply_index(index);
  say(message);
}

// The field's value, taken when it is committed: Enter, leaving the
// field, an arrow key. Never a prefix of what is being typed.
function commit_field() {
  const field = $("index");
  const index = index_of_text(field.value);
  if (index === null) {
    const shown = shown_entry();
    const kept = settings.same || !shown ? `index ${settings.index}` : `index ${shown.index}`;
    show_field_error(field.value.trim() === ""
      ? `Type a colour index from 0 to 255; the files keep ${kept}.`
      : `“${field.value.trim()}” is not a colour index: it is a whole number from 0 to 255. ` +
        `The files keep ${kept}.`);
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
    const base = from === null ? settings.index : from;
    set_field(Math.min(255, Math.max(0, base + (event.key === "ArrowUp" ? 1 : -1))));
    commit_field();
  }
}

// The field, and "One index for every file", which once set again gives
// every file the field's index.
export function watch_index() {
  const field = $("index");
  field.addEventListener("change", commit_field);
  field.addEventListener("keydown", step_field);
  settings.same = $("same").checked;
  $("same").addEventListener("change", (event) => {
    settings.same = event.target.checked;
    if (settings.same) commit_field();
  });
}
