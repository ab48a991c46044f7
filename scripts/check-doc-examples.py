#!/usr/bin/python3
"""Runs the command examples of Markdown files and compares what they print with what they show.

    check-doc-examples.py --program PATH FILE.md...

An example is a fenced code block whose info string is `console`:

    ```console
    $ korvelin -rs 0x80010060 12 samples/hello.exe build/print.txt
    $ cat build/print.txt
    0x80010060 ADDIU t2, zr, 0x00A0
    ```

- Each line that starts with `$ ` is a command; a command whose line ends in `\\` goes on in the
  next line (as in bash). The lines up to the next command or the end of the block are exactly what the
  command prints: standard output and the error stream together, as `2>&1` gives them. Nothing
  is left out or matched loosely; a block with output that changes from run to run cannot be a
  `console` block (show a stable part of it, or use another info string).
- Every command runs in a bash of its own (`bash -c`), from the repository's root, with standard
  input empty and `LC_ALL=C.UTF-8`. `korvelin` is the program given with --program (put first
  on PATH); shell variables do not carry from one command to the next, files do. The exit status is not compared: where it
  matters, show it (`korvelin ...; echo "status $?"`).
- Commands write their files to build/ or a folder under /tmp: after the run, no file of the
  tree outside the build folders may be new, changed or gone.
- Blocks with any other info string (`text`, `sh`, ...) are not run.

The links of the files are checked too: a relative link must name a file or folder of the tree,
and a `#part` of a link to a Markdown file one of its headings (as GitHub names them: lower
case, punctuation dropped, blanks as hyphens).

Prints a diff for every example that printed something else, naming the file and line, and
ends with status 1 when any did.
"""

import argparse
import difflib
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^( *)(`{3,}|~{3,})\s*([^\s`]*)")
LINK = re.compile(r"\]\(([^)\s]+)\)")
TIMEOUT = 120


class Command:
    def __init__(self, path, line, text):
        self.path = path
        self.line = line  # of its "$ " line, counted from 1
        self.text = text
        self.output = []  # the shown lines
        self.output_line = line + 1


def blocks(path):
    """The `console` blocks of a Markdown file, each a list of its (line number, text)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = []
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        indent, fence, info = len(m.group(1)), m.group(2), m.group(3)
        closing = re.compile(r"^ *" + re.escape(fence[0]) + "{" + str(len(fence)) + r",}\s*$")
        body = []
        i += 1
        while i < len(lines) and not closing.match(lines[i]):
            # Lines of a block inside a list item carry the fence's indentation.
            text = lines[i]
            strip = min(indent, len(text) - len(text.lstrip(" ")))
            body.append((i + 1, text[strip:]))
            i += 1
        i += 1
        if info == "console":
            found.append(body)
    return found


def prose(path):
    """The lines of a Markdown file outside its code blocks and code spans, numbered from 1."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    fence = None
    for number, text in enumerate(lines, 1):
        m = FENCE.match(text)
        if fence is None and m:
            fence = m.group(2)
        elif fence is not None and re.match(r"^ *" + re.escape(fence[0]) + "{" +
                                             str(len(fence)) + r",}\s*$", text):
            fence = None
        elif fence is None:
            yield number, re.sub(r"`[^`]*`", "", text)


def anchors(path):
    """The anchors GitHub gives the headings of a Markdown file."""
    found = set()
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    fence = None
    for text in lines:
        m = FENCE.match(text)
        if m and (fence is None or text.strip().startswith(fence)):
            fence = m.group(2) if fence is None else None
            continue
        if fence is None and (heading := re.match(r"^#{1,6} +(.*?) *#* *$", text)):
            slug = re.sub(r"[^\w\- ]", "", heading.group(1).lower()).replace(" ", "-")
            # A repeated heading gets -1, -2, ... after its anchor.
            n = 0
            while (slug if n == 0 else f"{slug}-{n}") in found:
                n += 1
            found.add(slug if n == 0 else f"{slug}-{n}")
    return found


