// Times taken in the page itself with its own performance.now(), shared by
// the tests (which check generous bounds) and the benchmark (which gives
// the figures). Written so that an older page, which acted on every
// keystroke and said "N of N file(s) ready", is timed the same way.

// From the file input's change event to the status that says every file
// has been read; resolves with the milliseconds.
export function start_ready_timing(page) {
  return page.evaluate(() => {
    window.test_ready = new Promise((resolve) => {
      let chosen = 0;
      document.addEventListener("change", () => { chosen = performance.now(); }, { capture: true, once: true });
      const status = document.querySelector("[role=status]");
      new MutationObserver((_, observer) => {
        const text = status.textContent;
        if (chosen && text !== "" && !/being read/.test(text)) {
          observer.disconnect();
          resolve(performance.now() - chosen);
        }
      }).observe(status, { childList: true, subtree: true, characterData: true });
    });
  });
}

export const ready_time = (page) => page.evaluate(() => window.test_ready);

// An index committed in "Colour to make transparent", and the time until the page has
// drawn the frame after it: how long the main thread is held.
export function index_change_stall(page, index) {
  return page.evaluate((index) => new Promise((resolve) => {
    const field = document.getElementById("index");
    field.focus();
    field.value = String(index);
    const start = performance.now();
    field.dispatchEvent(new Event("input", { bubbles: true }));
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
  }), index);
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
