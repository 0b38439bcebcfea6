// The sample the page offers to try, examples/sample.gif of the source
// tree, put in by the build.
const sample_base64 = "@SHEERDOT_SAMPLE@";

// A fixed time: the sample tried twice is the same file, listed once.
export function sample_file() {
  const binary = atob(sample_base64);
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return new File([bytes], "sample.gif", { type: "image/gif", lastModified: 0 });
}
