#!/usr/bin/env python3
"""The built program behind a slow terminal line: its pseudo-terminal is read at 9600 baud.

Usage: slow_link_e2e.py PATH_TO_KESTRIM {lag,break}

A relay in a tmux pane runs the program on a pseudo-terminal of its own and copies what the
program writes to the pane no faster than a 9600-baud line would (960 bytes a second). It types
300 keys 10 ms apart (an invalid key and the key that closes the OOPS window, over and over).
- lag: it notes when the last byte of output arrives. The lag from the last key to that byte
  must stay within what the kernel's queue takes to drain plus a loose margin, and the pane
  must show the newest picture: the scene, without the OOPS window.
- break: right after the keys, with the output backed up and the picture being sent again in
  full after a resize, SIGINT must end the program at once.

This runs in real time; its bound is loose enough for a loaded machine. The lag itself is a
benchmark figure.
"""

import fcntl
import json
import os
import pty
import select
import signal
import struct
import sys
import tempfile
import termios
import threading
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Failure, check, wait_until, with_utf8_locale  # noqa: E402
from kestrim_e2e import Pane  # noqa: E402

BYTES_PER_SECOND = 960
KEY_GAP = 0.010
BURST = b"xq" * 150
IDLE = 2.0  # seconds without output that mean the picture is complete
# A pseudo-terminal holds about 18 KB before a write blocks: some 19 s at this speed, a floor
# that no program can see into. The bound allows that and the same again for a loaded machine.
LAG_LIMIT = 45.0
RESULT_LIMIT = 240.0
BREAK_LIMIT = 3.0  # seconds from SIGINT to the end, while the line still holds ~19 s of output


class Relay:
    """The program on a pseudo-terminal whose output reaches our standard output slowly."""

    def __init__(self, kestrim):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.pid = os.fork()
        if self.pid == 0:
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
            os.execve(kestrim, [kestrim], with_utf8_locale(dict(os.environ, TERM="xterm-256color",
                                                                 COLORTERM="truecolor")))
        os.close(slave)
        self.lock = threading.Lock()
        self.total = 0
        self.last_byte = time.monotonic()

    def copy_slowly(self):
        """Reads the program's output at the line's speed and shows it."""
        start = time.monotonic()
        while True:
            budget = int((time.monotonic() - start) * BYTES_PER_SECOND) - self.total
            if budget <= 0:
                time.sleep(0.005)
                continue
            readable, _, _ = select.select([self.master], [], [], 0.01)
            if not readable:
                start = time.monotonic() - self.total / BYTES_PER_SECOND  # no credit while idle
                continue
            try:
                data = os.read(self.master, min(budget, 256))
            except OSError:
                return
            if not data:
                return
            os.write(1, data)
            with self.lock:
                self.total += len(data)
                self.last_byte = time.monotonic()

    def idle_for(self, seconds):
        with self.lock:
            return self.total > 0 and time.monotonic() - self.last_byte >= seconds

    def wait_idle(self):
        while not self.idle_for(IDLE):
            time.sleep(0.05)

    def type(self, keys, gap):
        for key in keys:
            os.write(self.master, bytes([key]))
            time.sleep(gap)
        return time.monotonic()


def run_relay(kestrim, work, case):
    tty.setraw(0)
    relay = Relay(kestrim)
    threading.Thread(target=relay.copy_slowly, daemon=True).start()
    relay.wait_idle()  # the welcome window
    relay.type(b"\x03ab", 0.2)  # the introduction's three windows
    relay.wait_idle()
    with relay.lock:
        before = relay.total
    last_key = relay.type(BURST, KEY_GAP)
    if case == "break":
        # A wider window has the whole picture sent again: a frame bigger than what the line
        # takes in seconds, queued behind the keys' frames.
        fcntl.ioctl(relay.master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 81, 0, 0))
        time.sleep(0.5)
        interrupted = time.monotonic()
        os.kill(relay.pid, signal.SIGINT)
        _, status = os.waitpid(relay.pid, 0)
        result = {"break": time.monotonic() - interrupted, "status": status}
    else:
        relay.wait_idle()
        with relay.lock:
            result = {"lag": relay.last_byte - last_key, "bytes": relay.total - before}
    with open(os.path.join(work, "result.part"), "w", encoding="utf-8") as f:
        json.dump(result, f)
    os.rename(os.path.join(work, "result.part"), os.path.join(work, "result"))
    if case != "break":
        os.waitpid(relay.pid, 0)


def run_test(kestrim, case):
    with tempfile.TemporaryDirectory() as work:
        harness.home_in(work)
        relay = f"{sys.executable} {os.path.abspath(__file__)} --relay {kestrim} {work} {case}"
        pane = Pane(kestrim, work, command=relay)
        try:
            text = wait_until("the relay's result", lambda: pane.file("result"), RESULT_LIMIT)
            result = json.loads(text)
            if case == "break":
                print(f"ended {result['break']:.2f} s after SIGINT")
                check(result["break"] < BREAK_LIMIT, f"the break took {result['break']:.1f} s")
                check(result["status"] == 0, f"wait status {result['status']}, not exit code 0")
                return
            print(f"lag after the last key {result['lag']:.1f} s, "
                  f"{result['bytes']} bytes for {len(BURST)} keys")
            check(result["lag"] < LAG_LIMIT, f"the picture lagged {result['lag']:.1f} s")
            screen = pane.screen()
            check("press snooze" in screen and "OOPS" not in screen,
                  "not the newest picture:\n" + screen)
        finally:
            pane.close()


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--relay":
        run_relay(sys.argv[2], sys.argv[3], sys.argv[4])
        return 0
    if len(sys.argv) != 3 or sys.argv[2] not in ("lag", "break"):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        run_test(os.path.abspath(sys.argv[1]), sys.argv[2])
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
