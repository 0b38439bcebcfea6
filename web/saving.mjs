// The ways of saving the copies: each file's own link; every copy into a
// folder the person chooses; or, where the browser offers no folder, every
// copy downloaded in turn. No copy is saved before its file has been found
// unchanged, so that none is ever a mix of an old head and a new file.
import { $ } from "./dom.mjs";
import { file_changed } from "./chosen_file.mjs";
import { copy_stream, file_unchanged, mark_changed, prepare } from "./copies.mjs";
import { files, is_ready, states } from "./entries.mjs";
import { entry_of, refresh } from "./list_rows.mjs";
import { say, set_note, show_progress, summary } from "./status.mjs";
import {
  downloads_words, folder_words, no_folder_words, not_saved_words, nothing_ready_words, saving_words,
} from "./words.mjs";

// A link saves only after the file has been found unchanged; the link's
// own click that follows the check then saves.
export async function save_through_link(event) {
  const entry = entry_of(event.target);
  if (!entry) return;
  if (!event.isTrusted && entry.checked) {
    entry.checked = false;
    return;
  }
  event.preventDefault();
  if (entry.state !== states.ready || entry.checking) return;
  entry.checking = true;
  refresh(entry);
  const ready = await prepare(entry, true);
  entry.checking = false;
  if (!entry.listed) return;
  refresh(entry);
  if (!ready) return;
  entry.checked = true;
  entry.link.click();
  look_again(entry);
}

// A link's copy is made when it is pointed at, focused or pressed.
// "Save link as" takes the URL without a click: a larger file found
// changed meanwhile loses it, and the save fails instead.
export function watch_links(list) {
  const ready_link = (event) => {
    const entry = event.target instanceof Element && event.target.closest("a.save") ? entry_of(event.target) : null;
    if (!entry) return;
    prepare(entry);
    if (event.type === "contextmenu" && !entry.small && entry.state === states.ready) {
      file_unchanged(entry).then((same) => { if (!same && is_ready(entry)) mark_changed(entry); });
    }
  };
  for (const type of ["focusin", "pointerover", "pointerdown", "contextmenu"]) {
    list.addEventListener(type, ready_link);
  }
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

// Names in the folder for copies being written: hidden where names with a
// leading dot are, short whatever the copy's name, ending in .gif as the
// copy does, and unique to this save.
function part_names(folder) {
  const token = Array.from(crypto.getRandomValues(new Uint8Array(4)), (b) => b.toString(16).padStart(2, "0")).join("");
  let count = 0;
  return async () => {
    for (;;) {
      const name = `.sheerdot-${token}-${++count}.gif`;
      if (!(await exists_in(folder, name))) return name;
    }
  };
}

// The copy with `index` written into `handle`, and what was written under
// a name of the page's own removed again when the write fails.
async function write_copy(folder, handle, name, entry, index, made) {
  try {
    const writable = await handle.createWritable();
    await copy_stream(entry, index).pipeTo(writable);
  } catch (error) {
    if (made) await folder.removeEntry(name).catch(() => {});
    throw error;
  }
}

// A copy appears under its name only when whole: it is written under a
// name of its own, then moved onto its name, which replaces an older copy
// there only then. A browser that cannot move a file in a folder gets
// the copy written under its name, as its write leaves an older copy
// whole until the new one is; but the name is there, empty, meanwhile.
// Resolves with whether an older copy was replaced, and the index the
// copy has.
async function save_to_folder(folder, entry, run) {
  const existed = await exists_in(folder, entry.out_name);
  const index = entry.index;
  if (!run.in_place) {
    const part = await run.part_name();
    const handle = await folder.getFileHandle(part, { create: true });
    if (typeof handle.move === "function") {
      await write_copy(folder, handle, part, entry, index, true);
      try {
        await handle.move(entry.out_name);
        return { existed, index };
      } catch (error) {
        await folder.removeEntry(part).catch(() => {});
        if (error.name !== "NotSupportedError") throw error;
      }
    } else {
      await folder.removeEntry(part).catch(() => {});
    }
    run.in_place = true;
  }
  const handle = await folder.getFileHandle(entry.out_name, { create: true });
  await write_copy(folder, handle, entry.out_name, entry, index, !existed);
  return { existed, index };
}

// Nothing to save: said plainly, and no folder asked for.
function nothing_ready() {
  if (files.some(is_ready)) return false;
  set_note(nothing_ready_words);
  say(summary());
  return true;
}

async function save_all_to_folder() {
  if (nothing_ready()) return;
  let folder;
  try {
    folder = await window.showDirectoryPicker({ mode: "readwrite" });
  } catch (error) {
    if (error.name !== "AbortError") say(no_folder_words(error));
    return;
  }
  const run = { part_name: part_names(folder), in_place: false };
  let saved = 0, replaced = 0, at = 0;
  const problems = [];
  const total = files.filter(is_ready).length;
  for (const entry of files.slice()) {
    if (!is_ready(entry)) continue;
    show_progress(saving_words(++at, total, folder.name));
    try {
      const { existed, index } = await save_to_folder(folder, entry, run);
      if (existed) ++replaced;
      ++saved;
      entry.saved = true;
      entry.saved_index = index;
    } catch (error) {
      if (error instanceof file_changed) mark_changed(entry);
      problems.push(not_saved_words(entry, error));
    }
    if (entry.listed) refresh(entry);
  }
  show_progress("");
  set_note(folder_words(saved, replaced, folder.name, problems));
  say(summary());
}

// A file cut short while its download runs is saved short, and the
// browsers call the download complete. The page cannot see a download
// end: it reads the file through once more, as the download does, and a
// file that is no longer what it was by then is marked so, its copy said
// to be maybe incomplete. A small file's copy is made of bytes read
// before, and whole.
async function look_again(entry) {
  if (entry.small || (await file_unchanged(entry)) || !entry.listed) return;
  entry.save_unsure = true;
  if (entry.state === states.ready) mark_changed(entry);
  else refresh(entry);
}

// Without a folder to write to, each copy is downloaded in turn, through
// its own link and its check.
async function save_all_as_downloads() {
  if (nothing_ready()) return;
  let started = 0, changed = 0, at = 0;
  const total = files.filter(is_ready).length;
  for (const entry of files.slice()) {
    if (!is_ready(entry)) continue;
    show_progress(saving_words(++at, total, ""));
    if (!(await prepare(entry, true))) {
      if (entry.state === states.changed) ++changed;
      continue;
    }
    entry.checked = true;
    entry.link.click();
    look_again(entry);
    ++started;
    // Browsers drop downloads that follow each other too closely.
    await new Promise((resolve) => setTimeout(resolve, 150));
  }
  show_progress("");
  set_note(downloads_words(started, changed));
  say(summary());
}

// "Save all", to a folder where the browser offers one.
export function watch_save_all() {
  const save_all = $("save-all");
  if ("showDirectoryPicker" in window) {
    save_all.textContent = "Save all to a folder…";
    save_all.addEventListener("click", save_all_to_folder);
  } else {
    save_all.textContent = "Save all as downloads";
    save_all.addEventListener("click", save_all_as_downloads);
  }
}
