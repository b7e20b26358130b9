#!/usr/bin/env python3
"""The built program in a real terminal: tmux panes driven from outside.

Usage: kestrim_e2e.py PATH_TO_KESTRIM CASE
       kestrim_e2e.py --list    (the cases this machine can run, a name a line)

Each case runs in its own tmux server (a private socket in a temporary folder). In the pane a
small shell script notes `stty -g`, runs the program (noting its pid), writes its exit code,
notes `stty -g` again and then reads one line, which shows what the shell receives of the keys
typed ahead and never read. Waits poll the pane with a generous limit and never sleep for a
fixed time, so a loaded machine only makes them slower.
"""

import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time

from harness import LIMIT, POLL, UTF8_LANG, Failure, check, wait_until, with_utf8_locale
import harness

CSI_SGR = re.compile(r"\x1b\[([0-9;]*)m")

# How the wrapper starts the program; the inner shell notes its pid and becomes the program.
RUN_PLAIN = "sh -c 'echo $$ > pid; exec \"$0\"' \"$2\""
RUN_INTO_FILE = "KESTRIM_PLAIN=0 sh -c 'echo $$ > pid; exec \"$0\" > out' \"$2\""
RUN_SETSID = "setsid -w sh -c 'echo $$ > pid; exec \"$0\"' \"$2\""
RUN_SCRIPTED = "printf KEYS | sh -c 'echo $$ > pid; exec \"$0\"' \"$2\""
# The program once the file "go" is there: something may be set up on the pane first.
RUN_AFTER_GO = ("sh -c 'echo $$ > pid; while [ ! -e go ]; do sleep 0.02; done; "
                "exec \"$0\"' \"$2\"")

