#!/usr/bin/env python3
"""The built program in a real terminal: tmux panes driven from outside.

Usage: kestrim_e2e.py PATH_TO_KESTRIM CASE

Each case runs in its own tmux server (a private socket in a temporary folder). In the pane a
small shell script notes `stty -g`, runs the program (noting its pid), writes its exit code,
notes `stty -g` again and then reads one line, which shows what the shell receives of the keys
typed ahead and never read. Waits poll the pane with a generous limit and never sleep for a
fixed time, so a loaded machine only makes them slower.
"""

import fcntl
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

LIMIT = 20.0  # seconds any one thing may take to show up
POLL = 0.05

CSI_SGR = re.compile(r"\x1b\[([0-9;]*)m")

# How the wrapper starts the program; the inner shell notes its pid and becomes the program.
RUN_PLAIN = "sh -c 'echo $$ > pid; exec \"$0\"' \"$2\""
RUN_INTO_FILE = "sh -c 'echo $$ > pid; exec \"$0\" > out' \"$2\""
RUN_SCRIPTED = "printf KEYS | sh -c 'echo $$ > pid; exec \"$0\"' \"$2\""

WRAPPER = """#!/bin/sh
cd "$1"
export COLORTERM=truecolor
unset NO_COLOR
ulimit -c 0
# Ctrl-C from the terminal goes to the whole foreground group: this script must outlive it, as an
# interactive shell would. A trap (unlike an ignored signal) is reset for the program.
trap : INT QUIT
stty -g > before
{run}
echo $? > rc.part && mv rc.part rc
stty -g > after
IFS= read -r line
printf '%s' "$line" > typed.part && mv typed.part typed
"""

# The path that the runs take: three keys close the introductory windows (any key does, Ctrl-C
# too); 'x' is refused and 'q' closes the OOPS window; then 'b', 'a', 'b' lead to the ending
# "Called to Serve".
INTRO_KEYS = ["C-c", "a", "b"]
SCRIPTED_KEYS = "abcxqbab"
ENDING_HEADER = "Called to Serve"
BRIGHT_RED = ("rgb", 255, 85, 85)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(what, probe, limit=LIMIT):
    """Polls probe() until it gives something true; returns it."""
    deadline = time.monotonic() + limit
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(POLL)


