#!/usr/bin/env python3
"""The built program in xterm, on an X server of the case's own (Xvfb), typed at with xdotool.

Usage: xterm_e2e.py PATH_TO_KESTRIM CASE
       xterm_e2e.py --list    (the cases this machine can run, a name a line)

xterm names itself when asked (XTVERSION) and repeats any character (REP), which the program
then uses. What xterm shows is read from xterm itself: the program's terminal is sent the
sequence that prints the screen (MC, CSI i), which xterm writes to its printer command, a file
here, and xterm logs all the program wrote. Waits poll with a generous limit.
"""

import os
import re
import shutil
import subprocess
import sys

from harness import Failure, Skip, check, wait_until
import harness

NEEDS = ("xterm", "Xvfb", "xdotool")
ESCAPE = re.compile(r"\x1b(\[[0-9;?]*[A-Za-z]|#[0-9])")
# A repeat (REP) in the program's output, and the bytes of the character before it.
REP = re.compile(rb"(\xe2[\x80-\xbf][\x80-\xbf]|[\x00-\x7f])\x1b\[[0-9]*b")

WRAPPER = """cd "$1"
tty > tty.part && mv tty.part tty
TERM=xterm-256color "$2"
echo $? > rc.part && mv rc.part rc
exec sleep 600
"""


class Xterm:
    """xterm running the wrapper around the program, 80x25, on an X server of its own."""

    def __init__(self, kestrim, work):
        self.work = work
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        check(number, "Xvfb gave no display")
        self.env = dict(os.environ, DISPLAY=":" + number)
        wrapper = os.path.join(work, "wrapper.sh")
        with open(wrapper, "w", encoding="utf-8") as f:
            f.write(WRAPPER)
        self.log = os.path.join(work, "log")
        self.print_file = os.path.join(work, "print")
        self.xterm = subprocess.Popen(
            ["xterm", "-geometry", "80x25", "-tn", "xterm-256color", "-l", "-lf", self.log,
             "-xrm", f"XTerm*printerCommand: cat > {self.print_file}.part && "
                     f"mv {self.print_file}.part {self.print_file}",
             "-xrm", "XTerm*printAttributes: 0", "-xrm", "XTerm*printerAutoClose: true",
             "-e", "sh", wrapper, work, kestrim],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.tty = wait_until("the program's terminal", lambda: self.file("tty")).strip()
        # Keys go to the window under the pointer (there is no window manager).
        self.xdotool("mousemove", "100", "100")

    def file(self, name):
        path = os.path.join(self.work, name)
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            return f.read()

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=harness.LIMIT,
                       capture_output=True)

    def key(self, name):
        self.xdotool("key", "--clearmodifiers", name)

    def rows(self):
        """What xterm shows, printed by xterm itself: 25 rows of text."""
        if os.path.exists(self.print_file):
            os.remove(self.print_file)
        with open(self.tty, "w", encoding="ascii") as t:
            t.write("\x1b[i")
        text = wait_until("xterm's print of its screen", lambda: self.file("print"))
        rows = [ESCAPE.sub("", row).rstrip("\r") for row in text.split("\n")]
        return (rows + [""] * 25)[:25]

    def wait_for_text(self, text):
        return wait_until(repr(text), lambda: r if text in "\n".join(r := self.rows()) else None)

    def close(self):
        for process in (self.xterm, self.server):
            process.terminate()
            try:
                process.wait(timeout=harness.LIMIT)
            except subprocess.TimeoutExpired:
                process.kill()


def framed(rows):
    """Whether the rows are one whole framed window over the 80x25 screen."""
    middle = rows[1:24]
    return (len(rows[0]) == 80 and rows[0].startswith("┌") and rows[0].endswith("┐")
            and rows[24] == "└" + "─" * 78 + "┘"
            and all(len(r) == 80 and r.startswith("│") and r.endswith("│") for r in middle))


def case_repeat(kestrim, work):
    """xterm names itself, as a terminal that repeats any character: from the second frame on
    the program repeats runs of the frame's line characters too, and every window shows whole."""
    term = Xterm(kestrim, work)
    try:
        term.wait_for_text("(Press any key)")
        for key, text in (("x", "Disclaimer"), ("y", "dedicated"), ("z", "press snooze")):
            term.key(key)
            rows = term.wait_for_text(text)
            check(framed(rows), f"not a whole window after {key!r}:\n" + "\n".join(rows))
        term.key("ctrl+z")
        term.wait_for_text("Program terminated with fail")
        rc = wait_until("the exit code", lambda: term.file("rc"))
        check(rc.strip() == "0", f"exit code {rc.strip()}")
    finally:
        term.close()
    # xterm writes its log out as it goes and at its end: the last frame shows it is all there.
    sent = wait_until("xterm's log of the whole run",
                      lambda: (t := term.file("log")) and "terminated with fail" in t and t)
    repeated = [m.group(1) for m in REP.finditer(sent.encode("utf-8", "surrogateescape"))]
    check(any(len(b) > 1 for b in repeated), f"no repeat of a line character: {repeated}")


CASES = {"repeat": case_repeat}


def list_cases():
    missing = [tool for tool in NEEDS if not shutil.which(tool)]
    if missing:
        print(f"{', '.join(missing)} not found: no test in xterm", file=sys.stderr)
        return 0
    return harness.list_cases(CASES)


def main():
    if sys.argv[1:] == ["--list"]:
        return list_cases()
    return harness.run_chosen(sys.argv[1:], CASES, "kestrim-xterm-")


if __name__ == "__main__":
    sys.exit(main())