WRAPPER = """#!/bin/sh
cd "$1"
export COLORTERM=truecolor
unset NO_COLOR ACCESSIBLE KESTRIM_PLAIN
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
        env = with_utf8_locale(dict(os.environ, TERM="xterm-256color"))
        env.pop("STY", None)  # a suite run from inside GNU screen: the panes are not in it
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


# What every form of the size notice at 80x24 says.
SMALL_NOTICE = "80x25; this one is 80x24."


def wait_for_welcome(pane):
    return pane.wait_for_text("(Press any key)")


def to_the_first_question(pane):
    wait_for_welcome(pane)
    pane.send(*INTRO_KEYS)
    pane.wait_for_text("Do you want to:  a.  go to breakfast or b.  press snooze")


def to_the_name(pane):
    to_the_first_question(pane)
    pane.send("a", "b", "a")
    pane.wait_for_text("Whose your roommate?")


# --- cases ----------------------------------------------------------------------------------


def case_path(kestrim, work):
    """A whole path with an invalid key: the OOPS window, the ending's picture and colours, the
    cursor, exit code 0, the terminal's modes and key modes as before (a paste in the shell comes
    unmarked), and keys typed during the tune left for the shell."""
    pane = Pane(kestrim, work)
    try:
        to_the_first_question(pane)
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
        # The cursor is shown where the window's cursor stands, just after "THE END", and the
        # keys typed during the tune are echoed there once the shell's modes are back.
        check(rows[end_row][25:35] == "THE ENDxyz", f"not echoed after THE END: {rows[end_row]!r}")
        check(pane.cursor() == (end_row, 35, True), f"cursor at {pane.cursor()}")

        pane.modes_kept()
        # The key modes are off again in the shell: a paste comes unmarked, the keypad and the
        # cursor keys send their plain forms.
        flags = pane.tmux("display", "-p", "-t", "e2e", "#{keypad_flag} #{keypad_cursor_flag}")
        check(flags.split() == ["0", "0"], f"keypad modes left on: {flags.strip()}")
        paste(pane, "P")
        typed = pane.keys_for_shell()
        check(typed == "xyzP", f"the shell got {typed!r} of the keys typed ahead and a paste")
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


RUN_FILE_LIMIT = "ulimit -f 2; KESTRIM_PLAIN=0 sh -c 'echo $$ > pid; exec \"$0\" > out' \"$2\""
RUN_INTO_CLOSED_PIPE = ("{ KESTRIM_PLAIN=0 sh -c 'echo $$ > pid; exec \"$0\"' \"$2\"; echo $? > prc; } "
                        "| head -c 1 > /dev/null")


def case_fatal_file_limit(kestrim, work):
    """A file size limit smaller than the picture (ulimit -f): SIGXFSZ ends the program, with
    the terminal of its keys put back first."""
    pane = Pane(kestrim, work, run=RUN_FILE_LIMIT)
    try:
        check(pane.exit_code() == 128 + signal.SIGXFSZ, "did not die of SIGXFSZ")
        pane.modes_kept()
    finally:
        pane.close()


def case_fatal_closed_pipe(kestrim, work):
    """The picture into a pipe whose reader has gone: the program dies of SIGPIPE (exit code 141
    in a shell), as a pipeline expects, with the terminal of its keys put back first."""
    pane = Pane(kestrim, work, run=RUN_INTO_CLOSED_PIPE)
    try:
        pane.wait_for_file("pid")
        # The first frame may still fit in the pipe: each key brings the next one.
        wait_until("the program to end", lambda: pane.send("a") or pane.file("prc"))
        code = int(pane.wait_for_file("prc"))
        check(code == 128 + signal.SIGPIPE, f"exit code {code}, not {128 + signal.SIGPIPE}")
        pane.modes_kept()
    finally:
        pane.close()


RUN_BESIDE_A_JOB = ("mkfifo go; (read x < go; seq 1 300000 2> seqerr; echo $? > seqrc) & "
                    + RUN_PLAIN)


def case_background_writer(kestrim, work):
    """A background job writes to the same terminal while the story waits for a key: its writes
    never fail (the program keeps O_NONBLOCK off the description they share)."""
    pane = Pane(kestrim, work, run=RUN_BESIDE_A_JOB)
    try:
        wait_for_welcome(pane)
        with open(os.path.join(work, "go"), "w", encoding="utf-8") as go:
            go.write("go\n")
        code = wait_until("the background job", lambda: pane.file("seqrc"), limit=60).strip()
        errors = pane.file("seqerr")
        check(code == "0" and errors == "", f"seq ended with {code}: {errors!r}")
        pane.send("C-z")
        check(pane.exit_code() == 0, "exit code is not 0")
        pane.modes_kept()
    finally:
        pane.close()


RUN_IDLE = "KESTRIM_IDLE_LIMIT=1 " + RUN_PLAIN


def case_idle_limit(kestrim, work):
    """KESTRIM_IDLE_LIMIT=1 and no key: the program ends silently with 124, the screen as it
    was and the terminal restored. A value it cannot use refuses the start."""
    pane = Pane(kestrim, work, run=RUN_IDLE)
    try:
        shown = wait_for_welcome(pane)
        started = time.monotonic()
        check(pane.exit_code() == 124, "exit code is not 124")
        print(f"ended {time.monotonic() - started:.1f} s after the first picture")
        check(pane.screen() == shown, "the screen changed:\n" + pane.screen())
        check(pane.cursor()[2], "the cursor is hidden")
        pane.modes_kept()
    finally:
        pane.close()
    env = dict(os.environ, KESTRIM_IDLE_LIMIT="10m")
    result = subprocess.run([kestrim], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            env=env, timeout=LIMIT, check=False)
    lines = result.stderr.splitlines()
    check(result.returncode == 1 and len(lines) == 1 and "KESTRIM_IDLE_LIMIT" in lines[0],
          f"KESTRIM_IDLE_LIMIT=10m: exit code {result.returncode}, stderr {result.stderr!r}")


RUN_SMALL_STACK = "ulimit -s 96; " + RUN_PLAIN


def case_small_stack(kestrim, work):
    """A stack limit of 96 KB, less than the terminfo library's set-up takes on the program's own
    stack: the story plays all the same."""
    pane = Pane(kestrim, work, run=RUN_SMALL_STACK)
    try:
        wait_for_welcome(pane)
        pane.fail_with_ctrl_z()
    finally:
        pane.close()


def case_small(kestrim, work):
    """80x24: a notice, no key read meanwhile; at 80x25 the story starts and takes the key that
    was typed during the notice."""
    pane = Pane(kestrim, work, rows=24)
    try:
        notice = "KESTRIM needs 80x25; this one is 80x24. Enlarge it, or press Ctrl-C to quit."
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
    """A break while the window is too small stops the program: exit code 0, notice wiped."""
    pane = Pane(kestrim, work, rows=24)
    try:
        pane.wait_for_text(SMALL_NOTICE)
        os.kill(pane.pid(), signal.SIGTERM)
        check(pane.exit_code() == 0, "exit code is not 0")
        check(SMALL_NOTICE not in pane.screen(), "the notice stayed")
        pane.modes_kept()
    finally:
        pane.close()


def case_small_signal_keys(kestrim, work):
    """Ctrl-\\ and Ctrl-Z typed at the notice are keys like any other (Ctrl-C alone quits there):
    the program neither dies nor stops, and once the story starts the first closes the welcome
    window and Ctrl-Z ends the story at the next window, as it does at any key wait."""
    pane = Pane(kestrim, work, rows=24)
    try:
        pane.wait_for_text(SMALL_NOTICE)
        pane.send("C-\\")
        pane.send("C-z")
        pane.resize(80, 25)
        pane.wait_for_text("Program terminated with fail")
        check(pane.exit_code() == 0, "exit code is not 0")
        pane.modes_kept()
    finally:
        pane.close()


def case_small_ctrl_c(kestrim, work):
    """Ctrl-C at the notice ends the program cleanly: exit code 0, the notice wiped, the
    terminal as it was; a key typed before it stays queued, and reaches the shell."""
    pane = Pane(kestrim, work, rows=24)
    try:
        pane.wait_for_text(SMALL_NOTICE)
        pane.type("x")
        pane.send("C-c")
        check(pane.exit_code() == 0, "exit code is not 0")
        check(SMALL_NOTICE not in pane.screen(), "the notice stayed")
        pane.modes_kept()
        typed = pane.keys_for_shell()
        check(typed == "x", f"the shell got {typed!r} of the key typed before Ctrl-C")
    finally:
        pane.close()


def process_gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    # A zombie has gone too: only its parent has not looked yet.
    with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "Z"


def case_no_controlling_terminal(kestrim, work):
    """Started without a controlling terminal, no SIGWINCH or SIGHUP ever comes: the notice
    still sees the window grow and starts the story, and ends the program when its terminal
    goes away."""
    pane = Pane(kestrim, work, rows=24, run=RUN_SETSID)
    try:
        # Ctrl-C could not reach the program: the notice does not offer it.
        pane.wait_for_text("KESTRIM needs a terminal of 80x25; this one is 80x24. Please "
                           "enlarge it.")
        pane.type("q")
        pane.resize(80, 25)
        pane.wait_for_text("Disclaimer:")
        pane.fail_with_ctrl_z()
    finally:
        pane.close()

    again = os.path.join(work, "again")
    os.mkdir(again)
    pane = Pane(kestrim, again, rows=24, run=RUN_SETSID)
    try:
        pane.wait_for_text(SMALL_NOTICE)
        pid = pane.pid()
    finally:
        pane.close()
    wait_until("the program to end with its terminal", lambda: process_gone(pid))


def case_full_disk(kestrim, work):
    """Standard output on a full disk: exit code 1 and one line saying what could not be written,
    the plain lines a file gets or the picture asked for."""
    for plain, what in (("", "the story's lines"), ("0", "the picture")):
        env = dict(os.environ, KESTRIM_PLAIN=plain)
        with open("/dev/full", "wb") as full:
            result = subprocess.run([kestrim], stdin=subprocess.DEVNULL, stdout=full,
                                    stderr=subprocess.PIPE, env=env, timeout=LIMIT, check=False)
        check(result.returncode == 1, f"KESTRIM_PLAIN={plain!r}: exit code {result.returncode}")
        lines = result.stderr.decode(errors="replace").splitlines()
        check(lines == [f"kestrim: cannot write {what}: No space left on device"],
              f"KESTRIM_PLAIN={plain!r}: stderr {result.stderr!r}")


def sleeping(pid):
    with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "S"


def case_stalled(kestrim, work, signal_name):
    """A terminal that reads nothing (a stalled network, a paused emulator): the program's
    picture fills the terminal's output queue, and a signal still ends it (SIGTERM) or stops it
    (SIGTSTP) at once."""
    master, slave = os.openpty()
    try:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = dict(os.environ, TERM="xterm-256color")
        # A process group of its own whose parent (this script) is in the same session, as a
        # job-control shell starts it: a stop stops it. (Alone in a session of its own, its
        # group would be orphaned, and the kernel would discard the stop.)
        proc = subprocess.Popen([kestrim], stdin=slave, stdout=slave, stderr=subprocess.DEVNULL,
                                env=env, cwd=work, process_group=0)
        try:
            def asleep():
                """Asleep at three looks in a row: at a key wait, or held up writing."""
                return all(sleeping(proc.pid) or time.sleep(POLL) for _ in range(3))

            wait_until("the first picture", asleep)
            # Each resize repaints the whole picture, some kilobytes: far more than the queue
            # holds. (Without a controlling terminal the signal is sent here.)
            for _ in range(64):
                os.kill(proc.pid, signal.SIGWINCH)
                time.sleep(POLL / 10)
            wait_until("the program to be held up", asleep)
            number = getattr(signal, signal_name)
            sent = time.monotonic()
            os.kill(proc.pid, number)
            flags = os.WNOHANG | os.WUNTRACED
            _, status = wait_until(f"the program to take {signal_name}",
                                   lambda: (r := os.waitpid(proc.pid, flags))[0] and r, 2.0)
            took = time.monotonic() - sent
            if number == signal.SIGTSTP:
                check(os.WIFSTOPPED(status), f"not stopped: status {status}")
            else:
                check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
                      f"did not end with 0: status {status}")
            print(f"{signal_name} taken {took * 1000:.0f} ms after it was sent")
        finally:
            if proc.returncode is None:
                proc.kill()
                proc.wait()
    finally:
        os.close(slave)
        os.close(master)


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


# An interactive bash without line editing (which would change the terminal's modes at its
# prompt): a job-control shell, whose jobs can be stopped and brought back with fg. It keeps
# the case's own home and runtime folder (harness.home_in).
def job_shell():
    kept = " ".join(f"{name}={os.environ[name]}" for name in
                    ("HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME") if name in os.environ)
    return (f"env -i PATH=/usr/bin:/bin TERM=xterm-256color LANG={UTF8_LANG} {kept} PS1='$ ' "
            "bash --norc --noprofile --noediting -i")


# Each line typed on its own: bash runs the rest of a line at once when a job of it stops.
JOB_LINES = ("cd {work}; export COLORTERM=truecolor; stty -g > before",
             "sh -c 'echo $$ > pid; exec \"$0\"' {kestrim}",
             "echo $? > rc; stty -g > after")


def type_line(pane, line):
    pane.type(line)
    pane.send("Enter")


def case_stop(kestrim, work):
    """Stopped from outside under a job-control shell: the terminal is the shell's while
    stopped; brought back with fg, it is raw again and the picture is repainted over whatever
    was written meanwhile."""
    pane = Pane(kestrim, work, command=job_shell())
    try:
        pane.wait_for_text("$")
        setup, job, after = (line.format(work=work, kestrim=kestrim) for line in JOB_LINES)
        type_line(pane, setup)
        type_line(pane, job)
        shown = wait_for_welcome(pane)
        before = pane.wait_for_file("before")
        raw = tty_modes(pane.tty())
        pid = pane.pid()
        os.kill(pid, signal.SIGTSTP)
        pane.wait_for_text("Stopped")
        check(tty_modes(pane.tty()) == before, "the terminal was not handed back")
        with open(pane.tty(), "w", encoding="utf-8") as tty:
            tty.write("\x1b[H\x1b[2Jwritten while stopped\r\n")
        pane.wait_for_text("written while stopped")
        type_line(pane, "fg")
        wait_until("the picture repainted", lambda: pane.screen() == shown)
        check(tty_modes(pane.tty()) == raw, "not in raw mode after the continue")
        pane.send("C-z")
        pane.wait_for_text("Program terminated with fail")
        type_line(pane, after)
        check(pane.exit_code() == 0, "exit code is not 0")
        pane.modes_kept()
    finally:
        pane.close()


def run_piped(kestrim, work, keys):
    out = os.path.join(work, "out")
    env = with_utf8_locale(dict(os.environ, COLORTERM="truecolor", KESTRIM_PLAIN="0"))
    for outside in ("NO_COLOR", "STY", "TERM"):  # whatever terminal the suite runs in
        env.pop(outside, None)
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
    """Keys from a pipe, the picture asked for (KESTRIM_PLAIN=0) into a file: the file is the
    stream an 80x25 terminal gets; the end of the input is the end of the keys."""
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
    """Keys typed at the terminal, the picture asked for (KESTRIM_PLAIN=0) into a file: nothing
    reaches the terminal, and the file holds the stream of an 80x25 terminal."""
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



SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def source_file(name):
    with open(os.path.join(SOURCE, name), encoding="utf-8") as f:
        return f.read()


def run_with_arguments(kestrim, *args, stdout=subprocess.PIPE):
    """The program with these arguments and no terminal: were it to start the story, the empty
    input would end it at once, its picture on standard output."""
    return subprocess.run([kestrim, *args], stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=LIMIT, check=False)


def case_help(kestrim, work):
    """--help prints the usage on standard output and exits 0, without the story: the keys,
    every variable of the program's own that the manual page lists, the exit statuses and
    where the manual page is. An output that cannot take it is an error."""
    result = run_with_arguments(kestrim, "--help")
    text = result.stdout.decode()
    check(result.returncode == 0, f"exit code {result.returncode}")
    check(result.stderr == b"", f"wrote on standard error: {result.stderr!r}")
    check(text.startswith("Usage: kestrim") and "\x1b" not in text, "not the usage:\n" + text[:300])
    manual = source_file("docs/kestrim.6")
    environment = manual[manual.index(".SH ENVIRONMENT"):manual.index(".SH SIGNALS")]
    own = sorted(set(re.findall(r"\bKESTRIM_[A-Z_]+", environment)))
    wanted = ["Keys:", "Ctrl-Z", *own, "Exit status", "124", "man 6 kestrim"]
    missing = [w for w in wanted if w not in text]
    check(not missing, f"the usage does not name {missing}:\n{text}")
    with open("/dev/full", "wb") as full:
        code = run_with_arguments(kestrim, "--help", stdout=full).returncode
    check(code == 1, f"into a full disk: exit code {code}, not 1")


def case_version(kestrim, work):
    """--version prints the project's version, the one the manual page's header names."""
    version = re.search(r"project\(kestrim VERSION (\S+)", source_file("CMakeLists.txt")).group(1)
    result = run_with_arguments(kestrim, "--version")
    check(result.returncode == 0, f"exit code {result.returncode}")
    check(result.stdout == f"kestrim {version}\n".encode(), f"printed {result.stdout!r}")
    header = source_file("docs/kestrim.6").split("\n.TH ", 1)[1].split("\n", 1)[0]
    check(f'"kestrim {version}"' in header, f"the manual page is of another version: {header}")


def case_wrong_arguments(kestrim, work):
    """Any other command line is a usage error: exit code 2, a line saying what is wrong and
    the usage's first line on standard error, nothing on standard output, no story."""
    for args in (["-h"], ["--hlep"], ["play"], [""], ["--"], ["--version=2"],
                 ["--help", "--version"], ["--help", "extra"]):
        result = run_with_arguments(kestrim, *args)
        lines = result.stderr.decode().splitlines()
        check(result.returncode == 2, f"{args}: exit code {result.returncode}")
        check(result.stdout == b"", f"{args}: wrote {result.stdout[:80]!r}")
        check(len(lines) >= 2 and lines[0].startswith("kestrim: ") and
              lines[1].startswith("Usage: kestrim"), f"{args}: standard error {lines}")


