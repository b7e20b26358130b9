#!/usr/bin/env python3
"""The story as plain lines: through pipes, and in real terminals that cannot draw the picture
or whose player asked for the lines.

Usage: plain_e2e.py PATH_TO_KESTRIM CASE
       plain_e2e.py --list    (the cases, a name a line)

Through pipes the keys go in a line a wait and the lines come out whole: the golden transcript
of a path, the eight paths to their endings, a name over its limit, control bytes and the end of
the input. In tmux (a server of each case's own) the keys are typed one at a time, and what the
program writes to the pane's terminal is recorded byte for byte (`pipe-pane`, started before
the program is let go), so that no escape byte can hide behind what the screen shows.
"""

import os
import subprocess
import sys

from harness import LIMIT, check
import harness
from kestrim_e2e import RUN_PLAIN, Pane

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "plain_path.txt")
# The keys of the golden transcript, a line a wait: Enter and two letters close the introduction,
# 'a' answers the first question, a word is refused at the second and Enter closes the notice,
# 'b' and 'a' lead to the name, and Enter closes the story.
GOLDEN_KEYS = b"\nx\ny\na\nwhatever\n\nb\na\nPat Smith\n\n"
INTRO = b"x\ny\nz\n"
MAX_NAME = 255

# Each path's answers and the header of the ending it reaches.
PATHS = harness.ENDINGS


def environment(**extra):
    env = harness.with_utf8_locale(dict(os.environ, KESTRIM_SOUND="off"))
    env.update(extra)
    for outside in ("KESTRIM_PLAIN", "ACCESSIBLE", "STY"):  # whatever the suite runs under
        env.pop(outside, None)
    return env


def start(kestrim, keys, **extra):
    """The program running with all its keys in a pipe, their end after them, and its lines
    going into another: the runs of a case are under way at once."""
    keys_out, keys_in = os.pipe()
    os.write(keys_in, keys)  # far less than a pipe holds
    os.close(keys_in)
    proc = subprocess.Popen([kestrim], stdin=keys_out, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=environment(**extra))
    os.close(keys_out)
    return proc


def finish(started):
    """(exit code, lines, stderr) of each run."""
    results = []
    for proc in started:
        out, err = proc.communicate(timeout=LIMIT)
        results.append((proc.returncode, out, err))
    return results


def plain_lines(what, code, out, err):
    """A run that ended in order, wrote nothing else and no control byte but its line feeds."""
    check(code == 0, f"{what}: exit code {code}; stderr {err!r}")
    check(err == b"", f"{what}: wrote to stderr: {err!r}")
    controls = sorted({b for b in out if (b < 0x20 and b != 0x0A) or b == 0x7F})
    check(not controls, f"{what}: control bytes {controls} in the lines")
    return out.decode("utf-8")


def case_golden_pipe(kestrim, _work):
    """A whole path through pipes, with a word at a question and a name: the golden transcript.
    Beside it, a name over its limit is cut where the picture cuts it, control bytes typed in
    it and at a question are never written, the lines follow the locale's character set, and
    the end of the input at any wait ends the story with the fail message."""
    long_name = "\x07N\x01" + "n" * (MAX_NAME + 100)
    runs = [
        start(kestrim, GOLDEN_KEYS),
        start(kestrim, INTRO + b"\x01\x1b[31m\n\x1b\na\nb\na\n" + long_name.encode() + b"\n\n"),
    ] + [start(kestrim, GOLDEN_KEYS.split(b"\n")[0] + b"\n" * n) for n in (0, 1, 3)]
    named = INTRO + b"a\nb\na\nJos\xc3\xa9\n\n"  # typed in UTF-8, as the terminal sends it
    in_ascii = start(kestrim, named, LC_ALL="C")
    in_utf8 = start(kestrim, named)
    results = finish(runs)
    told = plain_lines("the golden path", *results[0])
    with open(GOLDEN, encoding="utf-8") as f:
        golden = f.read()
    check(told == golden, "the lines differ from the golden transcript:\n" + told)

    told = plain_lines("a long name", *results[1])
    check("You need to type an a or b!" in told, "a control byte at a question was no key")
    name = "N" + "n" * (MAX_NAME - 1)  # on a line of its own, longer than the line
    check(f"\n{name}\n" in told and name + "n" not in told,
          "the name is not cut at 255 characters:\n" + told)
    check(told.rstrip("\n").endswith("THE END"), "the long name's path did not end")

    (code, ascii_out, err), (_, utf8_out, _) = finish([in_ascii, in_utf8])
    plain_lines("the C locale", code, ascii_out, err)
    check(all(b < 0x80 for b in ascii_out) and b"your roommate, Jose\n" in ascii_out,
          "not ASCII in the C locale: " + repr(ascii_out[-400:]))
    check("your roommate, Jos\u00e9\n".encode() in utf8_out, "no UTF-8 name in a UTF-8 locale")

    for i, (code, out, err) in enumerate(results[2:]):
        told = plain_lines(f"input ended at wait {i}", code, out, err)
        check(told.endswith("\nProgram terminated with fail\n"),
              f"input ended at wait {i}: no fail message:\n{told}")


