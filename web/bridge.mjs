// The bridge to the WebAssembly module, the command's own pass: the page
// hands it the first bytes of a file, and it writes the head of the copy
// and says what it found. Every rule of the format is the module's.

// Put in by the build.
const module_base64 = "@SHEERDOT_MODULE@";
let wasm = null;

function bytes_of_base64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export async function start_module() {
  const { instance } = await WebAssembly.instantiate(bytes_of_base64(module_base64), {});
  wasm = instance.exports;
}

// How many of a file's first bytes the module takes.
export const head_capacity = () => wasm.sheerdot_head_capacity();

// The head of the copy for `head`, the first bytes of a file of `size`
// bytes, and the offset from which the copy goes on with the file; or the
// error number of a failed run.
export function run_pass(head, size, index) {
  new Uint8Array(wasm.memory.buffer, wasm.sheerdot_input_head(), head.length).set(head);
  const error = wasm.sheerdot_rewrite(BigInt(size), head.length, index);
  if (error !== 0) return { error };
  const out = new Uint8Array(wasm.memory.buffer, wasm.sheerdot_output_head(), wasm.sheerdot_output_head_length());
  return { error: 0, out: out.slice(), rest_from: Number(wasm.sheerdot_rest_from()) };
}

// What the module found in the run just made over `head`, as an entry of
// the list keeps it.
export function findings_of(head, pass) {
  const found = {
    not_gif: wasm.sheerdot_found_not_gif() === 1,
    unchanged: wasm.sheerdot_found_unchanged() === 1,
    no_block: wasm.sheerdot_found_no_block() === 1,
    control_before: wasm.sheerdot_found_control_before() === 1,
    // The first image's descriptor stands within the head.
    image: wasm.sheerdot_found_image() === 1,
    local_table: wasm.sheerdot_found_local_table() === 1,
  };
  const offset = wasm.sheerdot_table_offset(), entries = wasm.sheerdot_table_entries();
  // What drawing it would take: its screen or its first image, the larger.
  const screen = [wasm.sheerdot_screen_width(), wasm.sheerdot_screen_height()];
  const image = [wasm.sheerdot_image_width(), wasm.sheerdot_image_height()];
  const larger = image[0] * image[1] > screen[0] * screen[1] ? image : screen;
  return {
    found,
    table: head.slice(offset, offset + 3 * entries),
    // The sizes of a file that is no GIF mean nothing.
    pixels: found.not_gif ? 0 : larger[0] * larger[1],
    dimensions: `${larger[0]} × ${larger[1]}`,
    images_after: wasm.sheerdot_images_after(),
    // Whether the whole file has a table, whichever the first image uses.
    global_colours: wasm.sheerdot_global_entries(),
    own_transparent: wasm.sheerdot_own_control_transparent() === 1,
    own_index: wasm.sheerdot_own_control_index(),
    // Only what the pass reads itself, which is all it needs to run again,
    // and the length of what it writes for it, which no index changes.
    head: head.slice(0, pass.rest_from),
    copy_head_length: pass.out.length,
  };
}
