// The command line shown with the file: the line for the shell chosen, or
// why none is given, and the button that copies it.
import { $ } from "./dom.mjs";
import { command_for } from "./command.mjs";
import { states } from "./entries.mjs";
import { settings } from "./settings.mjs";
import { say } from "./status.mjs";

// The entry the line is for, and the line last copied, which "Copied"
// beside the button stands for only while the line shown is that one.
let boxed = null;
let copied = null;

function say_beside(text, line) {
  $("copy-said").textContent = text;
  copied = line;
}

export function render_command(entry) {
  boxed = entry;
  const box = document.querySelector(".command");
  box.hidden = entry.state !== states.ready;
  if (box.hidden) return;
  const { text, refused } = command_for(entry, settings.shell);
  if (text !== copied) say_beside("", null);
  $("command-text").textContent = text || "";
  $("command-text").parentElement.hidden = !text;
  $("copy-command").setAttribute("aria-disabled", String(!text));
  $("command-note").textContent = refused ||
    `Run it in the folder that holds ${entry.name}.`;
}

export function clear_command() {
  boxed = null;
  $("command-text").textContent = "";
  say_beside("", null);
}

// What the copy did is said beside its button, where the person looks,
// and in the status line, which a screen reader announces.
async function copy_command() {
  const code = $("command-text");
  const text = code.textContent;
  if (!text || !boxed) return;
  try {
    await navigator.clipboard.writeText(text);
    say_beside("Copied", text);
    say(`Copied: ${text}`);
  } catch {
    window.getSelection().selectAllChildren(code);
    say_beside("Not copied: it is selected, press Ctrl+C", text);
    say("The browser would not copy it: the command is selected, press Ctrl+C to copy it.");
  }
}

// The shell the line is for, Windows' own where the page runs on it.
export function watch_command() {
  const windows = /win/i.test((navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform);
  settings.shell = windows ? "cmd" : "posix";
  $("shell").value = settings.shell;
  $("shell").addEventListener("change", (event) => {
    settings.shell = event.target.value;
    if (boxed) render_command(boxed);
  });
  $("copy-command").addEventListener("click", copy_command);
}
