// Reading a chosen file: its first bytes once, when it is chosen, and
// after that its bytes only as checked against those and its length then.
// Chromium refuses to read a file changed since it was chosen; Firefox
// reads the new bytes, and only a read of the whole file tells its length
// there.

// The file is no longer what it was when it was chosen.
export class file_changed extends Error {
  constructor() { super("changed since it was chosen"); }
}

// The first `capacity` bytes of a file, and whether they are all of it.
export async function first_bytes(file, capacity) {
  const reader = file.stream().getReader();
  const chunks = [];
  let length = 0, whole = false;
  while (length < capacity) {
    const { done, value } = await reader.read();
    if (done) {
      whole = true;
      break;
    }
    chunks.push(value);
    length += value.length;
  }
  if (!whole) reader.cancel().catch(() => {});
  const bytes = new Uint8Array(Math.min(length, capacity));
  let at = 0;
  for (const chunk of chunks) {
    const part = chunk.subarray(0, bytes.length - at);
    bytes.set(part, at);
    at += part.length;
  }
  return { bytes, whole };
}

// Whether `chunk`, which starts at `at` in the file, agrees with the head.
function same_bytes(head, at, chunk) {
  for (let i = 0; at + i < head.length && i < chunk.length; ++i) if (chunk[i] !== head[at + i]) return false;
  return true;
}

// The file's bytes from the start, a chunk at each next(), null at its
// end: each chunk checked against `head`, the bytes read when it was
// chosen, and the end against `size`, its length then. A read that fails
// or bytes that differ throw file_changed, and nothing after them is
// given.
export function checked_reader(file, head, size) {
  const reader = file.stream().getReader();
  let at = 0;
  return {
    async next() {
      let chunk;
      try {
        chunk = await reader.read();
      } catch {
        throw new file_changed();
      }
      if (chunk.done) {
        if (at !== size) throw new file_changed();
        return null;
      }
      const bytes = chunk.value;
      if (!same_bytes(head, at, bytes) || at + bytes.length > size) {
        reader.cancel().catch(() => {});
        throw new file_changed();
      }
      at += bytes.length;
      return bytes;
    },
    cancel() { return reader.cancel(); },
  };
}

// The whole file, checked as it is read, in one run of bytes.
export async function checked_bytes(file, head, size) {
  const reader = checked_reader(file, head, size);
  const chunks = [];
  for (let chunk; (chunk = await reader.next()) !== null;) chunks.push(chunk);
  if (chunks.length === 1) return chunks[0];
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}

// Whether the file still holds what it held when it was chosen.
export async function unchanged(file, head, size) {
  try {
    const reader = checked_reader(file, head, size);
    while ((await reader.next()) !== null);
  } catch {
    return false;
  }
  return true;
}
