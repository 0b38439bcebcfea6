// The ways of saving the copies: each file's own link; every copy into a
// folder the person chooses; or, where the browser offers no folder, every
// copy downloaded in turn. No copy is saved before its file has been found
// unchanged, so that none is ever a mix of an old head and a new file.
import { $ } from "./dom.mjs";
import { file_changed } from "./chosen_file.mjs";
import { copy_stream, file_unchanged, mark_changed, prepare } from "./copies.mjs";
import { files, is_ready, states } from "./entries.mjs";
import { entry_of, refresh } from "./list_rows.mjs";
import { say, set_note, summary } from "./status.mjs";
import { downloads_words, folder_words, no_folder_words, not_saved_words } from "./words.mjs";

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
    if (error.name !== "AbortError") say(no_folder_words(error));
    return;
  }
  let saved = 0, replaced = 0;
  const problems = [];
  for (const entry of files.slice()) {
    if (!is_ready(entry)) continue;
    try {
      if (await save_to_folder(folder, entry)) ++replaced;
      ++saved;
      entry.saved = true;
    } catch (error) {
      if (error instanceof file_changed) mark_changed(entry);
      problems.push(not_saved_words(entry, error));
    }
    if (entry.listed) refresh(entry);
  }
  set_note(folder_words(saved, replaced, folder.name, problems));
  say(summary());
}

// Without a folder to write to, each copy is downloaded in turn, through
// its own link and its check.
async function save_all_as_downloads() {
  let started = 0, changed = 0;
  for (const entry of files.slice()) {
    if (!is_ready(entry)) continue;
    if (!(await prepare(entry, true))) {
      if (entry.state === states.changed) ++changed;
      continue;
    }
    entry.checked = true;
    entry.link.click();
    ++started;
    // Browsers drop downloads that follow each other too closely.
    await new Promise((resolve) => setTimeout(resolve, 150));
  }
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