SCREENRC = "startup_message off\nlogfile flush 1\n"


def case_gnu_screen(kestrim, work, term=None):
    """Inside GNU screen, which passes COLORTERM on but drops 24-bit colour: the program's own
    output holds no 24-bit colour, and the welcome window reaches the terminal outside blue.
    With a TERM of a terminal that erases in the current colour (xterm-256color, as many set it
    in a shell's start-up file), screen still erases in the default one: the program sends no
    erase, and no cell of the window is left in the outer terminal's default background."""
    screen_dir = os.path.join(work, "screens")
    os.mkdir(screen_dir, 0o700)
    screenrc = os.path.join(work, "screenrc")
    with open(screenrc, "w", encoding="utf-8") as f:
        f.write(SCREENRC)
    wrapper = os.path.join(work, "wrapper.sh")
    run = RUN_PLAIN if term is None else f"TERM={term} {RUN_PLAIN}"
    with open(wrapper, "w", encoding="utf-8") as f:
        f.write(WRAPPER.replace("{run}", run))
    log = os.path.join(work, "screen.log")
    inside = (f"SCREENDIR={screen_dir} screen -c {screenrc} -L -Logfile {log} -S e2e "
              f"sh {wrapper} {work} {kestrim}")
    env = dict(os.environ, SCREENDIR=screen_dir)

    def screen_command(*args):
        subprocess.run(["screen", "-S", "e2e", "-X", *args], env=env, capture_output=True,
                       check=False, timeout=LIMIT)

    pane = Pane(kestrim, work, command=inside)
    try:
        wait_for_welcome(pane)
        hardcopy = os.path.join(work, "hardcopy")

        def screens_picture():
            screen_command("hardcopy", hardcopy)
            text = pane.file("hardcopy")
            return text if text and "(Press any key)" in text else None

        shown = wait_until("screen's hardcopy of the welcome window", screens_picture)
        check("Welcome to Trellan" in shown, "not the welcome window in screen:\n" + shown)
        row = next(i for i, r in enumerate(pane.rows()) if "You get to choose" in r)
        cells = pane.cells()
        _, _, bg = cells[row][2]
        check(bg is not None and bg[0] == "index", f"the welcome window's background is {bg}")
        inside = [(r, c) for r in range(1, 24) for c in range(1, 79) if cells[r][c][2] != bg]
        check(not inside, f"cells of the window not in its background: {inside[:5]}...")
        pane.send("C-z")
        pane.wait_for_text("Program terminated with fail")
        check(pane.exit_code() == 0, "exit code is not 0")
        pane.modes_kept()
        # Screen writes its log out once a second; the last frame's text shows it is all there.
        output = wait_until("screen's log of the whole run",
                            lambda: (t := pane.file("screen.log")) and "terminated with fail" in t
                            and t)
        check("Welcome to Trellan" in output, "the log holds no welcome window")
        check(not re.search(r"\x1b\[[0-9;]*[34]8;2;", output), "24-bit colour sent into screen")
        check(not re.search(r"\x1b\[[0-9]*X", output), "an erase sent into screen")
        # Screen gives no name when asked who it is, and drops a repeat.
        check(not re.search(r"\x1b\[[0-9]*b", output), "a repeat sent into screen")
    finally:
        screen_command("quit")
        pane.close()


