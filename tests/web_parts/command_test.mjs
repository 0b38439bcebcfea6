// The command line the page gives for a file, without a browser: quoted
// for sh so that no name can run anything, and for cmd only where double
// quotes keep every character of the names as it is.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { command_for } from "../../web/command.mjs";

const entry = (name, out_name, index = 1) => ({ name, out_name, index });

test("the line for sh: each name in single quotes, a quote in them closed, escaped and opened again", () => {
  const cases = [
    ["cat.gif", "cat-transparent.gif", 1, "sheerdot 'cat.gif' 'cat-transparent.gif' 1"],
    ["a b.gif", "a b-transparent.gif", 255, "sheerdot 'a b.gif' 'a b-transparent.gif' 255"],
    ["it's.gif", "it's-transparent.gif", 0, "sheerdot 'it'\\''s.gif' 'it'\\''s-transparent.gif' 0"],
    ["$(rm -rf ~)`x`;|&>*?.gif", "o.gif", 7, "sheerdot '$(rm -rf ~)`x`;|&>*?.gif' 'o.gif' 7"],
    ["%PATH%!x!\"\\.gif", "o.gif", 2, "sheerdot '%PATH%!x!\"\\.gif' 'o.gif' 2"],
    ["-n.gif", "-n-transparent.gif", 3, "sheerdot '-n.gif' '-n-transparent.gif' 3"],
  ];
  for (const [name, out_name, index, line] of cases) {
    assert.deepEqual(command_for(entry(name, out_name, index), "posix"), { text: line }, name);
  }
});

test("sh reads back from the line for sh exactly the names it was given", () => {
  const hostile = ["it's.gif", "'';'.gif", "$(touch pwned)`touch pwned`.gif", "a\\'b\\\\.gif", "*?[a]{b,c}~.gif",
    "\"x\" $HOME.gif", "é ☃ 👩‍👩‍👧.gif"];
  for (const name of hostile) {
    const { text } = command_for(entry(name, "o.gif"), "posix");
    // The line's arguments as sh splits them, printed one a line.
    const run = spawnSync("sh", ["-c", `sheerdot() { printf '%s\\n' "$@"; }; ${text}`], { encoding: "utf8" });
    assert.equal(run.status, 0, name);
    assert.equal(run.stdout, `${name}\no.gif\n1\n`, name);
  }
});

test("the line for cmd: each name in double quotes, and none where a character means more there", () => {
  assert.deepEqual(command_for(entry("a b.gif", "a b-transparent.gif", 9), "cmd"),
    { text: "sheerdot \"a b.gif\" \"a b-transparent.gif\" 9" });
  assert.deepEqual(command_for(entry("it's & <x> | ^y.gif", "o.gif"), "cmd"),
    { text: "sheerdot \"it's & <x> | ^y.gif\" \"o.gif\" 1" });
  const refused = [
    ["%PATH%.gif", "%", "cmd reads % as the start of a variable, even between quotes"],
    ["hi!.gif", "!", "cmd reads ! as the start of a variable where delayed expansion is on"],
    ["a\"b.gif", "\"", "a \" would end the quotes"],
    ["a\\b.gif", "\\", "a \\ is a folder separator on Windows, and before a quote it would escape it"],
    ["$env.gif", "$", "PowerShell reads $ as the start of a variable, even between double quotes"],
    ["a`b.gif", "`", "PowerShell reads ` as an escape, even between double quotes"],
    ["“a.gif", "“", "PowerShell takes “ for a double quote"],
    ["a”.gif", "”", "PowerShell takes ” for a double quote"],
    ["„a.gif", "„", "PowerShell takes „ for a double quote"],
  ];
  for (const [name, character, why] of refused) {
    assert.deepEqual(command_for(entry(name, "o.gif"), "cmd"), { refused: `No cmd command is given: the name ` +
      `holds ${character}, and ${why}. Rename the file, or use the form for sh.` }, name);
    // The copy's name counts as much as the file's.
    assert.deepEqual(command_for(entry("o.gif", name), "cmd"), command_for(entry(name, "o.gif"), "cmd"), name);
    assert.ok(command_for(entry(name, "o.gif"), "posix").text, name);
  }
});

test("no line for either shell where a name holds a control character, DEL and C1 among them", () => {
  const refused = { refused: "No command is given: the name holds a control character (such as a line break or " +
    "a tab), which a terminal could act on when the line is pasted." };
  // Each end of each range: C0, DEL, and C1, which some terminals act on
  // as they act on ESC followed by a letter (U+009B is CSI).
  const controls = ["a\nb.gif", "a\tb.gif", "a\rb.gif", "\u001b[2Jx.gif", "\u0000.gif", "a\u001fb.gif",
    "a\u007fb.gif", "a\u0080b.gif", "a\u0085b.gif", "a\u009bb.gif", "a\u009fb.gif"];
  for (const name of controls) {
    for (const shell of ["posix", "cmd"]) {
      assert.deepEqual(command_for(entry(name, "o.gif"), shell), refused, JSON.stringify(name));
      assert.deepEqual(command_for(entry("o.gif", name), shell), refused, JSON.stringify(name));
    }
  }
  // Their neighbours are letters: a space, a tilde, a no-break space.
  for (const name of ["a b.gif", "a~b.gif", "a\u00a0b.gif"]) {
    assert.ok(command_for(entry(name, "o.gif"), "posix").text, JSON.stringify(name));
  }
});
