// The file shown: its name, its notes, its pictures, its colour table and
// its command, kept up to date with its entry. It owns which entry that is.
import { $ } from "./dom.mjs";
import { build_table, clear_colour_note, forget_table, show_table } from "./colour_table.mjs";
import { clear_command, render_command } from "./command_box.mjs";
import { prepare } from "./copies.mjs";
import { drawable } from "./entries.mjs";
import { set_field } from "./index_field.mjs";
import { mark_shown, refresh } from "./list_rows.mjs";
import { clear_drawing, draw_picture, draw_result, hide_drawing } from "./picture.mjs";
import { settings } from "./settings.mjs";
import { view_notes } from "./words.mjs";

let shown = null;

export const shown_entry = () => shown;

export async function show_entry(entry) {
  if (entry === shown) return render_view();
  mark_shown(shown, false);
  shown = entry;
  mark_shown(entry, true);
  $("view").hidden = false;
  $("view-name").textContent = entry.name;
  if (!settings.same) set_field(entry.index);
  clear_colour_note();
  build_table(entry);
  render_view();
  bring_into_sight();
  await draw_picture(entry);
  count_frames(entry);
}

// A file newly shown brings its view into sight, its name at the top of
// the window and its pictures below, where the pictures (or, with none,
// the name) are out of sight or in the last quarter of the window: the
// list above stays in sight otherwise. At once, not once the pictures are
// drawn: a page that moved later would move under a pointer on its way to
// the next row. Updates to the file shown leave the page where the person
// has it.
function bring_into_sight() {
  const top = ($("drawing").hidden ? $("view") : $("drawing")).getBoundingClientRect().top;
  if (top < 0 || top > window.innerHeight * 0.75) $("view").scrollIntoView({ block: "start" });
}

export function hide_view() {
  shown = null;
  forget_table();
  clear_drawing();
  $("view").hidden = true;
  $("view-name").textContent = "";
  $("notes").replaceChildren();
  clear_command();
}

export function render_view() {
  const entry = shown;
  if (!entry) return;
  render_notes(entry);
  show_table(entry);
  if (!drawable(entry)) {
    hide_drawing();
  } else {
    prepare(entry);
    draw_result(entry);
  }
  render_command(entry);
}

function render_notes(entry) {
  const notes = $("notes");
  notes.replaceChildren();
  for (const line of view_notes(entry)) {
    const li = document.createElement("li");
    li.className = "warning";
    li.textContent = line;
    notes.append(li);
  }
}

// The frame count where the browser's own decoder tells it; the module
// tells only whether a second image follows within the head.
async function count_frames(entry) {
  if (typeof ImageDecoder !== "function" || entry.frames !== 0 || !drawable(entry) ||
    entry.found.not_gif) return;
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
