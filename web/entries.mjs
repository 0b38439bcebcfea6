// The files of the list: the record each is kept in, which only
// make_entry makes, the states it can be in, which only set_ready,
// set_failed and set_changed change, and the list itself, in its order,
// with its files by name, and the names of the files and of their
// copies held apart.
import { name_register } from "./copy_names.mjs";

export const states = Object.freeze({
  reading: "reading",  // its first bytes are being read
  ready: "ready",      // read and examined: its copy can be made
  failed: "failed",    // it could not be read, or its copy not made
  changed: "changed",  // it no longer holds what it held when it was read
});

// A file larger than this is not drawn at all, so that a huge file costs
// no more memory than a small one.
export const picture_file_limit = 64 * 1024 * 1024;
// Nor is a picture whose screen or first image would take more pixels
// than this once decoded: a few bytes can declare 65535 × 65535.
export const pixel_budget = 16 * 1024 * 1024;

export const is_ready = (entry) => entry.listed && entry.state === states.ready;

export const drawable = (entry) => entry.state === states.ready && entry.size <= picture_file_limit &&
  entry.pixels <= pixel_budget;

// A file as the list keeps it, before its first bytes are read.
export function make_entry(file, identity, index, out_name) {
  return {
    file,
    // The file's size and time, taken only where its name is listed
    // already: asking Chromium costs about 0.2 ms a file.
    identity,
    name: file.name,
    out_name,
    index,
    state: states.reading,
    // Why it failed, in words.
    error: "",
    listed: true,
    // Its length, and whether it ended within the head read first, so
    // that its bytes alone are all of it.
    size: 0,
    small: false,
    // What the module found, from the first read (bridge.mjs).
    head: null,
    copy_head_length: 0,
    table: new Uint8Array(0),
    found: { not_gif: false, unchanged: false, no_block: false, control_before: false, image: false,
      local_table: false },
    pixels: 0,
    dimensions: "",
    images_after: 0,
    global_colours: 0,
    own_transparent: false,
    own_index: 0,
    // Frames as the browser's decoder counts them: 0 not asked yet, -1
    // not known.
    frames: 0,
    // Its copy and the copy's URL, made when first wanted; `version` grows
    // with every copy given up, so that one made meanwhile is not kept;
    // `making` is the copy under way.
    copy: null,
    url: null,
    version: 0,
    making: null,
    // Saved to the folder, and the index that copy has; being checked
    // before a save through its link; checked, so that the link's own
    // click that follows saves; found changed once a download of its copy
    // had begun, which may then be short.
    saved: false,
    saved_index: 0,
    checking: false,
    checked: false,
    save_unsure: false,
    // Its row, the row's state, link, and the words by the link: a note
    // and the copy's size (list_rows.mjs).
    row: null,
    state_text: null,
    link: null,
    link_note: null,
    size_text: null,
  };
}

// An entry's state changes only here: read, with what the module found;
// failed, with why; changed since it was chosen.
export function set_ready(entry, findings) {
  Object.assign(entry, findings);
  entry.state = states.ready;
}

export function set_failed(entry, message) {
  entry.state = states.failed;
  entry.error = message;
}

export function set_changed(entry) { entry.state = states.changed; }

// The list, in its order. Only this module adds to it or takes from it.
export const files = [];
const by_name = new Map();
const copy_names = name_register();

export const listed_by_name = (name) => by_name.get(name) || [];

// New entries for chosen files, `{ file, identity }` each, at the end of
// the list, each with a name for its copy that no other copy and no
// listed file has. Their own names are held first, so that no copy takes
// the name of a file chosen with it; a listed entry whose copy had one of
// those names is given another, and is returned among the `renamed`.
export function enlist(chosen, index) {
  const renamed = [];
  for (const { file } of chosen) {
    const owner = copy_names.list(file.name);
    if (owner) renamed.push(owner);
  }
  for (const entry of renamed) entry.out_name = copy_names.claim(entry.name, entry);
  const entries = chosen.map(({ file, identity }) => {
    const entry = make_entry(file, identity, index, "");
    entry.out_name = copy_names.claim(file.name, entry);
    if (!by_name.has(entry.name)) by_name.set(entry.name, []);
    by_name.get(entry.name).push(entry);
    files.push(entry);
    return entry;
  });
  return { entries, renamed };
}

// Entries out of the list, their names and their copies' free again.
export function unlist(leaving) {
  for (const entry of leaving) {
    entry.listed = false;
    copy_names.release(entry.out_name);
    copy_names.unlist(entry.name);
    const namesakes = by_name.get(entry.name).filter((e) => e !== entry);
    if (namesakes.length) by_name.set(entry.name, namesakes);
    else by_name.delete(entry.name);
  }
  const kept = files.filter((e) => !leaving.has(e));
  files.length = 0;
  files.push(...kept);
}
