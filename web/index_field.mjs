// The colour index field as shown: the index it holds, or why what was
// typed is none.
import { $ } from "./dom.mjs";

export function set_field(index) {
  const field = $("index");
  field.value = String(index);
  field.setAttribute("aria-valuenow", String(index));
  field.removeAttribute("aria-invalid");
  $("index-error").hidden = true;
}

export function show_field_error(text) {
  $("index").setAttribute("aria-invalid", "true");
  const error = $("index-error");
  error.textContent = text;
  error.hidden = false;
}