RUN_DUMB = "TERM=dumb KESTRIM_PLAIN=0 sh -c 'echo $$ > pid; exec \"$0\" 2> err' \"$2\""
RUN_NO_TERM = "env -u TERM KESTRIM_PLAIN=0 sh -c 'echo $$ > pid; exec \"$0\" 2> err' \"$2\""


def case_dumb_terminal(kestrim, work):
    """The picture asked for (KESTRIM_PLAIN=0) on a terminal that cannot move the cursor: one
    line on stderr that says what is needed, exit code 1, nothing on the terminal. Into a file,
    the stream of an 80x25 terminal. (Without KESTRIM_PLAIN such a terminal gets plain lines:
    plain_e2e.py.)"""
    for name, run, term in (("dumb", RUN_DUMB, "TERM=dumb"), ("unset", RUN_NO_TERM, "TERM is")):
        sub = os.path.join(work, name)
        os.mkdir(sub)
        pane = Pane(kestrim, sub, run=run)
        try:
            check(pane.exit_code() == 1, f"{name}: exit code is not 1")
            lines = pane.file("err").splitlines()
            check(len(lines) == 1 and lines[0].startswith("kestrim: ") and term in lines[0]
                  and "cannot move the cursor" in lines[0], f"{name}: stderr {lines!r}")
            check(pane.screen().strip() == "", f"{name}: wrote to the terminal:\n{pane.screen()}")
            pane.modes_kept()
        finally:
            pane.close()

    out = os.path.join(work, "out")
    env = dict(os.environ, TERM="dumb", KESTRIM_PLAIN="0")
    env.pop("COLORTERM", None)
    with open(out, "wb") as f:
        result = subprocess.run([kestrim], input=b"ab", stdout=f, stderr=subprocess.PIPE,
                                env=env, timeout=LIMIT, check=False)
    check(result.returncode == 0 and result.stderr == b"",
          f"into a file: exit code {result.returncode}, stderr {result.stderr!r}")
    rows, _ = shown_in_terminal(work, out, "shown", "Program terminated with fail")
    check("Welcome" in rows[0], f"not a welcome window: {rows[0]!r}")


