// The command line that makes the same copy as the page, for sh and for
// cmd, or why none is given. Nothing here touches the page.

// A control character in a pasted line can act on the terminal itself.
const control_characters = /[\u0000-\u001f\u007f-\u009f]/;
// What cmd, or PowerShell where such a line is pasted too, reads as more
// than a letter even between double quotes, and why.
const cmd_specials = [
  ["%", "cmd reads % as the start of a variable, even between quotes"],
  ["!", "cmd reads ! as the start of a variable where delayed expansion is on"],
  ['"', "a \" would end the quotes"],
  ["\\", "a \\ is a folder separator on Windows, and before a quote it would escape it"],
  ["$", "PowerShell reads $ as the start of a variable, even between double quotes"],
  ["`", "PowerShell reads ` as an escape, even between double quotes"],
  ["“", "PowerShell takes “ for a double quote"],
  ["”", "PowerShell takes ” for a double quote"],
  ["„", "PowerShell takes „ for a double quote"],
];

const posix_quoted = (name) => `'${name.replace(/'/g, "'\\''")}'`;

// The line for an entry's file, its copy and its index, as { text }, or
// { refused } with the reason.
export function command_for(entry, shell) {
  const names = [entry.name, entry.out_name];
  if (names.some((n) => control_characters.test(n))) {
    return { refused: "No command is given: the name holds a control character (such as a line break or a " +
      "tab), which a terminal could act on when the line is pasted." };
  }
  if (shell === "posix") return { text: `sheerdot ${names.map(posix_quoted).join(" ")} ${entry.index}` };
  const special = cmd_specials.find(([c]) => names.some((n) => n.includes(c)));
  if (special) {
    return { refused: `No cmd command is given: the name holds ${special[0]}, and ${special[1]}. ` +
      "Rename the file, or use the form for sh." };
  }
  return { text: `sheerdot ${names.map((n) => `"${n}"`).join(" ")} ${entry.index}` };
}
