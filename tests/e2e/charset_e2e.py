#!/usr/bin/env python3
"""The built program under a locale that is not UTF-8, on a pseudo-terminal of its own.

Usage: charset_e2e.py PATH_TO_KESTRIM CASE
       charset_e2e.py --list

Each case plays the same few steps twice with one TERM: the introduction, the first scene, an
invalid key and its OOPS window, then Ctrl-Z and the fail message. First under C.UTF-8, the
reference; then under the case's locale, where every byte the program writes must be inside
that locale's character set (no C1 control, 0x80 to 0x9F, in Latin-1; nothing above 0x7F in
ASCII). Both streams are read by pyte, a terminal emulator library (Debian's python3-pyte), the
second as a terminal of that set: its last screen must be the reference's, glyph for glyph and
colour for colour, the boxes drawn by the terminal's line drawing where its terminfo entry has
one and as '+', '-' and '|' where it has none.

The Latin-1 locale is made for the case with localedef into its own folder (LOCPATH), so the
system needs none; a case is skipped, with the reason, where localedef, its sources or pyte are
missing.
"""

import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LIMIT, Failure, Skip, check  # noqa: E402
import harness  # noqa: E402

LATIN1 = "en_US.ISO-8859-1"

# Each step: the text that shows the program waits for the key, then the key.
STEPS = [
    ("What do you want to do today?", b"a"),
    ("Disclaimer:", b"a"),
    ("dedicated to KESTRIM 1998", b"a"),
    ("press snooze", b"x"),
    ("You need to type an a or b!", b"\x1a"),
    ("Program terminated with fail", None),
]

# The boxes' characters as ASCII draws them, where the terminal has no line drawing.
ASCII_BOXES = str.maketrans("┌┐└┘─│", "++++-|")


class Case:
    def __init__(self, term, locale, charset, lines):
        self.term = term
        self.locale = locale  # the variables that choose it
        self.charset = charset  # "latin-1" or "ascii"
        self.lines = lines  # the boxes come from the terminal's line drawing


CASES = {
    "latin1-xterm": Case("xterm-256color", {"LC_ALL": LATIN1}, "latin-1", True),
    "latin1-vt100": Case("vt100", {"LANG": LATIN1}, "latin-1", True),
    "c-xterm": Case("xterm-256color", {"LANG": "C"}, "ascii", True),
    # ansi's line drawing is in code page 437's bytes, which ASCII does not have.
    "posix-ansi": Case("ansi", {"LC_ALL": "POSIX"}, "ascii", False),
}


def import_pyte():
    try:
        import pyte  # noqa: F401
    except ImportError:
        # Debian's python3-pyte, for a Python that is not Debian's own: the library is pure
        # Python.
        sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import pyte
    except ImportError as missing:
        raise Skip("pyte is not installed (Debian's python3-pyte)") from missing
    return pyte


def make_latin1(work):
    """A folder holding the Latin-1 locale, for LOCPATH."""
    localedef = shutil.which("localedef")
    if localedef is None or not os.path.exists("/usr/share/i18n/locales/en_US"):
        raise Skip("localedef or its locale sources are missing (Debian's locales)")
    folder = os.path.join(work, "locales")
    os.mkdir(folder)
    made = subprocess.run([localedef, "-i", "en_US", "-f", "ISO-8859-1",
                           os.path.join(folder, LATIN1)],
                          capture_output=True, text=True, timeout=LIMIT, check=False)
    # localedef exits 1 for warnings about the source; the locale is made all the same.
    if not os.path.isdir(os.path.join(folder, LATIN1)):
        raise Skip(f"localedef could not make {LATIN1}: {made.stderr.strip()}")
    return folder


