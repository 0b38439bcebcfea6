// The status line: what the list holds, and a note on what was done last.
import { $ } from "./dom.mjs";
import { files, states } from "./entries.mjs";
import { counts_words } from "./words.mjs";

let note = "";

export function say(text) { $("status").textContent = text; }

// What the last choice or save did, said after the counts until the next.
export function set_note(text) { note = text; }

export const summary = () => (files.length === 0 ? "" : counts_words(files) + note);

// The counts in the status, and whether there is anything to save.
export function show_counts() {
  $("save-all").disabled = !files.some((e) => e.state === states.ready);
  say(summary());
}

// How far a "Save all" has gone, beside its button; a polite live region,
// changed at most once a second, so that a screen reader is not kept
// reading counts long gone. "" when it is done, the status line then
// saying what was done.
let progress_at = -Infinity;

export function show_progress(text) {
  const now = performance.now();
  if (text !== "" && now - progress_at < 1000) return;
  progress_at = text === "" ? -Infinity : now;
  $("save-progress").textContent = text;
}