class Pane:
    """One tmux server with one pane running the wrapper around the program."""

    def __init__(self, kestrim, work, cols=80, rows=25, command=None, run=RUN_PLAIN):
        self.work = work
        self.socket = os.path.join(work, "tmux.sock")
        config = os.path.join(work, "tmux.conf")
        with open(config, "w", encoding="utf-8") as f:
            # No status line: the pane is the whole window. The wrapper outlives the program
            # (it waits for a line), so its last picture can be looked at.
            f.write("set -g status off\nset -g history-limit 0\n")
        if command is None:
            wrapper = os.path.join(work, "wrapper.sh")
            with open(wrapper, "w", encoding="utf-8") as f:
                f.write(WRAPPER.replace("{run}", run))
            command = f"sh {wrapper} {work} {kestrim}"
        self.tmux("-f", config, "new-session", "-d", "-s", "e2e", "-x", str(cols), "-y",
                  str(rows), command)

    def tmux(self, *args):
        env = dict(os.environ, TERM="xterm-256color")
        result = subprocess.run(["tmux", "-u", "-S", self.socket, *args], env=env,
                                capture_output=True, text=True, check=False, timeout=LIMIT)
        if result.returncode != 0:
            raise Failure(f"tmux {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True,
                       check=False, timeout=LIMIT)

    def rows(self):
        return self.tmux("capture-pane", "-p", "-t", "e2e").split("\n")[:-1]

    def screen(self):
        return "\n".join(row.rstrip() for row in self.rows())

    def cells(self):
        """The pane as rows of (character, foreground, background), colours as tmux holds
        them: ("rgb", r, g, b), ("index", n) or None for the default."""
        text = self.tmux("capture-pane", "-p", "-e", "-t", "e2e")
        grid, row = [], []
        fg = bg = None
        pos = 0
        while pos < len(text):
            m = CSI_SGR.match(text, pos)
            if m:
                fg, bg = apply_sgr(m.group(1), fg, bg)
                pos = m.end()
                continue
            ch = text[pos]
            pos += 1
            if ch == "\n":
                grid.append(row)
                row = []
            else:
                row.append((ch, fg, bg))
        return grid

    def send(self, *keys):
        self.tmux("send-keys", "-t", "e2e", *keys)

    def type(self, text):
        self.tmux("send-keys", "-t", "e2e", "-l", text)

    def resize(self, cols, rows):
        self.tmux("resize-window", "-t", "e2e", "-x", str(cols), "-y", str(rows))

    def cursor(self):
        x, y, shown = self.tmux("display", "-p", "-t", "e2e",
                                "#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(y), int(x), shown == "1"

    def tty(self):
        return self.tmux("display", "-p", "-t", "e2e", "#{pane_tty}").strip()

    def wait_for_text(self, text, limit=LIMIT):
        return wait_until(repr(text), lambda: s if text in (s := self.screen()) else None,
                          limit)

    def file(self, name):
        path = os.path.join(self.work, name)
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_for_file(self, name):
        return wait_until(f"the file {name}", lambda: self.file(name)).strip()

    def pid(self):
        return int(self.wait_for_file("pid"))

    def exit_code(self):
        return int(self.wait_for_file("rc"))

    def modes_kept(self):
        before, after = self.wait_for_file("before"), self.wait_for_file("after")
        check(before == after, f"stty -g differs:\nbefore {before}\nafter  {after}")

    def fail_with_ctrl_z(self):
        """Ctrl-Z at a key wait: the fail message, exit code 0, the terminal as it was."""
        self.send("C-z")
        self.wait_for_text("Program terminated with fail")
        check(self.exit_code() == 0, "exit code is not 0")
        self.modes_kept()

    def keys_for_shell(self):
        """Ends the wrapper's line read; gives what the shell got."""
        self.send("Enter")
        return self.wait_for_file("typed")


def apply_sgr(params, fg, bg):
    codes = [int(c) if c else 0 for c in params.split(";")] if params else [0]
    i = 0
    while i < len(codes):
        c = codes[i]
        if c == 0:
            fg = bg = None
        elif c in (38, 48) and i + 1 < len(codes):
            if codes[i + 1] == 2 and i + 4 < len(codes):
                colour = ("rgb", codes[i + 2], codes[i + 3], codes[i + 4])
                i += 4
            elif codes[i + 1] == 5 and i + 2 < len(codes):
                colour = ("index", codes[i + 2])
                i += 2
            else:
                colour = None
            i += 1
            if c == 38:
                fg = colour
            else:
                bg = colour
        elif 30 <= c <= 37 or 90 <= c <= 97:
            fg = ("index", c - 30 if c < 90 else c - 90 + 8)
        elif 40 <= c <= 47 or 100 <= c <= 107:
            bg = ("index", c - 40 if c < 100 else c - 100 + 8)
        elif c == 39:
            fg = None
        elif c == 49:
            bg = None
        i += 1
    return fg, bg


def picture(screen, cols=80, rows=25):
    """The program's 80x25 picture at the top left of a screen of any size."""
    lines = (screen.split("\n") + [""] * rows)[:rows]
    return "\n".join(line[:cols].rstrip() for line in lines)


def wait_for_welcome(pane):
    return pane.wait_for_text("(Press any key)")


# --- cases ----------------------------------------------------------------------------------


def case_path(kestrim, work):
    """A whole path with an invalid key: the OOPS window, the ending's picture and colours, the
    cursor, exit code 0, the terminal's modes as before, and keys typed during the tune left for
    the shell."""
    pane = Pane(kestrim, work)
    try:
        wait_for_welcome(pane)
        pane.send(*INTRO_KEYS)
        pane.wait_for_text("Do you want to:  a.  go to breakfast or b.  press snooze")
        pane.send("x")
        oops = pane.wait_for_text("You need to type an a or b!")
        check("OOPS!!!!!" in oops, "the OOPS window has no header:\n" + oops)
        pane.send("q")
        wait_until("the scene again",
                   lambda: "OOPS" not in (s := pane.screen()) and "press snooze" in s)
        pane.send("b", "a", "b")
        pane.wait_for_text("THE END")
        pane.type("xyz")  # typed during the tune, never read by the program
        check(pane.exit_code() == 0, "exit code is not 0")

        rows = pane.rows()
        check(ENDING_HEADER in rows[0], f"not the ending's window: {rows[0]!r}")
        check(rows[0].startswith("┌") and rows[0].rstrip().endswith("┐"),
              f"no frame: {rows[0]!r}")
        check(rows[24].startswith("└") and rows[24].rstrip().endswith("┘"),
              f"no bottom frame: {rows[24]!r}")
        end_row = next(i for i, r in enumerate(rows) if "THE END" in r)
        check(rows[end_row].index("THE END") == 25, f"THE END misplaced: {rows[end_row]!r}")
        check("Program terminated" not in "\n".join(rows), "the story failed")
        cells = pane.cells()
        ch, fg, _ = cells[end_row][25]
        check(ch == "T" and fg == BRIGHT_RED, f"THE END in {fg}, not bright red")
        check(cells[0][0][1] == BRIGHT_RED, "the frame is not bright red")
        # The cursor is shown where the window's cursor stands: just after "THE END".
        check(pane.cursor() == (end_row, 32, True), f"cursor at {pane.cursor()}")

        pane.modes_kept()
        typed = pane.keys_for_shell()
        check(typed == "xyz", f"the shell got {typed!r} of the keys typed ahead")
    finally:
        pane.close()


def case_break(kestrim, work, signal_name):
    """A break signal at a key wait: exit code 0, no message, the window stays, modes kept."""
    pane = Pane(kestrim, work)
    try:
        shown = wait_for_welcome(pane)
        os.kill(pane.pid(), getattr(signal, signal_name))
        check(pane.exit_code() == 0, "exit code is not 0")
        check(pane.screen() == shown, "the screen changed:\n" + pane.screen())
        check(pane.cursor()[2], "the cursor is hidden")
        pane.modes_kept()
    finally:
        pane.close()


def case_fatal(kestrim, work, signal_name):
    """A fatal signal still dies of it, with the terminal put back first."""
    pane = Pane(kestrim, work)
    try:
        wait_for_welcome(pane)
        number = getattr(signal, signal_name)
        os.kill(pane.pid(), number)
        check(pane.exit_code() == 128 + number, "did not die of the signal")
        check(pane.cursor()[2], "the cursor is hidden")
        pane.modes_kept()
    finally:
        pane.close()


def case_small(kestrim, work):
    """80x24: a notice, no key read meanwhile; at 80x25 the story starts and takes the key that
    was typed during the notice."""
    pane = Pane(kestrim, work, rows=24)
    try:
        notice = "KESTRIM needs a terminal of 80x25; this one is 80x24. Please enlarge it."
        pane.wait_for_text(notice)
        pane.type("q")  # closes the welcome window once there is one
        pane.resize(80, 25)
        shown = pane.wait_for_text("Disclaimer:")
        check(notice not in shown, "the notice stayed:\n" + shown)
        check(shown.split("\n")[0].startswith("┌"), "the picture is not at the top:\n" + shown)
        pane.fail_with_ctrl_z()
    finally:
        pane.close()


def case_small_break(kestrim, work):
    """Ctrl-C while the window is too small stops the program: exit code 0, notice wiped."""
    pane = Pane(kestrim, work, rows=24)
    try:
        pane.wait_for_text("Please enlarge it.")
        pane.send("C-c")
        check(pane.exit_code() == 0, "exit code is not 0")
        check("enlarge" not in pane.screen(), "the notice stayed")
        pane.modes_kept()
    finally:
        pane.close()


def case_resize(kestrim, work):
    """During play: a shrink below 80x25 shows the notice instead of a cut picture; a bigger
    window, and the old size again, repaint the whole picture."""
    pane = Pane(kestrim, work)
    try:
        shown = picture(wait_for_welcome(pane))
        pane.resize(80, 24)
        small = pane.wait_for_text("this one is 80x24")
        check("Welcome" not in small, "the cut picture stayed:\n" + small)
        pane.resize(100, 30)
        wait_until("the picture in a bigger window",
                   lambda: picture(pane.screen()) == shown)
        pane.resize(80, 25)
        wait_until("the picture at 80x25", lambda: pane.screen() == shown)
        pane.fail_with_ctrl_z()
    finally:
        pane.close()


def tty_modes(tty):
    return subprocess.run(["stty", "-g", "-F", tty], capture_output=True, text=True,
                          check=True).stdout.strip()


def case_stop(kestrim, work):
    """Stopped from outside: the terminal is the shell's while stopped; continued, it is raw
    again and the picture is repainted over whatever was written meanwhile."""
    pane = Pane(kestrim, work)
    try:
        shown = wait_for_welcome(pane)
        before = pane.wait_for_file("before")
        raw = tty_modes(pane.tty())
        pid = pane.pid()
        os.kill(pid, signal.SIGTSTP)
        wait_until("the terminal handed back", lambda: tty_modes(pane.tty()) == before)
        with open(pane.tty(), "w", encoding="utf-8") as tty:
            tty.write("\x1b[H\x1b[2Jwritten while stopped")
        pane.wait_for_text("written while stopped")
        os.kill(pid, signal.SIGCONT)
        wait_until("the picture repainted", lambda: pane.screen() == shown)
        check(tty_modes(pane.tty()) == raw, "not in raw mode after the continue")
        pane.fail_with_ctrl_z()
    finally:
        pane.close()


def run_piped(kestrim, work, keys):
    out = os.path.join(work, "out")
    env = dict(os.environ, COLORTERM="truecolor")
    env.pop("NO_COLOR", None)
    with open(out, "wb") as f:
        result = subprocess.run([kestrim], input=keys, stdout=f, stderr=subprocess.PIPE,
                                env=env, timeout=LIMIT, check=False)
    check(result.returncode == 0, f"exit code {result.returncode}")
    check(result.stderr == b"", f"wrote to stderr: {result.stderr!r}")
    return out


def shown_in_terminal(work, stream, name, until):
    """What a fresh 80x25 terminal shows once the stream has been written to it."""
    sub = os.path.join(work, name)
    os.mkdir(sub)
    pane = Pane(None, sub, command=f"cat {stream}; exec sleep 600")
    try:
        pane.wait_for_text(until)
        return pane.rows(), pane.cells()
    finally:
        pane.close()


def case_piped(kestrim, work):
    """Keys from a pipe, picture into a file: the file is the stream an 80x25 terminal gets;
    the end of the input is the end of the keys."""
    out = run_piped(kestrim, work, SCRIPTED_KEYS.encode())
    rows, cells = shown_in_terminal(work, out, "whole", "THE END")
    check(ENDING_HEADER in rows[0], f"not the ending's window: {rows[0]!r}")
    end_row = next(i for i, r in enumerate(rows) if "THE END" in r)
    check(rows[end_row].index("THE END") == 25, f"THE END misplaced: {rows[end_row]!r}")
    check(cells[end_row][25][1] == BRIGHT_RED, "THE END is not bright red")

    out = run_piped(kestrim, work, b"ab")
    rows, _ = shown_in_terminal(work, out, "short", "Program terminated with fail")
    check(rows[0].startswith("┌") and "Welcome" in rows[0], f"not a welcome window: {rows[0]!r}")


def case_scripted_on_terminal(kestrim, work):
    """Keys from a pipe, picture on the terminal: the path plays out on the screen, and keys
    typed at the terminal meanwhile are neither echoed nor taken; they stay for the shell."""
    pane = Pane(kestrim, work, run=RUN_SCRIPTED.replace("KEYS", SCRIPTED_KEYS))
    try:
        shown = pane.wait_for_text("THE END")
        pane.type("xyz")
        check(pane.exit_code() == 0, "exit code is not 0")
        check(ENDING_HEADER in shown.split("\n")[0], "not the ending's window:\n" + shown)
        check("xyz" not in pane.screen(), "typed keys were echoed")
        pane.modes_kept()
        typed = pane.keys_for_shell()
        check(typed == "xyz", f"the shell got {typed!r} of the keys typed")
    finally:
        pane.close()


def case_keys_from_terminal_picture_to_file(kestrim, work):
    """Keys typed at the terminal, picture into a file: nothing reaches the terminal, and the
    file holds the stream of an 80x25 terminal."""
    pane = Pane(kestrim, work, run=RUN_INTO_FILE)
    try:
        pane.wait_for_file("pid")
        pane.send(*INTRO_KEYS, "x", "q", "b", "a", "b")
        check(pane.exit_code() == 0, "exit code is not 0")
        check(pane.screen().strip() == "", "wrote to the terminal:\n" + pane.screen())
        pane.modes_kept()
    finally:
        pane.close()
    rows, _ = shown_in_terminal(work, os.path.join(work, "out"), "shown", "THE END")
    check(ENDING_HEADER in rows[0], f"not the ending's window: {rows[0]!r}")


def case_refused(kestrim, work):
    """Without usable input the program does not start: exit code 1 and one line on stderr."""
    for redirect in ("<&-", "0>/dev/null", "<&- >/dev/null", f"< {work}", ">&-"):
        result = subprocess.run(["sh", "-c", f'exec "$0" {redirect}', kestrim],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=LIMIT, check=False)
        check(result.returncode == 1, f"{redirect}: exit code {result.returncode}")
        lines = result.stderr.splitlines()
        check(len(lines) == 1 and lines[0].startswith("kestrim: "),
              f"{redirect}: stderr {result.stderr!r}")
        check(result.stdout == "", f"{redirect}: wrote {result.stdout!r}")


def send_bytes(pane, data):
    """Types raw bytes into the pane, as a terminal sends them (a paste, a sequence)."""
    pane.tmux("send-keys", "-t", "e2e", "-H", *[f"{b:02x}" for b in data])


def input_queued(tty):
    """How many bytes typed at the terminal no program has read yet."""
    fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]
    finally:
        os.close(fd)