def case_tmux_erase(kestrim, work):
    """tmux erases characters (ECH) in the current background colour, 16-colour or 24-bit,
    although its terminfo entries list neither ech nor bce: the profile counts on that."""
    del kestrim
    stream = os.path.join(work, "erase")
    with open(stream, "wb") as f:
        f.write(b"\x1b[44mXXXXXX\r\x1b[3X\r\n\x1b[48;2;170;0;0mYYYYYY\r\x1b[3X\x1b[0m\r\n")
    _, cells = shown_in_terminal(work, stream, "shown", "YYY")
    blue, red = ("index", 4), ("rgb", 170, 0, 0)
    for row, letter, bg in ((0, "X", blue), (1, "Y", red)):
        got = [(ch, b) for ch, _, b in cells[row][:6]]
        check(got == [(" ", bg)] * 3 + [(letter, bg)] * 3, f"row {row} after ECH: {got}")

def framed(rows):
    """Whether the rows are one whole framed window over the 80x25 screen."""
    middle = rows[1:24]
    return (len(rows[0]) == 80 and rows[0].startswith("┌") and rows[0].endswith("┐")
            and rows[24] == "└" + "─" * 78 + "┘"
            and all(len(r) == 80 and r.startswith("│") and r.endswith("│") for r in middle))


