#!/usr/bin/python3
"""The shell completions as a user meets them: an interactive bash (with bash-completion's
loader) or zsh (with compinit) in a pseudo-terminal, Tab pressed after a table of command lines.

    shell_completion_test.py bash|zsh [DIR]

DIR holds the built completions (korvelin.bash for bash, _korvelin for zsh), put where each
shell's loader looks first. Without DIR the shell must find the installed one on its own.
"""

import os
import pty
import select
import shlex
import sys
import tempfile
import time

# (typed, the line after Tab) for each shell; the working folder holds game.exe and symbols.map.
CASES = {
    "bash": [
        ("korvelin --ma", "korvelin --map "),  # a unique prefix
        ("korvelin --map sy", "korvelin --map symbols.map "),  # a file after --map
        ("korvelin --map symbols.map --ma", "korvelin --map symbols.map --map "),  # repeatable
        ("korvelin --no", "korvelin --no-labels "),
        ("korvelin -s 0x10 ga", "korvelin -s 0x10 game.exe "),  # INPUT after a value
        ("korvelin -s ga", "korvelin -s ga"),  # a number is owed: no file
    ],
    "zsh": [
        ("korvelin --ma", "korvelin --map="),
        ("korvelin --map sy", "korvelin --map symbols.map "),
        ("korvelin --map symbols.map --ma", "korvelin --map symbols.map --map="),
        ("korvelin --no", "korvelin --no-labels "),
        ("korvelin -s 0x10 ga", "korvelin -s 0x10 game.exe "),
        ("korvelin -s ga", "korvelin -s ga"),
    ],
}


def setup_lines(shell, folder, work):
    """Shell lines that load the completion and bind Ctrl+T to write the line being edited to
    the next numbered file in work."""
    dump = shlex.quote(work) + "/line.$((++n))"
    if shell == "bash":
        lines = ["PS1='> '; n=0"]
        if folder:
            # bash-completion looks in $BASH_COMPLETION_USER_DIR/completions first.
            user = os.path.join(work, "user")
            os.makedirs(os.path.join(user, "completions"))
            os.symlink(os.path.join(folder, "korvelin.bash"),
                       os.path.join(user, "completions", "korvelin"))
            lines.append("export BASH_COMPLETION_USER_DIR=" + shlex.quote(user))
        lines.append("source /usr/share/bash-completion/bash_completion")
        lines.append("bind -x '\"\\C-t\": printf \"%s\\n\" \"$READLINE_LINE\" > " + dump + "'")
        return ["bash", "--norc", "--noprofile", "-i"], lines
    fpath = f"fpath=({shlex.quote(folder)} $fpath); " if folder else ""
    lines = [
        f"PS1='> '; n=0; {fpath}autoload -Uz compinit; compinit -u -D",
        f"dump() {{ print -r -- \"$BUFFER\" > {dump} }}; zle -N dump; bindkey '^T' dump",
    ]
    return ["zsh", "-f", "-i"], lines


def main():
    shell = sys.argv[1]
    folder = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""
    with tempfile.TemporaryDirectory() as work:
        for name in ("game.exe", "symbols.map"):
            open(os.path.join(work, name), "w").close()
        argv, lines = setup_lines(shell, folder, work)
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(work)
            os.environ["TERM"] = "dumb"
            os.execvp(argv[0], argv)

        def drain(seconds):
            # What the shell echoes is read and dropped, so that the terminal never fills.
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                ready, _, _ = select.select([fd], [], [], 0.05)
                if ready:
                    try:
                        os.read(fd, 65536)
                    except OSError:
                        return

        for line in lines:
            os.write(fd, (line + "\n").encode())
        failed = 0
        for count, (typed, expected) in enumerate(CASES[shell], 1):
            os.write(fd, (typed + "\t\x14").encode())
            line_file = os.path.join(work, f"line.{count}")
            for _ in range(200):
                if os.path.exists(line_file) and open(line_file).read().endswith("\n"):
                    break
                drain(0.05)
            got = open(line_file).read().rstrip("\n") if os.path.exists(line_file) else None
            os.write(fd, b"\x15")  # Ctrl+U empties the line for the next case
            if got != expected:
                print(f"FAIL ({shell}): '{typed}' + Tab -> {got!r}, expected {expected!r}",
                      file=sys.stderr)
                failed = 1
        os.write(fd, b"exit\n")
        drain(0.2)
        os.close(fd)
        os.waitpid(pid, 0)
    sys.exit(failed)


if __name__ == "__main__":
    main()