def tiocsti_allowed():
    try:
        with open("/proc/sys/dev/tty/legacy_tiocsti", encoding="ascii") as f:
            return f.read().strip() != "0"
    except FileNotFoundError:
        return True  # older kernels always allow it


def shell_line(pane):
    """Ends the wrapper's line read; gives what the shell got, which may be nothing."""
    pane.send("Enter")
    wait_until("the file typed", lambda: pane.file("typed") is not None)
    return pane.file("typed")


def case_paste_into_name(kestrim, work):
    """A bracketed paste of two lines into the roommate's name is one line of text: its line
    breaks neither end the name nor leave a command for the shell."""
    pane = Pane(kestrim, work)
    try:
        wait_for_welcome(pane)
        pane.send(*INTRO_KEYS)
        pane.wait_for_text("press snooze")
        pane.send("a", "b", "a")
        pane.wait_for_text("Whose your roommate?")
        send_bytes(pane, b"\x1b[200~Bob\necho PWNED\n\x1b[201~")
        pane.wait_for_text("Whose your roommate?Bobecho PWNED")
        pane.send("Enter")
        shown = pane.wait_for_text("THE END")
        check("you, Bobecho PWNED and others" in shown, "the name is not the pasted text:\n" + shown)
        pane.send("k")
        check(pane.exit_code() == 0, "exit code is not 0")
        pane.modes_kept()
        typed = shell_line(pane)
        check(typed == "", f"the shell got {typed!r} of the paste")
    finally:
        pane.close()