def case_eight_paths(kestrim, _work):
    """Each path through pipes reaches its ending: exit code 0, its header over the last window,
    THE END its last line."""
    started = []
    for answers, _ in PATHS:
        keys = INTRO + b"".join(bytes([a]) + b"\n" for a in answers.encode())
        if answers == "aba":
            keys += b"Pat\n\n"
        started.append(start(kestrim, keys))
    for (answers, header), (code, out, err) in zip(PATHS, finish(started)):
        told = plain_lines(answers, code, out, err)
        check(f"\n\n{header}\n" in told, f"{answers}: no window {header!r}:\n{told}")
        last = told.rstrip("\n").rsplit("\n", 1)[-1]
        check(last.strip() == "THE END", f"{answers}: the last line is {last!r}")


class Recorded(Pane):
    """A pane whose program starts only once everything it writes to the terminal is recorded.
    `env` is what env(1) is given before the program: variables to set or `-u NAME`."""

    def __init__(self, kestrim, work, env):
        gate = os.path.join(work, "gate")
        os.mkfifo(gate)
        super().__init__(kestrim, work, run=f"read go < gate; env {env} {RUN_PLAIN}")
        self.bytes_file = os.path.join(work, "bytes")
        self.tmux("pipe-pane", "-t", "e2e", f"cat > {self.bytes_file}")
        with open(gate, "w", encoding="utf-8") as f:
            f.write("go\n")

    def written(self):
        with open(self.bytes_file, "rb") as f:
            return f.read()

    def wait_for_lines(self, *lines):
        """Until the screen holds these rows, one after the other."""
        return self.wait_for_text("\n".join(lines))


def played_by_keys(kestrim, work, env):
    """The roommate's path typed key by key, with a refused key and the name edited: the screen
    holds the lines as a reader takes them, and no escape byte reached the terminal."""
    pane = Recorded(kestrim, work, f"KESTRIM_SOUND=off {env}")
    try:
        pane.wait_for_text("(Press any key)")
        for key in ("x", "y", "z"):
            pane.send(key)
        pane.wait_for_text("press snooze")
        pane.send("q")
        pane.wait_for_lines("OOPS!!!!!", "You need to type an a or b!")
        pane.send("Space")
        pane.wait_for_lines("You need to type an a or b!", "",
                            "Do you want to:  a.  go to breakfast or b.  press snooze")
        for key in ("a", "b", "a"):
            pane.send(key)
        pane.wait_for_lines("", "SUPER TARGET", "Whose your roommate?")
        pane.type("Pat")
        pane.send("BSpace")
        pane.type("m")
        pane.send("Enter")
        pane.wait_for_lines(
            "Whose your roommate?Pat", "Pam", "",
            "When you mention that you want to do something daring, your roommate, Pam")
        pane.wait_for_text("THE END")
        pane.send("q")
        check(pane.exit_code() == 0, "exit code is not 0")
        pane.modes_kept()
        harness.wait_until("the end in the recording", lambda: b"THE END" in pane.written())
        written = pane.written()
        check(b"\x1b" not in written, f"an escape byte reached the terminal: {written[:200]!r}")
        check(b"\x18" not in written, "a cancel byte reached the terminal")
    finally:
        pane.close()


CASES = {
    "golden-pipe": case_golden_pipe,
    "eight-paths": case_eight_paths,
    "dumb-terminal-keys": lambda k, w: played_by_keys(k, w, "TERM=dumb"),
    "asked-for-in-xterm": lambda k, w: played_by_keys(k, w, "TERM=xterm-256color KESTRIM_PLAIN=1"),
}


def main():
    if sys.argv[1:] == ["--list"]:
        return harness.list_cases(CASES)
    return harness.run_chosen(sys.argv[1:], CASES, "kestrim-plain-")


if __name__ == "__main__":
    sys.exit(main())
