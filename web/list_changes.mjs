// What changes the list: files chosen, dropped or pasted, each read for
// its first bytes; and files removed, one or all.
import { $ } from "./dom.mjs";
import { findings_of, head_capacity, run_pass } from "./bridge.mjs";
import { file_changed, first_bytes } from "./chosen_file.mjs";
import { discard_copy, file_unchanged, mark_changed, mark_failed } from "./copies.mjs";
import { enlist, files, listed_by_name, set_ready, states, unlist } from "./entries.mjs";
import { append_rows, flush_rows, hide_list_if_empty, mark_dirty, name_link, refresh, remove_row,
  row_for } from "./list_rows.mjs";
import { settings } from "./settings.mjs";
import { say, set_note, show_counts, summary } from "./status.mjs";
import { hide_view, render_view, show_entry, shown_entry } from "./view.mjs";
import { comparing_words, empty_words, no_copy_words, removed_words, repeated_words,
  unreadable_words } from "./words.mjs";

// Reads in flight for one batch: enough to keep the browser busy, few
// enough that a thousand heads are never held at once.
const readers_per_batch = 32;

// `first`, where given, is the file's first bytes read already.
async function read_head(entry, first) {
  try {
    const capacity = head_capacity();
    const { bytes, whole } = first || (await first_bytes(entry.file, capacity));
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
      const { entry, first } = batch[next++];
      if (!entry.listed) continue;
      await read_head(entry, first);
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

// The first bytes of a file, and whether they are all of it; null where
// it cannot be read.
const head_of = (file) => first_bytes(file, head_capacity()).catch(() => null);

function same_bytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

// unzip, cp -p and tar keep a file's time, so files of one name, size and
// time may still be different files: only those whose first bytes, all of
// them where the file ends within them, are the same, are taken for one.
const same_head = (a, b) => a !== null && b !== null && a.whole === b.whole && same_bytes(a.bytes, b.bytes);

// A listed entry's file read again for its first bytes: the head the
// entry keeps is only what the pass reads, the header and colour table.
function listed_head(entry, heads) {
  if (!heads.has(entry)) heads.set(entry, head_of(entry.file));
  return heads.get(entry);
}

// Whether `kept`, the head a ready entry keeps, starts `head`: otherwise
// its file changed since it was read.
const starts = (head, kept) => kept === null || same_bytes(head.bytes.subarray(0, kept.length), kept);

// One choice at a time, the next waiting until the last is compared with
// the list and listed: the same file dropped twice in quick succession is
// then listed once.
let choices = Promise.resolve();

// Choosing, dropping and pasting all add to the list. A file already
// listed is left out; one whose row says it failed or changed is chosen
// again, and its new row takes the place of the old.
export function add_files(list) {
  const incoming = [...list];
  if (incoming.length === 0) return choices;
  const run = choices.then(() => take_files(incoming));
  choices = run.catch(() => {});
  return run;
}

// Files of one name, size and time, in the order chosen: each is left out
// as the same as a listed one, or one of them kept before it. A listed one
// with the same size and time but other bytes is another file, or the
// same changed where its size and time did not: it is to be checked.
async function compare_namesakes(items, heads, suspects) {
  for (const item of items) {
    if (item.twins.length === 0 && item.kept.length === 0) {
      item.kept.push(item);
      continue;
    }
    item.first = await head_of(item.file);
    for (const e of item.twins) {
      const head = await listed_head(e, heads);
      if (same_head(item.first, head) && starts(head, e.head)) item.repeated = true;
      else if (e.state === states.ready) suspects.add(e);
    }
    for (const other of item.kept) {
      if (item.repeated) break;
      if (other.first === null) other.first = await head_of(other.file);
      item.repeated = same_head(item.first, other.first);
    }
    if (!item.repeated) item.kept.push(item);
  }
}

const add_to = (map, key, value) => {
  if (map.has(key)) map.get(key).push(value);
  else map.set(key, [value]);
};

async function take_files(incoming) {
  const fine = (e) => e.state !== states.failed && e.state !== states.changed;
  const replaced = new Set(), suspects = new Set();
  // `twins`: the listed files of its name, size and time; `kept`: the
  // files of this choice of its name, size and time not left out, so far.
  const taken = incoming.map((file) => ({ file, id: null, first: null, twins: [], kept: [], repeated: false }));
  const by_name = new Map();
  for (const item of taken) add_to(by_name, item.file.name, item);
  for (const [name, chosen] of by_name) {
    const listed = listed_by_name(name);
    if (chosen.length > 1 || listed.some(fine)) {
      // First, as it may find a listed namesake changed.
      for (const e of listed) if (fine(e)) identity(e);
      const listed_by_id = new Map(), kept_by_id = new Map();
      for (const e of listed) if (fine(e)) add_to(listed_by_id, e.identity, e);
      for (const item of chosen) {
        item.id = identity_of(item.file);
        item.twins = listed_by_id.get(item.id) || [];
        if (!kept_by_id.has(item.id)) kept_by_id.set(item.id, []);
        item.kept = kept_by_id.get(item.id);
      }
      const ids = new Set(chosen.map((item) => item.id));
      for (const e of listed) if (e.state === states.ready && (ids.size > 1 || !ids.has(e.identity))) suspects.add(e);
    }
    for (const e of listed) if (!fine(e)) replaced.add(e);
  }
  // Namesakes of the same size and time, told apart by their bytes, a
  // name and size and time at a time, as many at once as a batch reads.
  const groups = new Map();
  for (const item of taken) add_to(groups, item.kept, item);
  const work = [...groups.values()].filter((items) => items.length > 1 || items[0].twins.length > 0);
  if (work.length) {
    const words = comparing_words(work.reduce((sum, items) => sum + items.length, 0));
    set_note(words);
    say(summary() || words.trim());
  }
  const heads = new Map();
  let next = 0;
  const comparer = async () => {
    while (next < work.length) await compare_namesakes(work[next++], heads, suspects);
  };
  await Promise.all(Array.from({ length: Math.min(readers_per_batch, work.length) }, comparer));
  const repeated = taken.filter((item) => item.repeated).length;
  const kept = taken.filter((item) => !item.repeated);
  // A namesake of another size, time or bytes is another file, or the same
  // one changed since it was listed: then the new one takes its place.
  if (suspects.size) {
    const checked = [...suspects];
    const verdicts = await Promise.all(checked.map((e) => file_unchanged(e)));
    checked.forEach((e, i) => { if (!verdicts[i]) replaced.add(e); });
  }
  const gone = [...replaced].filter((e) => e.listed);
  if (gone.length) remove_entries(gone);
  set_note(repeated_words(repeated));
  if (kept.length === 0) return say(summary());
  const { entries, renamed } = enlist(kept.map(({ file, id }) => ({ file, identity: id })), settings.index);
  for (const entry of renamed) name_link(entry);
  if (renamed.includes(shown_entry())) render_view();
  const rows = document.createDocumentFragment();
  const batch = entries.map((entry, i) => {
    rows.append(row_for(entry));
    refresh(entry);
    return { entry, first: kept[i].first };
  });
  append_rows(rows);
  say(summary());
  read_batch(batch).then(() => {
    // The last rows at once, not a frame later.
    flush_rows();
    const first = entries.find((e) => e.listed);
    const shown = shown_entry();
    if (first && !shown) show_entry(first);
    else if (shown && entries.includes(shown)) render_view();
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
