// What the person has set, kept here by the controls' own listeners: no
// module reads a setting back from the page. The index, "One index for
// every file" and the backdrop are kept for the next visit, where the
// browser lets a page opened from the disk keep anything.
export const settings = {
  // What the colour index field last held that was valid: new files take it.
  index: 1,
  // One index for every file, or one for the file shown alone.
  same: true,
  // The shell the command is written for: "posix" or "cmd".
  shell: "posix",
  // Whether the pixels that turn transparent are marked on the original.
  show_pixels: false,
  // What shows behind the result: "board", "black", "white" or "own", and
  // the own colour.
  backdrop: "board",
  backdrop_colour: "#3a9a3a",
  // Whether an index has been chosen on this visit, and whether the
  // settings came from an earlier one.
  picked: false,
  restored: false,
};

export const default_settings = Object.freeze({ index: 1, same: true, backdrop: "board",
  backdrop_colour: "#3a9a3a" });

const kept_key = "sheerdot settings";

// Storage refused, as a browser may for a file opened from the disk or
// with its site data turned off, throws even when it is only asked for.
function storage() {
  try {
    const store = window.localStorage;
    return store || null;
  } catch {
    return null;
  }
}

// Whether the settings can be kept at all.
export function can_keep_settings() {
  const store = storage();
  if (!store) return false;
  try {
    store.setItem(`${kept_key} probe`, "1");
    store.removeItem(`${kept_key} probe`);
    return true;
  } catch {
    return false;
  }
}

// Only what is valid is taken of what was kept: it may come from another
// version of the page, or have been edited.
function valid(kept) {
  const taken = {};
  if (Number.isInteger(kept.index) && kept.index >= 0 && kept.index <= 255) taken.index = kept.index;
  if (typeof kept.same === "boolean") taken.same = kept.same;
  if (["board", "black", "white", "own"].includes(kept.backdrop)) taken.backdrop = kept.backdrop;
  if (typeof kept.backdrop_colour === "string" && /^#[0-9a-f]{6}$/.test(kept.backdrop_colour)) {
    taken.backdrop_colour = kept.backdrop_colour;
  }
  return taken;
}

// The settings of the last visit, into `settings`.
export function restore_settings() {
  const store = storage();
  let kept = null;
  try {
    kept = store && JSON.parse(store.getItem(kept_key));
  } catch {
    kept = null;
  }
  if (!kept || typeof kept !== "object") return;
  const taken = valid(kept);
  Object.assign(settings, taken);
  settings.restored = Object.keys(taken).length > 0;
}

export function keep_settings() {
  const store = storage();
  const { index, same, backdrop, backdrop_colour } = settings;
  try {
    if (store) store.setItem(kept_key, JSON.stringify({ index, same, backdrop, backdrop_colour }));
  } catch {
    // Full, or refused since the page opened: the settings last the visit.
  }
}

export function forget_settings() {
  const store = storage();
  try {
    if (store) store.removeItem(kept_key);
  } catch {
    // As above.
  }
  Object.assign(settings, default_settings, { picked: false, restored: false });
}
