// What the person has set, kept here by the controls' own listeners: no
// module reads a setting back from the page.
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
};
