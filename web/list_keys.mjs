// The list as one Tab stop, however many files it holds: Tab reaches the
// control last used in it, the arrow keys move between the rows and
// within one, Home and End to the first and the last row, as in the
// colour table. Every control of a row but the stop is out of the Tab
// order.

// The control Tab reaches, or null while the list is empty.
let stop = null;

const kinds = ["name", "save", "remove"];
const kind_of = (control) => kinds.find((k) => control.classList.contains(k));

// The shown controls of a row, in their order.
const controls_of = (row) => kinds.map((k) => row.querySelector(`.${k}`)).filter((c) => c && !c.hidden);

function set_stop(control) {
  if (stop === control) return;
  if (stop) stop.tabIndex = -1;
  stop = control;
  if (stop) stop.tabIndex = 0;
}

// The stop stays on a control that can take the focus: a row that goes,
// or a link that hides, hands it on to the first row's name.
export function keep_stop(list) {
  if (stop && stop.isConnected && !stop.hidden) return;
  const first = list.firstElementChild;
  set_stop(first ? first.querySelector(".name") : null);
}

// The control of `kind` in `row`, or its name where that is not shown.
function in_row(row, kind) {
  const controls = controls_of(row);
  return controls.find((c) => kind_of(c) === kind) || controls[0];
}

function target_of(control, key) {
  const row = control.closest("li"), list = row.parentElement, kind = kind_of(control);
  if (key === "ArrowUp" || key === "ArrowDown") {
    const next = key === "ArrowUp" ? row.previousElementSibling : row.nextElementSibling;
    return next ? in_row(next, kind) : control;
  }
  if (key === "Home") return in_row(list.firstElementChild, kind);
  if (key === "End") return in_row(list.lastElementChild, kind);
  const controls = controls_of(row), at = controls.indexOf(control);
  const to = key === "ArrowLeft" ? at - 1 : at + 1;
  return controls[Math.max(0, Math.min(controls.length - 1, to))];
}

const moving_keys = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End"]);

export function watch_list_keys(list) {
  list.addEventListener("focusin", (event) => {
    const control = event.target instanceof Element ? event.target.closest("#list li button, #list li a") : null;
    if (control) set_stop(control);
  });
  list.addEventListener("keydown", (event) => {
    if (!moving_keys.has(event.key) || event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
    const control = event.target instanceof Element ? event.target.closest("#list li button, #list li a") : null;
    if (!control) return;
    event.preventDefault();
    const target = target_of(control, event.key);
    if (target) target.focus();
  });
}