class Run:
    """The program on a pseudo-terminal of 80x25, its output read by a terminal of `charset`."""

    def __init__(self, pyte, kestrim, env, charset):
        self.master, slave = pty.openpty()
        master = self.master

        class Answering(pyte.Screen):
            """Answers the device attributes as a terminal does, so that the program does not
            wait at its end for a terminal that never answers."""

            def write_process_input(self, data):
                os.write(master, data.encode("ascii"))

        self.screen = Answering(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        if charset != "utf-8":
            self.stream.select_other_charset("@")  # bytes are characters, one each
        self.output = bytearray()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.pid = os.fork()
        if self.pid == 0:
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
            os.execve(kestrim, [kestrim], env)
        os.close(slave)

    def text(self):
        return "\n".join(self.screen.display)

    def read_some(self, timeout):
        """Takes what the program wrote within `timeout`; False once it has closed."""
        readable, _, _ = select.select([self.master], [], [], timeout)
        if not readable:
            return True
        try:
            data = os.read(self.master, 65536)
        except OSError:  # EIO: the program has gone, and the terminal with it
            return False
        if not data:
            return False
        self.output += data
        self.stream.feed(data)
        return True

    def wait_for(self, text):
        deadline = time.monotonic() + LIMIT
        while text not in self.text():
            if time.monotonic() > deadline:
                raise Failure(f"timed out waiting for {text!r}; the screen:\n{self.text()}")
            if not self.read_some(0.05):
                raise Failure(f"ended before {text!r}; the screen:\n{self.text()}")

    def play(self):
        """The steps, then the end: the program's exit code."""
        for text, key in STEPS:
            self.wait_for(text)
            if key is not None:
                os.write(self.master, key)
        deadline = time.monotonic() + LIMIT
        while self.read_some(0.05):
            if time.monotonic() > deadline:
                raise Failure("the program did not end")
        _, status = os.waitpid(self.pid, 0)
        os.close(self.master)
        return os.waitstatus_to_exitcode(status)

    def stop(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass


def play(pyte, kestrim, env, charset):
    run = Run(pyte, kestrim, env, charset)
    try:
        code = run.play()
    finally:
        run.stop()
    check(code == 0, f"exit code {code}")
    return run


def outside_the_set(output, charset):
    """The offsets of the bytes that the set has neither as characters nor as the controls
    of ASCII: the C1 controls of Latin-1, everything above 0x7F in ASCII."""
    top = 0x100 if charset == "ascii" else 0xA0
    return [i for i, b in enumerate(output) if 0x80 <= b < top]


def cells(screen):
    return [[(c.data, c.fg, c.bg, c.bold, c.reverse) for c in
             (screen.buffer[r][x] for x in range(screen.columns))] for r in range(screen.lines)]


def run_case(kestrim, name, work):
    pyte = import_pyte()
    case = CASES[name]
    env = {"PATH": "/usr/bin:/bin", "HOME": work, "TERM": case.term, "KESTRIM_SOUND": "off"}
    reference = play(pyte, kestrim, dict(env, LC_ALL="C.UTF-8"), "utf-8")
    if LATIN1 in case.locale.values():
        env["LOCPATH"] = make_latin1(work)
    run = play(pyte, kestrim, dict(env, **case.locale), case.charset)

    bad = outside_the_set(run.output, case.charset)
    if bad:
        first = bytes(run.output[max(0, bad[0] - 8):bad[0] + 8])
        raise Failure(f"{len(bad)} of {len(run.output)} bytes are outside {case.charset}, the "
                      f"first at {bad[0]}: {first!r}")
    check(b"\xe2\x94" in reference.output, "the reference drew no UTF-8 boxes")

    want = cells(reference.screen)
    if not case.lines:
        want = [[(ch.translate(ASCII_BOXES), *rest) for ch, *rest in row] for row in want]
    got = cells(run.screen)
    for r in range(len(want)):
        for c in range(len(want[r])):
            check(got[r][c] == want[r][c],
                  f"row {r} col {c} shows {got[r][c]}, not {want[r][c]}; the screen:\n"
                  + run.text())
    shown = run.text()
    check(shown.split("\n")[0].startswith("┌" if case.lines else "+"), "no frame:\n" + shown)
    check("OOPS!!!!!" in shown, "no OOPS window:\n" + shown)


def main(args):
    if args == ["--list"]:
        return harness.list_cases(CASES)
    return harness.run_chosen(args, CASES, "kestrim-charset-", run_case)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
