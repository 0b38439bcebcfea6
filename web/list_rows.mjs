// The rows of the list, one an entry, changed in place so that the focus
// stays where it is, and brought up to date once a frame while files are
// read.
import { $ } from "./dom.mjs";
import { states } from "./entries.mjs";
import { keep_stop } from "./list_keys.mjs";
import { show_counts } from "./status.mjs";
import { copy_size_words, link_note_words, row_words } from "./words.mjs";

// Every row is a copy of this one, which costs less than making its parts
// one by one, a thousand times. The link is focusable and a link before
// its URL exists, which comes when the link is pointed at or focused. The
// list is one Tab stop (list_keys.mjs): no control of a row is in the Tab
// order until the keys reach it.
const row_model = (() => {
  const li = document.createElement("li");
  li.innerHTML = '<button type="button" class="name" aria-pressed="false" tabindex="-1"></button>' +
    '<span class="state"></span><a class="save" tabindex="-1" role="link" hidden></a>' +
    '<button type="button" class="remove" tabindex="-1">Remove</button>';
  return li;
})();

export function row_for(entry) {
  const li = row_model.cloneNode(true);
  const [name, state, link, remove] = li.children;
  name.textContent = entry.name;
  remove.setAttribute("aria-label", `Remove ${entry.name}`);
  li.entry = entry;
  entry.row = li;
  entry.state_text = state;
  entry.link = link;
  name_link(entry);
  return li;
}

// The link under the name of the entry's copy, which changes when a file
// listed later takes it.
export function name_link(entry) {
  entry.link.download = entry.out_name;
  entry.link.textContent = `Save ${entry.out_name}`;
}

export function refresh(entry) {
  const state = entry.state_text;
  state.classList.remove("error", "warning");
  const { text, tone } = row_words(entry);
  if (tone) state.classList.add(tone);
  state.textContent = text;
  entry.link.hidden = entry.state !== states.ready;
  show_by_link(entry, "link_note", "link-note", entry.link.hidden ? "" : link_note_words(entry));
  show_by_link(entry, "size_text", "copy-size", entry.link.hidden ? "" : copy_size_words(entry));
  if (entry.link.hidden) keep_stop($("list"));
}

// The words by the link, its note then the copy's size, made only for the
// rows that have them: a thousand hidden ones cost Firefox's accessibility
// tree seconds.
function show_by_link(entry, field, class_name, words) {
  if (!words) {
    if (entry[field]) entry[field].remove();
    entry[field] = null;
    return;
  }
  if (!entry[field]) {
    entry[field] = document.createElement("span");
    entry[field].className = class_name;
    (field === "size_text" ? entry.link_note || entry.link : entry.link).after(entry[field]);
  }
  entry[field].textContent = words;
}

// The link saves the copy the entry has, if any.
export function show_link(entry) {
  if (entry.url) entry.link.href = entry.url;
  else entry.link.removeAttribute("href");
}

export function mark_shown(entry, on) {
  if (!entry || !entry.row) return;
  entry.row.classList.toggle("shown", on);
  entry.row.querySelector(".name").setAttribute("aria-pressed", String(on));
}

// The listed entry whose row holds `node`, or null.
export function entry_of(node) {
  const li = node instanceof Element ? node.closest("#list li") : null;
  return li && li.entry && li.entry.listed ? li.entry : null;
}

export function append_rows(rows) {
  $("list").append(rows);
  $("list-section").hidden = false;
  keep_stop($("list"));
}

// The list's heading and "Clear" go with its last row.
export function hide_list_if_empty(empty) { $("list-section").hidden = empty; }

// Rows are brought up to date once a frame, not once a file.
const dirty = new Set();
let frame_asked = false;

export function flush_rows() {
  for (const e of dirty) if (e.listed) refresh(e);
  dirty.clear();
  show_counts();
}

export function mark_dirty(entry) {
  dirty.add(entry);
  if (frame_asked) return;
  frame_asked = true;
  requestAnimationFrame(() => {
    frame_asked = false;
    flush_rows();
  });
}

// A row that leaves with its entry.
export function remove_row(entry) {
  entry.row.remove();
  dirty.delete(entry);
  keep_stop($("list"));
}
