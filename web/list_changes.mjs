// What changes the list: files chosen, dropped or pasted, each read for
// its first bytes; and files removed, one or all.
import { $ } from "./dom.mjs";
import { findings_of, head_capacity, run_pass } from "./bridge.mjs";
import { file_changed, first_bytes } from "./chosen_file.mjs";
import { discard_copy, file_unchanged, mark_changed, mark_failed } from "./copies.mjs";
import { enlist, files, listed_by_name, set_ready, states, unlist } from "./entries.mjs";
import { append_rows, flush_rows, hide_list_if_empty, mark_dirty, refresh, remove_row, row_for } from "./list_rows.mjs";
import { settings } from "./settings.mjs";
import { say, set_note, show_counts, summary } from "./status.mjs";
import { hide_view, render_view, show_entry, shown_entry } from "./view.mjs";
import { empty_words, no_copy_words, removed_words, repeated_words, unreadable_words } from "./words.mjs";

// Reads in flight for one batch: enough to keep the browser busy, few
// enough that a thousand heads are never held at once.
const readers_per_batch = 32;

async function read_head(entry) {
  try {
    const capacity = head_capacity();
    const { bytes, whole } = await first_bytes(entry.file, capacity);
    if (!entry.listed) return;
    // A file that ends within its head is known by its bytes alone.
    entry.small = whole;
    entry.size = whole ? bytes.length : entry.file.size;
    if (!whole && entry.size < capacity) throw new file_changed();
    const pass = run_pass(bytes, entry.size, entry.index);
    if (pass.error !== 0) return mark_failed(entry, `${entry.name}: ${no_copy_words(pass.error)}`);
    set_ready(entry, findings_of(bytes, pass));
  } catch (error) {
    if (entry.listed) mark_failed(entry, unreadable_words(entry.name, error));
  }
}

async function read_batch(batch) {
  let next = 0;
  const reader = async () => {
    while (next < batch.length) {
      const entry = batch[next++];
      if (!entry.listed) continue;
      await read_head(entry);
      if (entry.listed) mark_dirty(entry);
    }
  };
  await Promise.all(Array.from({ length: Math.min(readers_per_batch, batch.length) }, reader));
}

// A file as the list knows it: two folders may hold files of one name,
// and one file may come twice, chosen and then dropped. Asking Chromium
// for a file's size or time costs about 0.2 ms, so only files whose name
// is listed already are asked.
const identity_of = (file) => `${file.size}\n${file.lastModified}`;

// Taken when first wanted, so from the file as it is now: a listed file
// whose size has changed since it was read is marked so, and the new
// choice takes its place.
function identity(entry) {
  if (entry.identity !== null) return entry.identity;
  entry.identity = identity_of(entry.file);
  if (entry.state === states.ready && entry.file.size !== entry.size) mark_changed(entry);
  return entry.identity;
}

// Choosing, dropping and pasting all add to the list. A file already
// listed is left out; one whose row says it failed or changed is chosen
// again, and its new row takes the place of the old.
export async function add_files(list) {
  const incoming = [...list];
  if (incoming.length === 0) return;
  const fine = (e) => e.state !== states.failed && e.state !== states.changed;
  const taken = [], replaced = new Set(), suspects = new Set();
  const in_batch = new Map();
  let repeated = 0;
  for (const file of incoming) {
    const listed = listed_by_name(file.name);
    const earlier = in_batch.get(file.name) || [];
    let id = null;
    if (listed.some(fine) || earlier.length) {
      // First, as it may find a listed namesake changed.
      for (const e of listed) if (fine(e)) identity(e);
      for (const item of earlier) if (item.id === null) item.id = identity_of(item.file);
      id = identity_of(file);
      if (listed.some((e) => fine(e) && e.identity === id) || earlier.some((item) => item.id === id)) {
        ++repeated;
        continue;
      }
      for (const e of listed) if (fine(e)) suspects.add(e);
    }
    for (const e of listed) if (!fine(e)) replaced.add(e);
    const item = { file, id };
    if (!in_batch.has(file.name)) in_batch.set(file.name, []);
    in_batch.get(file.name).push(item);
    taken.push(item);
  }
  // A namesake of another size or time is another file, or the same one
  // changed since it was listed: then the new one takes its place.
  if (suspects.size) {
    const checked = [...suspects];
    const verdicts = await Promise.all(checked.map((e) => file_unchanged(e)));
    checked.forEach((e, i) => { if (!verdicts[i]) replaced.add(e); });
  }
  const gone = [...replaced].filter((e) => e.listed);
  if (gone.length) remove_entries(gone);
  set_note(repeated_words(repeated));
  if (taken.length === 0) return say(summary());
  const rows = document.createDocumentFragment();
  const batch = taken.map(({ file, id }) => {
    const entry = enlist(file, id, settings.index);
    rows.append(row_for(entry));
    refresh(entry);
    return entry;
  });
  append_rows(rows);
  say(summary());
  read_batch(batch).then(() => {
    // The last rows at once, not a frame later.
    flush_rows();
    const first = batch.find((e) => e.listed);
    const shown = shown_entry();
    if (first && !shown) show_entry(first);
    else if (shown && batch.includes(shown)) render_view();
  });
}

// Entries leave the list with everything made for them: the row, the URL,
// the name, the view. A read still under way finds them gone and stops.
function remove_entries(entries) {
  const leaving = new Set(entries);
  unlist(leaving);
  for (const entry of leaving) {
    discard_copy(entry);
    remove_row(entry);
    if (entry === shown_entry()) hide_view();
  }
  hide_list_if_empty(files.length === 0);
  show_counts();
}

// One file removed by its button or Delete; the focus goes on to the row
// that takes its place, or the one before, or the file chooser.
export function remove_one(entry) {
  const had_focus = entry.row.contains(document.activeElement);
  const at = files.indexOf(entry);
  remove_entries([entry]);
  set_note("");
  say(summary() || removed_words(entry.name));
  if (!had_focus) return;
  const next = files[Math.min(at, files.length - 1)];
  (next ? next.row.querySelector(".name") : $("files")).focus();
}

export function clear_list() {
  remove_entries(files.slice());
  set_note("");
  say(empty_words);
  $("files").focus();
}
