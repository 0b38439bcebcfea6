// The page's entry: it starts the module, tells the modules below what to
// do when an entry changes under them, and wires each control to the
// module that handles it.
import { $ } from "./dom.mjs";
import { start_module } from "./bridge.mjs";
import { choose_index, watch_index } from "./choosing.mjs";
import { watch_table } from "./colour_table.mjs";
import { watch_command } from "./command_box.mjs";
import { on_copy_news } from "./copies.mjs";
import { set_field } from "./index_field.mjs";
import { add_files, clear_list, remove_one } from "./list_changes.mjs";
import { watch_list_keys } from "./list_keys.mjs";
import { entry_of, refresh, show_link } from "./list_rows.mjs";
import { draw_result, watch_picture } from "./picture.mjs";
import { save_through_link, watch_links, watch_save_all } from "./saving.mjs";
import { sample_file } from "./sample.mjs";
import { can_keep_settings, default_settings, forget_settings, keep_settings, restore_settings,
  settings } from "./settings.mjs";
import { say, summary } from "./status.mjs";
import { render_view, show_entry, shown_entry } from "./view.mjs";
import { kept_words, no_module_words, not_kept_words, reset_words } from "./words.mjs";

function watch_list() {
  const list = $("list");
  watch_links(list);
  watch_list_keys(list);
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

// The kept settings in their controls, before the controls' listeners
// read them.
function show_settings() {
  set_field(settings.index);
  $("same").checked = settings.same;
  for (const radio of document.querySelectorAll("input[name=backdrop]")) {
    radio.checked = radio.value === settings.backdrop;
  }
  $("backdrop-colour").value = settings.backdrop_colour;
}

// Each control the settings are kept from is kept once its own listener
// has taken it; an index is kept where it is taken.
function watch_settings() {
  const can = can_keep_settings();
  $("kept-words").textContent = can ? kept_words : not_kept_words;
  $("reset-settings").hidden = !can;
  document.addEventListener("change", (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (target && target.matches("#same, input[name=backdrop], #backdrop-colour")) keep_settings();
  });
  $("reset-settings").addEventListener("click", () => {
    Object.assign(settings, default_settings);
    show_settings();
    // Through the controls' own listeners, which apply them.
    $("same").dispatchEvent(new Event("change"));
    document.querySelector("input[name=backdrop]:checked").dispatchEvent(new Event("change"));
    choose_index(default_settings.index, reset_words);
    forget_settings();
    render_view();
  });
}

// The skip link shows only while there is a picture to skip to (the style
// sheet); it takes the focus there, where the keys move over the pixels.
function watch_skip() {
  $("skip").hidden = false;
  $("skip").addEventListener("click", (event) => {
    event.preventDefault();
    const picture = $("picture");
    picture.scrollIntoView({ block: "nearest" });
    picture.focus({ preventScroll: true });
  });
}

async function start() {
  try {
    await start_module();
  } catch (error) {
    say(no_module_words(error));
    $("files").disabled = true;
    $("try-sample").disabled = true;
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
  $("try-sample").addEventListener("click", () => add_files([sample_file()]));
  restore_settings();
  show_settings();
  watch_index();
  watch_picture(choose_index);
  watch_table(choose_index);
  watch_command();
  watch_save_all();
  watch_list();
  watch_drops();
  watch_paste();
  watch_settings();
  watch_skip();
  // The backdrop kept from the last visit, drawn by its own listener.
  document.querySelector("input[name=backdrop]:checked").dispatchEvent(new Event("change"));
  document.documentElement.dataset.ready = "true";
}

start();
