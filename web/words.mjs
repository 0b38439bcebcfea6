// What the page says of the files and of the list: in each row, in the
// notes of the file shown, in the status line's counts, and when a file
// cannot be read or saved. Nothing here touches the page.
import { file_changed } from "./chosen_file.mjs";
import { picture_file_limit, pixel_budget, states } from "./entries.mjs";

export const changed_words = "changed since it was chosen: choose it again";

// A file found changed once its copy had been saved through a download,
// which the browser may have cut short with it.
export const changed_while_saved_words = "changed while it was saved: the copy saved may be incomplete; " +
  "choose it again and save it again";

export function size_in_words(size) {
  if (size < 1024) return size === 1 ? "1 byte" : `${size} bytes`;
  const units = ["KiB", "MiB", "GiB", "TiB"];
  let value = size / 1024, unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; ++unit; }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

// What the file's own control extension, which browsers follow rather than
// the one the copy adds, does to the index chosen: "none" where there is
// none, "opaque" where it marks no colour transparent, "other" where it
// marks another, "already" where it marks this one.
export function own_control(entry) {
  if (!entry.found.control_before) return "none";
  if (!entry.own_transparent) return "opaque";
  return entry.own_index === entry.index ? "already" : "other";
}

// Why the page has no colours to show, as what the module found tells it:
// the first image past the head the page reads, or no image at all, or a
// table cut short, or none in the file.
function no_table_words(entry) {
  const found = entry.found, past = "past the first 64 KiB, all this page reads of a file,";
  const made = " The copy is made all the same.";
  if (!found.image && entry.small) {
    return ["no image", "It ends before its first image: it holds no picture, so no colour turns transparent."];
  }
  if (!found.image) {
    const global = entry.global_colours;
    return ["first image past 64 KiB", `Its first image starts ${past} so the page cannot show the colours it ` +
      "is drawn with. " + (global ? `The file's global colour table has ${global} colours, which that image ` +
      "uses unless it brings its own." : "The file has no global colour table.") + made];
  }
  if (found.local_table) {
    return ["colour table cut short", entry.small
      ? "The first image's own colour table is cut short: the file ends within it."
      : `The first image's own colour table runs ${past} so the page cannot show its colours.${made}`];
  }
  return ["no colour table", "Neither the file nor its first image has a colour table, so there are no colours " +
    "to show or to choose from."];
}

// A file whose own control extension governs its first image looks the
// same in its copy, whatever the index: said first, in the words of what a
// person sees, or null.
const unchanged_words = "The copy will look unchanged: ";
const followed_words = ", and browsers follow the file's own setting rather than the copy's.";
export function own_notice(entry) {
  const own = own_control(entry);
  if (own === "opaque") {
    return { short: "will look unchanged: the file keeps every colour opaque itself", text: unchanged_words +
      `this file already sets its own transparency, keeping every colour opaque${followed_words}` };
  }
  if (own === "other") {
    return { short: `will look unchanged: the file makes index ${entry.own_index} transparent itself`,
      text: unchanged_words + `this file already sets its own transparency, making index ${entry.own_index} ` +
        `transparent and keeping index ${entry.index} opaque${followed_words}` };
  }
  if (own === "already") {
    return { short: `will look unchanged: index ${entry.index} is transparent in the file already`,
      text: `${unchanged_words}this file already makes index ${entry.index} transparent itself.` };
  }
  return null;
}

// The words by a copy's link, or "".
export const link_note_words = (entry) => (own_notice(entry) ? "will look unchanged" : "");