def link_errors(path, root):
    """The links of a Markdown file that lead nowhere."""
    errors = []
    for number, text in prose(path):
        for target in LINK.findall(text):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # https:, mailto:, ...
            file, _, part = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            where = f"{shown_path(path, root)}:{number}"
            if not os.path.exists(linked):
                errors.append(f"{where}: the link {target} names no file")
            elif part and linked.endswith(".md") and part not in anchors(linked):
                errors.append(f"{where}: the link {target} names no heading of {file or 'this file'}")
    return errors


def commands(path, block, errors):
    """The commands of a block with the output each shows."""
    result = []
    stray = None  # the first output line before any command
    lines = iter(block)
    for number, text in lines:
        if text.startswith("$ "):
            command = Command(path, number, text[2:])
            while command.text.endswith("\\"):
                following = next(lines, None)
                if following is None:
                    break
                command.text += "\n" + following[1]
                command.output_line = following[0] + 1
            result.append(command)
        elif result:
            result[-1].output.append(text)
        elif stray is None:
            stray = number
    if not result:
        errors.append(f"{path}:{block[0][0] - 1 if block else '?'}: a console block without a command")
    elif stray is not None:
        errors.append(f"{path}:{stray}: output before the first command of the block")
    return result


def run(command, root, env):
    try:
        done = subprocess.run(["bash", "-c", command.text], cwd=root, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, [f"(no end after {TIMEOUT} s)"]
    text = done.stdout.decode("utf-8", errors="backslashreplace")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return done.returncode, lines


def diff(command, printed, status):
    """The difference between the shown and the printed lines, with the shown lines' numbers."""
    shown = " ".join(part.strip() for part in command.text.split("\\\n"))
    out = [f"{command.path}:{command.line}: `{shown}` printed something else"
           f" (status {status}):"]
    matcher = difflib.SequenceMatcher(a=command.output, b=printed, autojunk=False)
    for group in matcher.get_grouped_opcodes(2):
        first = group[0][1]
        out.append(f"@@ {command.path}:{command.output_line + first} @@")
        for tag, a0, a1, b0, b1 in group:
            if tag == "equal":
                out += ["  " + line for line in command.output[a0:a1]]
                continue
            out += ["- " + line for line in command.output[a0:a1]]
            out += ["+ " + line for line in printed[b0:b1]]
    out.append("  (- shown, + printed)")
    return "\n".join(out)


def tree_state(root):
    """Size and modification time of each file of the tree, build folders and .git left out."""
    state = {}
    for folder, dirs, files in os.walk(root):
        if folder == root:
            dirs[:] = [d for d in dirs if d != ".git" and not re.match(r"(build|out)", d)]
        for name in files:
            path = os.path.join(folder, name)
            try:
                st = os.lstat(path)
            except FileNotFoundError:
                continue
            state[os.path.relpath(path, root)] = (st.st_size, st.st_mtime_ns)
    return state


def shown_path(path, root):
    """A file's path from the root when it is in the tree, else as given."""
    relative = os.path.relpath(os.path.abspath(path), root)
    return path if relative.startswith("..") else relative


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True, help="the built korvelin")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    program = os.path.abspath(args.program)
    if not os.access(program, os.X_OK):
        sys.exit(f"check-doc-examples: no program {program}")
    errors = [e for path in args.files for e in link_errors(path, root)]
    examples = [(path, c) for path in args.files for block in blocks(path)
                for c in commands(shown_path(path, root), block, errors)]

    with tempfile.TemporaryDirectory() as bin_dir:
        os.symlink(program, os.path.join(bin_dir, "korvelin"))
        env = dict(os.environ, LC_ALL="C.UTF-8", PATH=bin_dir + os.pathsep + os.environ["PATH"])
        env.pop("LANGUAGE", None)
        os.makedirs(os.path.join(root, "build"), exist_ok=True)
        before = tree_state(root)
        differ = 0
        for _, command in examples:
            status, printed = run(command, root, env)
            if printed != command.output:
                differ += 1
                errors.append(diff(command, printed, status))
        after = tree_state(root)

    for path in sorted(set(before) | set(after)):
        if before.get(path) != after.get(path):
            what = "new" if path not in before else "gone" if path not in after else "changed"
            errors.append(f"{path}: {what} after the examples (write to build/ or /tmp)")
    for error in errors:
        print(error)
    print(f"check-doc-examples: {len(examples)} commands in {len(args.files)} files, "
          f"{differ} printed something else")
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