def case_break_in_sequence(kestrim, work):
    """SIGTERM while a key's sequence is half read: the key typed after it reaches the shell,
    behind the half-read bytes where the terminal lets the program put them back."""
    run = "ESCDELAY=10000 " + RUN_PLAIN
    pane = Pane(kestrim, work, run=run)
    try:
        wait_for_welcome(pane)
        send_bytes(pane, b"\x1b[1;")
        tty = pane.tty()
        wait_until("the program reading the sequence", lambda: input_queued(tty) == 0)
        os.kill(pane.pid(), signal.SIGTERM)
        pane.type("x")
        check(pane.exit_code() == 0, "exit code is not 0")
        pane.modes_kept()
        typed = pane.keys_for_shell()
        # The program's own terminal takes inserted input unless the kernel forbids it (then
        # only a program with CAP_SYS_ADMIN may).
        wanted = ("\x1b[1;x",) if tiocsti_allowed() else ("x", "\x1b[1;x")
        check(typed in wanted, f"the shell got {typed!r}, not {' or '.join(map(repr, wanted))}")
    finally:
        pane.close()


CASES = {
    "path": case_path,
    "break-INT": lambda k, w: case_break(k, w, "SIGINT"),
    "break-TERM": lambda k, w: case_break(k, w, "SIGTERM"),
    "break-HUP": lambda k, w: case_break(k, w, "SIGHUP"),
    "fatal-QUIT": lambda k, w: case_fatal(k, w, "SIGQUIT"),
    "fatal-SEGV": lambda k, w: case_fatal(k, w, "SIGSEGV"),
    "small": case_small,
    "small-break": case_small_break,
    "resize": case_resize,
    "stop": case_stop,
    "piped": case_piped,
    "scripted-on-terminal": case_scripted_on_terminal,
    "picture-to-file": case_keys_from_terminal_picture_to_file,
    "refused": case_refused,
    "paste-into-name": case_paste_into_name,
    "break-in-sequence": case_break_in_sequence,
}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        print(f"usage: {sys.argv[0]} KESTRIM {{{','.join(CASES)}}}", file=sys.stderr)
        return 2
    kestrim, name = os.path.abspath(sys.argv[1]), sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="kestrim-e2e-") as work:
        try:
            CASES[name](kestrim, work)
        except Failure as failure:
            print(f"{name}: {failure}", file=sys.stderr)
            return 1
    print(f"{name}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
