// The page's entry: it starts the module, tells the modules below what to
// do when an entry changes under them, and wires each control to the
// module that handles it.
import { $ } from "./dom.mjs";
import { start_module } from "./bridge.mjs";
import { choose_index, watch_index } from "./choosing.mjs";
import { watch_table } from "./colour_table.mjs";
import { watch_command } from "./command_box.mjs";
import { on_copy_news } from "./copies.mjs";
import { add_files, clear_list, remove_one } from "./list_changes.mjs";
import { entry_of, refresh, show_link } from "./list_rows.mjs";
import { draw_result, watch_picture } from "./picture.mjs";
import { save_through_link, watch_links, watch_save_all } from "./saving.mjs";
import { say, summary } from "./status.mjs";
import { render_view, show_entry, shown_entry } from "./view.mjs";
import { no_module_words } from "./words.mjs";

function watch_list() {
  const list = $("list");
  watch_links(list);
  list.addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    if (target.closest("a.save")) return save_through_link(event);
    if (target.closest("button.remove")) {
      const entry = entry_of(target);
      if (entry) remove_one(entry);
      return;
    }
    const entry = target.closest("button.name") ? entry_of(target) : null;
    if (entry) show_entry(entry);
  });
  list.addEventListener("keydown", (event) => {
    if (event.key !== "Delete" || event.ctrlKey || event.altKey || event.metaKey) return;
    const entry = entry_of(event.target);
    if (!entry) return;
    event.preventDefault();
    remove_one(entry);
  });
}

function watch_drops() {
  let depth = 0;
  document.addEventListener("dragenter", (event) => {
    event.preventDefault();
    if (++depth === 1) document.body.classList.add("dropping");
  });
  document.addEventListener("dragleave", () => {
    if (--depth <= 0) { depth = 0; document.body.classList.remove("dropping"); }
  });
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "copy";
  });
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    depth = 0;
    document.body.classList.remove("dropping");
    if (event.dataTransfer && event.dataTransfer.files.length) add_files(event.dataTransfer.files);
  });
}

function watch_paste() {
  document.addEventListener("paste", (event) => {
    const data = event.clipboardData;
    if (!data || data.files.length === 0) return;
    event.preventDefault();
    add_files(data.files);
  });
}

async function start() {
  try {
    await start_module();
  } catch (error) {
    say(no_module_words(error));
    $("files").disabled = true;
    return;
  }
  on_copy_news({
    failed: refresh,
    changed(entry) {
      refresh(entry);
      if (entry === shown_entry()) render_view();
      say(summary());
    },
    copy_made(entry) {
      show_link(entry);
      if (entry === shown_entry()) draw_result(entry);
    },
    copy_gone: show_link,
  });
  // A choice adds to the list. The field is emptied, so that the same
  // file chosen again, after it changed, is a choice too.
  $("files").addEventListener("change", (event) => {
    const chosen = [...event.target.files];
    event.target.value = "";
    add_files(chosen);
  });
  $("clear").addEventListener("click", clear_list);
  watch_index();
  watch_picture(choose_index);
  watch_table(choose_index);
  watch_command();
  watch_save_all();
  watch_list();
  watch_drops();
  watch_paste();
  document.documentElement.dataset.ready = "true";
}

start();
