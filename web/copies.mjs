// The copy of each file: the module's head, then the rest of the file
// itself, as a Blob and its URL for the file's link or as a stream for a
// folder; and what becomes of an entry whose file fails or changes.
import { run_pass } from "./bridge.mjs";
import { checked_bytes, checked_reader, unchanged } from "./chosen_file.mjs";
import { is_ready, set_changed, set_failed } from "./entries.mjs";
import { no_copy_words } from "./words.mjs";

// What the rows, the view and the status do when an entry's state or copy
// changes under them: they stand above this module, and main.mjs sets
// these once.
const news = { failed() {}, changed() {}, copy_made() {}, copy_gone() {} };
export function on_copy_news(handlers) { Object.assign(news, handlers); }

export function mark_failed(entry, message) {
  set_failed(entry, message);
  discard_copy(entry);
  news.failed(entry);
}

export function mark_changed(entry) {
  set_changed(entry);
  discard_copy(entry);
  news.changed(entry);
}

export function discard_copy(entry) {
  ++entry.version;
  entry.copy = null;
  if (!entry.url) return;
  URL.revokeObjectURL(entry.url);
  entry.url = null;
  news.copy_gone(entry);
}

// The pass again over the head a listed file keeps, for its copy.
function copy_head(entry, index = entry.index) {
  const pass = run_pass(entry.head, entry.size, index);
  if (pass.error !== 0) throw new Error(no_copy_words(pass.error));
  return pass;
}

// Whether the entry's file still holds what it held when it was read.
export const file_unchanged = (entry) => unchanged(entry.file, entry.head, entry.size);

// The copy as a Blob, or null where the file is no longer what it was
// when it was read. A small file's copy is made of its bytes, read again
// whole and checked: Chromium would ask its browser process for the
// file's size to slice it, about 0.2 ms a file. A larger file's is a slice
// of the file, checked first only when `check` asks for it.
async function make_copy(entry, check) {
  const pass = copy_head(entry);
  const blob = (parts) => new Blob(parts, { type: "image/gif" });
  if (entry.small) {
    let bytes;
    try {
      bytes = await checked_bytes(entry.file, entry.head, entry.size);
    } catch {
      return null;
    }
    return blob([pass.out, bytes.subarray(pass.rest_from)]);
  }
  if (check && !(await file_unchanged(entry))) return null;
  return blob([pass.out, entry.file.slice(pass.rest_from)]);
}

// The copy's Blob and URL are made only when its link is pointed at,
// focused or pressed, or the file is shown: making them costs Chromium
// about 2 ms a file. Resolves with whether the entry has its URL; a
// pointer that passes again while it is made waits for the same copy.
export function prepare(entry, check = false) {
  if (check) return make_url(entry, true);
  if (!entry.making) entry.making = make_url(entry, false).finally(() => { entry.making = null; });
  return entry.making;
}

async function make_url(entry, check) {
  for (let tries = 0; tries < 3; ++tries) {
    if (!is_ready(entry)) return false;
    if (entry.url && !check) return true;
    const version = entry.version;
    let copy;
    try {
      copy = await make_copy(entry, check);
    } catch (error) {
      mark_failed(entry, `${entry.name}: ${error.message}`);
      return false;
    }
    if (!is_ready(entry)) return false;
    if (copy === null) {
      mark_changed(entry);
      return false;
    }
    // An index taken meanwhile wants another copy.
    if (version !== entry.version) continue;
    discard_copy(entry);
    entry.copy = copy;
    entry.url = URL.createObjectURL(copy);
    news.copy_made(entry);
    return true;
  }
  return false;
}

// The copy of one entry with `index` from its file, read once and checked
// as it is read, so that a file changed since it was chosen fails the
// write, with file_changed, instead of making a mix.
export function copy_stream(entry, index) {
  const pass = copy_head(entry, index);
  const reader = checked_reader(entry.file, entry.head, entry.size);
  let at = 0, head_written = false;
  return new ReadableStream({
    async pull(controller) {
      const bytes = await reader.next();
      if (bytes === null) {
        if (!head_written) controller.enqueue(pass.out);
        return controller.close();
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