# A repeat (REP) in the program's output, and the byte it repeats.
REP = re.compile(rb"([\x00-\xff])\x1b\[[0-9]*b")


def case_tmux_repeat(kestrim, work):
    """tmux names itself when asked (XTVERSION), as a terminal that repeats ASCII characters
    (REP) and writes the repeat of any other as nothing: from the second frame on the program
    repeats runs of ASCII characters, and no others, and every window shows whole."""
    pane = Pane(kestrim, work, run=RUN_AFTER_GO)
    try:
        out = os.path.join(work, "out")
        pane.tmux("pipe-pane", "-t", "e2e", f"cat > {out}")
        open(os.path.join(work, "go"), "w", encoding="utf-8").close()
        wait_for_welcome(pane)
        for key, text in (("x", "Disclaimer"), ("y", "dedicated"), ("z", "press snooze")):
            pane.send(key)
            pane.wait_for_text(text)
            rows = pane.rows()
            check(framed(rows), f"not a whole window after {key!r}:\n" + "\n".join(rows))
        pane.send("C-z")
        pane.wait_for_text("Program terminated with fail")
        check(pane.exit_code() == 0, "exit code is not 0")
        with open(out, "rb") as f:
            sent = f.read()
        repeated = [m.group(1) for m in REP.finditer(sent)]
        check(repeated, "no repeat sent to tmux")
        check(all(b[0] < 0x80 for b in repeated), f"a repeat of a byte above ASCII: {repeated}")
    finally:
        pane.close()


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
        to_the_name(pane)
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