// Each note in a few words for the list, and in full for the file shown.
export function notes_of(entry) {
  const notes = [];
  const note = (short, text) => notes.push({ short, text });
  const found = entry.found;
  const own = own_notice(entry);
  if (own) note(own.short, own.text);
  if (found.not_gif) {
    note("not a GIF", "This is not a GIF file: it does not start with GIF87a or GIF89a. " +
      "The copy is made all the same, as the sheerdot command makes it, and is no GIF either.");
  }
  if (found.unchanged) {
    note("too short to change",
      `It holds ${size_in_words(entry.size)} only, too few to change: the copy is the file as it is.`);
  } else if (found.no_block) {
    note("ends before its first image",
      "It ends before its first image: the copy has its version set to 89a and nothing made transparent.");
  }
  if (entry.frames > 1 || entry.images_after === 2) {
    note("animation: only the first frame is changed", entry.frames > 1
      ? `${entry.frames} frames; only the first is changed, and both pictures show it.`
      : "An animation: another image follows the first; only the first is changed, and both pictures show it.");
  }
  const colours = entry.table.length / 3;
  if (colours === 0 && !(found.not_gif || found.unchanged || found.no_block)) {
    note(...no_table_words(entry));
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

// The lines under the name of the file shown.
export function view_notes(entry) {
  if (entry.state === states.failed) return [entry.error];
  if (entry.state === states.changed) {
    return [`${entry.name}: ${entry.save_unsure ? changed_while_saved_words : changed_words}.`];
  }
  if (entry.state === states.ready) return notes_of(entry).map((n) => n.text);
  return [];
}

// Why the copy, as the browser draws it, has no pixel of the index, when
// the table drawn with has `colours` entries.
export function why_none(entry, colours) {
  const own = own_control(entry);
  if (own === "opaque" || own === "other") return ": the file sets its own transparency, which keeps it opaque";
  if (own === "already") return ": it is transparent in the file already";
  if (colours > 0 && entry.index >= colours) return `: the table has ${colours} colours only`;
  return ": no pixel of the first image has it";
}

// A row's line after its name, and whether it reads as an "error" or a
// "warning".
export function row_words(entry) {
  if (entry.state === states.failed) return { text: entry.error, tone: "error" };
  if (entry.state === states.changed) {
    return { text: entry.save_unsure ? changed_while_saved_words : changed_words, tone: "error" };
  }
  if (entry.state === states.reading) return { text: "reading…", tone: "" };
  const notes = notes_of(entry);
  const what = entry.checking ? "checking that it is unchanged…" : !entry.saved ? "ready"
    : entry.saved_index === entry.index ? "saved to the folder"
    : `ready; its copy in the folder has index ${entry.saved_index}`;
  const shorts = notes.map((n) => `; ${n.short}`).join("");
  const text = `index ${entry.index}, ${size_in_words(entry.size)}, ${what}${shorts}`;
  return { text, tone: notes.length ? "warning" : "" };
}

// The length of the copy: the head the pass writes, then the rest of the
// file as it is.
export const copy_size_words = (entry) => size_in_words(entry.copy_head_length + entry.size - entry.head.length);

// What kind of file an entry is, for the counts of the status.
function kind_of(entry) {
  if (entry.state !== states.ready) return entry.state;
  if (entry.found.not_gif) return "not_gif";
  if (entry.found.unchanged || entry.found.no_block) return "cut_short";
  return "ready";
}

const kind_words = [
  ["ready", "ready"],
  ["not_gif", "not a GIF (copied all the same)"],
  ["cut_short", "cut short (nothing made transparent)"],
  [states.failed, "could not be read"],
  [states.changed, "changed since chosen"],
  [states.reading, "being read"],
];

// How many files of each kind the list holds, "" for none.
export function counts_words(files) {
  if (files.length === 0) return "";
  const counts = {};
  for (const entry of files) {
    const kind = kind_of(entry);
    counts[kind] = (counts[kind] || 0) + 1;
  }
  return kind_words.filter(([kind]) => counts[kind]).map(([kind, text]) => `${counts[kind]} ${text}`).join(", ") + ".";
}

// The browsers' own words for a failed read ("network error", "Error in
// input stream") say nothing to a user.
export function unreadable_words(name, error) {
  const why = error instanceof file_changed ? "it changed while it was read"
    : error.name === "NotFoundError" ? "it is no longer there"
    : "the browser could not read it; it may have changed or gone since it was chosen";
  return `${name}: cannot be read (${why})`;
}

export const no_copy_words = (error_number) => `the copy could not be made (error ${error_number})`;

// Files chosen whose names are listed, or chosen twice, with the same size
// and time, read to tell whether they are the same files.
export const comparing_words = (count) =>
  ` ${count} chosen file(s) being read, to compare with those of the same name.`;

export const repeated_words = (repeated) => (repeated === 0 ? "" : ` ${repeated} already listed, not added again.`);

export const removed_words = (name) => `${name} removed; the list is empty.`;

export const empty_words = "The list is empty.";

export const no_module_words = (error) => `This browser cannot run the page's WebAssembly: ${error.message}`;

export const no_folder_words = (error) => `No folder chosen: ${error.message}`;

// A copy that could not go into the folder, and why.
export const not_saved_words = (entry, error) => (error instanceof file_changed
  ? `${entry.out_name}: ${entry.name} ${changed_words}` : `${entry.out_name}: ${error.message || error.name}`);

export function folder_words(saved, replaced, folder_name, problems) {
  return ` ${saved} file(s) saved to ${folder_name}` + (replaced ? `, ${replaced} of them replaced.` : ".") +
    (problems.length ? ` Not saved: ${problems.join("; ")}.` : "");
}

export const downloads_words = (started, changed) => ` ${started} download(s) started` +
  (changed ? `; ${changed} not saved: ${changed_words}.` : ".");

export const nothing_ready_words = " Nothing saved: no file in the list is ready to save.";

// How far a "Save all" has gone.
export const saving_words = (at, total, folder_name) =>
  `Saving ${at} of ${total}${folder_name ? ` to ${folder_name}` : ""}…`;

// What the index chosen stands for in the file shown, beside its swatch.
export function chosen_colour_words(hex, colours) {
  if (hex) return hex;
  return colours === 0 ? "no colour table to take it from" : `past its ${colours} colours`;
}

// Before any choice on this visit: what is transparent already, so that a
// person knows the copies are not left as they were.
export function before_pick_words(entry, hex, restored) {
  const index = entry.index, own = own_control(entry);
  const which = restored && index !== 1 ? "as you left it on your last visit" : "the sheerdot command's default";
  const colour = hex ? `Colour ${index} (${hex})` : `Colour ${index}`;
  // Where the file's own setting keeps it opaque, nothing turns transparent.
  const now = hex && own !== "opaque" && own !== "other" ? `${colour}, ${which}, is transparent now`
    : `${colour}, ${which}, is chosen now`;
  return `${now}: click a pixel of the picture or a colour of the table to choose another.`;
}

export const kept_words = "This page keeps the colour to make transparent, “One index for every file” and what " +
  "is behind the result for your next visit, in this browser only.";

export const not_kept_words = "This browser keeps nothing of this page between visits.";

export const reset_words = "The settings are reset: colour 1, one index for every file, the checkerboard behind " +
  "the result; nothing is kept for the next visit until you change one.";

// Indexes of one colour, as the readout names them: a picture may hold a
// colour at sixty indexes, which would fill lines of the readout.
export function index_list(indexes, conjunction) {
  const shown = indexes.length > 4 ? indexes.slice(0, 3) : indexes.slice(0, -1);
  const last = indexes.length > 4 ? `${indexes.length - 3} more` : indexes[indexes.length - 1];
  return shown.length ? `${shown.join(", ")} ${conjunction} ${last}` : String(last);
}