# After the program, a real shell reads what is left on the terminal, as an interactive dash
# would at its prompt; its output goes to a file, so that what it ran can be seen.
SHELL_AFTER = """IFS= read -r line
printf '%s' "$line" > typed.part && mv typed.part typed
"""
DASH_AFTER = "PS1= PS2= exec dash -i > shell.out 2>&1\n"


def dash_printed(pane):
    """Ends the shell's input with a last command of its own (after a line break, to end any
    line left before it); gives the lines the shell printed before that command's."""
    pane.send("Enter")
    pane.type("echo END-OF-INPUT")
    pane.send("Enter")
    text = wait_until("the shell's last command",
                      lambda: (t := pane.file("shell.out")) and "END-OF-INPUT\n" in t and t)
    return text[:text.index("END-OF-INPUT\n")].splitlines()


def dash_pane(kestrim, work, shell_after=DASH_AFTER):
    wrapper = os.path.join(work, "wrapper.sh")
    with open(wrapper, "w", encoding="utf-8") as f:
        f.write(WRAPPER.replace("{run}", RUN_PLAIN).replace(SHELL_AFTER, shell_after))
    return Pane(kestrim, work, command=f"sh {wrapper} {work} {kestrim}")


# The shells that read a line without editing it: the line discipline alone makes the line, so
# what the program hands back must come through it as typed.
PLAIN_SHELLS = {
    "dash": DASH_AFTER,
    "bash": "PS1= PS2= exec bash --noediting --norc --noprofile -i > shell.out 2>&1\n",
}

# What a terminal may send unasked while the tune plays (a status line's query answered late, a
# mouse moved, the focus changed): cursor report, device attributes, colour, DECRPM, DECRQSS,
# focus and mouse reports, in 7-bit and 8-bit forms.
REPLIES = (b"\x1b[24;80R\x1b[?64;1;2c\x1b]11;rgb:0000/0000/0000\x1b\\\x1b[?2004;1$y"
           b"\x1bP1$r0m\x1b\\\x1b[I\x1b[<0;10;5M\x9b24;80R\x901$r0m\x9c\xc2\x9b?1;2c")
TYPING_GAP = 0.03  # seconds between keys: a quick typist's


def type_like_a_person(pane, text):
    """Types the text key by key, then Enter, with a typist's gaps: what arrives faster than that
    and holds a line is a paste."""
    for key in text:
        time.sleep(TYPING_GAP)
        pane.type(key)
    time.sleep(TYPING_GAP)
    pane.send("Enter")


def case_typed_during_the_tune(kestrim, work, shell):
    """During the closing tune a plain paste (not marked), a burst of the terminal's replies and a
    command typed key by key: after the exit, in a shell that does not edit lines, the command
    runs exactly once and shows as typed, and nothing of the paste or the replies reaches it."""
    pane = dash_pane(kestrim, work, PLAIN_SHELLS[shell])
    try:
        to_the_first_question(pane)
        pane.send("b", "a", "b")
        pane.wait_for_text("THE END")
        paste(pane, "b\ntouch PWNED\n", bracketed=False)
        send_bytes(pane, REPLIES)
        type_like_a_person(pane, "echo TYPED >> ran")
        check(pane.file("rc") is None, "the tune was over before the command was typed")
        check(pane.exit_code() == 0, "exit code is not 0")
        pane.modes_kept()
        printed = dash_printed(pane)
        check(printed == [], f"the shell printed {printed}")
        check(pane.file("ran") == "TYPED\n", f"the command ran to {pane.file('ran')!r}")
        check(not os.path.exists(os.path.join(work, "PWNED")), "the paste ran")
        check("echo TYPED >> ran" in pane.screen(), "the command was not shown:\n" + pane.screen())
    finally:
        pane.close()


def paste(pane, text, bracketed=True):
    """Pastes as tmux does: marked when the program asked for it (-p), or as plain typing."""
    pane.tmux("set-buffer", "-b", "e2e", text)
    pane.tmux("paste-buffer", "-b", "e2e", "-t", "e2e", *(["-p"] if bracketed else []))


def case_pastes_during_the_roommate_tune(kestrim, work):
    """Two pastes during the roommate's tune, a command typed between them: at the end the
    pastes are dropped and the typed command reaches the shell; nothing of the pastes runs."""
    pane = dash_pane(kestrim, work)
    try:
        to_the_name(pane)
        pane.type("Al")
        pane.send("Enter")
        pane.wait_for_text("THE END")
        paste(pane, "echo PWNED-1\n")
        type_like_a_person(pane, "echo KEPT")
        paste(pane, "echo PWNED-2\n")
        check(pane.exit_code() == 0, "exit code is not 0")
        pane.modes_kept()
        printed = dash_printed(pane)
        check(printed == ["KEPT"], f"the shell got more than the typed command: {printed}")
    finally:
        pane.close()


def case_paste_during_a_tune(kestrim, work):
    """A paste during a plain ending's tune, which the program never reads: dropped at the end."""
    pane = dash_pane(kestrim, work)
    try:
        to_the_first_question(pane)
        pane.send("b", "a", "b")
        pane.wait_for_text("THE END")
        paste(pane, "echo PWNED\n")
        check(pane.exit_code() == 0, "exit code is not 0")
        pane.modes_kept()
        printed = dash_printed(pane)
        check(printed == [], f"the shell got some of the paste: {printed}")
    finally:
        pane.close()


def case_unmarked_paste_at_the_name(kestrim, work):
    """A paste that the terminal does not mark (tmux's paste-buffer without -p) at the name: its
    first line is the name, and the rest never reaches the shell."""
    pane = dash_pane(kestrim, work)
    try:
        to_the_name(pane)
        paste(pane, "Bob\necho PWNED\n", bracketed=False)
        shown = pane.wait_for_text("THE END")
        check("you, Bob and others" in shown, "the name is not the first line:\n" + shown)
        check(pane.exit_code() == 0, "exit code is not 0")
        pane.modes_kept()
        printed = dash_printed(pane)
        check(printed == [], f"the shell got some of the paste: {printed}")
    finally:
        pane.close()


PASTE_QUIET = 1.0  # seconds after which a paste without its end marker ends


def case_unended_paste(kestrim, work):
    """A paste whose end marker never comes: its text closes two introductory windows, and once
    the input has been quiet for a second, Ctrl-Z is a key again."""
    pane = Pane(kestrim, work)
    try:
        wait_for_welcome(pane)
        send_bytes(pane, b"\x1b[200~AB")
        pane.wait_for_text("This program is dedicated")
        time.sleep(PASTE_QUIET * 1.5)  # the program's own quiet time, which the case is about
        pane.send("C-z")
        pane.wait_for_text("Program terminated with fail")
        check(pane.exit_code() == 0, "exit code is not 0")
        pane.modes_kept()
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
    "small-signal-keys": case_small_signal_keys,
    "small-ctrl-c": case_small_ctrl_c,
    "idle-limit": case_idle_limit,
    "small-stack": case_small_stack,
    "fatal-XFSZ": case_fatal_file_limit,
    "fatal-PIPE": case_fatal_closed_pipe,
    "background-writer": case_background_writer,
    "no-controlling-terminal": case_no_controlling_terminal,
    "full-disk": case_full_disk,
    "stalled-TERM": lambda k, w: case_stalled(k, w, "SIGTERM"),
    "stalled-TSTP": lambda k, w: case_stalled(k, w, "SIGTSTP"),
    "resize": case_resize,
    "stop": case_stop,
    "piped": case_piped,
    "scripted-on-terminal": case_scripted_on_terminal,
    "picture-to-file": case_keys_from_terminal_picture_to_file,
    "refused": case_refused,
    "help": case_help,
    "version": case_version,
    "wrong-arguments": case_wrong_arguments,
    "gnu-screen": case_gnu_screen,
    "gnu-screen-xterm-term": lambda k, w: case_gnu_screen(k, w, "xterm-256color"),
    "dumb-terminal": case_dumb_terminal,
    "tmux-erase": case_tmux_erase,
    "tmux-repeat": case_tmux_repeat,
    "paste-into-name": case_paste_into_name,
    "unended-paste": case_unended_paste,
    "pastes-during-roommate-tune": case_pastes_during_the_roommate_tune,
    "paste-during-tune": case_paste_during_a_tune,
    "unmarked-paste-at-name": case_unmarked_paste_at_the_name,
    "break-in-sequence": case_break_in_sequence,
    "typed-during-tune-dash": lambda k, w: case_typed_during_the_tune(k, w, "dash"),
    "typed-during-tune-bash": lambda k, w: case_typed_during_the_tune(k, w, "bash"),
}


# The cases that need GNU screen (Debian's screen), itself in a tmux pane.
NEEDS_SCREEN = {"gnu-screen", "gnu-screen-xterm-term"}


def list_cases():
    """The cases this machine can run, a name a line: the test runner makes a test of each."""
    runnable = [name for name in CASES if name not in NEEDS_SCREEN or shutil.which("screen")]
    if len(runnable) < len(CASES):
        print("GNU screen not found: no end-to-end test inside it", file=sys.stderr)
    return harness.list_cases(runnable)


def main():
    if sys.argv[1:] == ["--list"]:
        return list_cases()
    return harness.run_chosen(sys.argv[1:], CASES, "kestrim-e2e-")


if __name__ == "__main__":
    sys.exit(main())
