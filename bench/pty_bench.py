#!/usr/bin/env python3
"""The real program through a pseudo-terminal, timed from outside.

  pty_bench.py latency KESTRIM PTY_PEER PTY_FLOOR [--pairs N]
      Key-to-frame latency of the program, of ncurses replaying the story's frames in its
      place (PTY_PEER), and of a program that only reads each key and writes its canned answer
      (PTY_FLOOR): each key is written to the terminal and timed until all of its frame's
      bytes have been read back, the three taking turns. Keys: the introduction, then invalid
      keys at the first question, each closed again.

  pty_bench.py slow-link KESTRIM [--keys 60 300] [--limit SECONDS]
      The program on a 9600-baud link: its terminal is read at 960 bytes a second while keys
      are typed 10 ms apart (invalid keys at the first question, each closed again). The lag
      is the time from the last key to the moment the screen, replayed into libvterm, shows
      the final picture (the question's screen) and stays so: its text is compared as the
      bytes arrive, and every cell with its colours once the output has rested. Past the
      limit the run is stopped and the lag given as more than the limit.

  pty_bench.py memory KESTRIM PTY_PEER
      Peak resident memory (VmHWM) at the first frame: the program with its sound off, ncurses
      drawing the same frame in its place (PTY_PEER), and the program with its sound on, ALSA's
      own configuration read (its "default" made the null device, so that no sound server is
      needed) or a configuration of one line, each a second after the frame so that the device
      has opened; beside them what is resident then (VmRSS).

  pty_bench.py paste KESTRIM [--mib 1] [--runs 3]
      The CPU time that 1 MiB typed in one go costs the program: a paste from a terminal that
      does not mark pastes, so that every byte is a key. At the roommate's name (where the line
      is full after 255 characters and every byte after it is refused), and at the first
      question, with a text whose letters answer the questions (the story goes on to its end)
      and with one that holds no answer (every byte opens or closes the OOPS window). The
      program's CPU time from the start of the paste until its output has rested or it has
      ended, the least of a few runs, against a goal of 0.3 s.

  pty_bench.py slow-ssh KESTRIM [--keys 300] [--limit SECONDS]
      The program behind a real sshd (tests/ssh/local_sshd.py, as root) and a link that passes
      960 bytes a second from the server: keys typed 1/30 s apart, as above. For a client
      terminal that answers status requests, as terminals do, and for one that does not: the
      most the link held (what the program had written less what reached the client), the
      largest frame, and the lag to the final picture.

All run in real time; every wait has a limit, so a hung program fails the run instead of
hanging it.
"""

import argparse
import ctypes
import fcntl
import math
import os
import select
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

ROWS, COLS = 25, 80
INTRO = b"   "  # three keys close the introductory windows
INVALID, CLOSING = b"x", b"q"  # refused at a question, then the OOPS window closed
QUIET = 0.25  # no output for this long: the frame is complete
LIMIT = 20.0  # the longest any one frame may take to show up
LEARN_CYCLES = 3  # the key pairs typed to learn the frames' sizes before anything is measured
REST = 1.5  # a slow link's output resting this long: the last frame is complete
SSH_KEY_GAP = 1 / 30  # keys behind sshd: 30 a second
ENV = {
    "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
    "HOME": os.environ.get("HOME", "/"),
    "LANG": "C.UTF-8",
    "TERM": "xterm-256color",
}


class Failure(Exception):
    pass


class Terminal:
    """The program on the slave side of a new 25x80 pseudo-terminal; we hold the master."""

    def __init__(self, argv, extra_env=None):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.proc = subprocess.Popen(
            argv, stdin=slave, stdout=slave, stderr=slave, env=dict(ENV, **(extra_env or {})),
            start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.fd = master
        self.received = bytearray()

    def send(self, key):
        os.write(self.fd, key)

    def read(self, timeout, most=65536):
        """Whatever is there within `timeout` seconds, at most `most` bytes; b"" if nothing."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return b""
        try:
            data = os.read(self.fd, most)
        except OSError:  # the program has gone and the slave is closed
            raise Failure("the program ended early") from None
        self.received += data
        return data

    def wait_quiet(self, quiet=QUIET):
        """Reads until the output rests; gives the number of bytes read (some must come)."""
        total = 0
        deadline = time.monotonic() + LIMIT
        while True:
            data = self.read(quiet if total else max(0.0, deadline - time.monotonic()))
            if not data:
                if total == 0:
                    raise Failure("no output within %.0f s" % LIMIT)
                return total
            total += len(data)

    def read_exactly(self, count):
        total = 0
        deadline = time.monotonic() + LIMIT
        while total < count:
            data = self.read(max(0.0, deadline - time.monotonic()))
            if not data:
                raise Failure("a frame of %d bytes did not arrive" % count)
            total += len(data)
        if total != count:
            raise Failure("a frame had %d bytes, not the %d of the same frame before" % (total, count))

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            while self.read(0.2):
                pass
        except Failure:
            pass
        try:
            self.proc.wait(timeout=LIMIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.fd)


class AnsweringTerminal(Terminal):
    """A terminal that answers each status request (ESC [ 5 n) once it has read it, as terminal
    emulators do."""

    REQUEST, ANSWER = b"\x1b[5n", b"\x1b[0n"

    def read(self, timeout, most=65536):
        before = len(self.received)
        data = super().read(timeout, most)
        # A request split between two reads is found in the whole.
        seen = self.received[max(0, before - len(self.REQUEST) + 1):]
        for _ in range(seen.count(self.REQUEST)):
            self.send(self.ANSWER)
        return data


def start_at_question(argv, terminal=Terminal):
    """The program started and taken to the first question, its output at rest."""
    term = terminal(argv)
    term.wait_quiet()
    for key in INTRO:
        term.send(bytes([key]))
        term.wait_quiet()
    return term


def learn_frame_sizes(term, cycles=LEARN_CYCLES):
    """The bytes of the refused key's frame and of the closing key's, once they repeat."""
    sizes = []
    for _ in range(cycles):
        for key in (INVALID, CLOSING):
            term.send(key)
            sizes.append(term.wait_quiet())
    if cycles > 1 and sizes[-4:-2] != sizes[-2:]:
        raise Failure("frame sizes do not settle: %s" % sizes)
    return sizes[-2], sizes[-1]


def key_latencies(argvs, pairs):
    """Each program's key-to-frame times, the programs taking turns key pair by key pair (each
    pair in another order), so that a load on the machine falls on all of them alike."""
    terms = []
    try:
        for argv in argvs:
            terms.append(start_at_question(argv))
        sizes = [learn_frame_sizes(term) for term in terms]
        samples = [[] for _ in terms]
        for p in range(pairs):
            for i in [(p + k) % len(terms) for k in range(len(terms))]:
                for key, size in zip((INVALID, CLOSING), sizes[i]):
                    t0 = time.perf_counter()
                    terms[i].send(key)
                    terms[i].read_exactly(size)
                    samples[i].append(time.perf_counter() - t0)
        for term in terms:
            if term.read(QUIET):
                raise Failure("bytes arrived after the last frame")
        return samples, sizes
    finally:
        for term in terms:
            term.close()


def percentile(samples, p):
    ordered = sorted(samples)
    return ordered[max(0, math.ceil(p / 100 * len(ordered)) - 1)]


def latency(args):
    keys = INTRO + (INVALID + CLOSING) * (LEARN_CYCLES + args.pairs)
    rows = [("kestrim", [args.kestrim]),
            ("ncurses peer", [args.peer, "xterm-256color", keys.decode()]),
            ("floor peer", [args.floor, "xterm-256color", keys.decode()])]
    samples, sizes = key_latencies([argv for _, argv in rows], args.pairs)
    results = {}
    for (name, _), got, size in zip(rows, samples, sizes):
        results[name] = (statistics.median(got), percentile(got, 99))
        print("  %-13s median %6.0f us  p99 %6.0f us  (%d keys; frames of %d and %d B)"
              % (name, results[name][0] * 1e6, results[name][1] * 1e6, len(got), *size))
    ours, theirs, floor = results["kestrim"], results["ncurses peer"], results["floor peer"]
    met = ours[0] <= theirs[0] and ours[1] <= theirs[1]
    print("  goal: median and p99 <= the ncurses peer's: %s (median %.2fx, p99 %.2fx)"
          % ("met" if met else "NOT MET", ours[0] / theirs[0], ours[1] / theirs[1]))
    # The floor peer only reads a key and writes its answer: what the pty and the machine's
    # load take. Over it, the p99 says what the program itself adds, on a busy machine too.
    print("  p99 over the floor peer's (a key read, a canned answer written): kestrim %.2fx, "
          "ncurses %.2fx; goal kestrim <= ncurses: %s"
          % (ours[1] / floor[1], theirs[1] / floor[1], "met" if ours[1] <= theirs[1] else "NOT MET"))


def resident_kib(pid):
    """The peak and the present resident set of a live process, in KiB."""
    fields = {}
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value
    return int(fields["VmHWM"].split()[0]), int(fields["VmRSS"].split()[0])


def first_frame_memory(argv, extra_env=None, settle=0.0):
    term = Terminal(argv, extra_env)
    try:
        term.wait_quiet()
        time.sleep(settle)
        return resident_kib(term.proc.pid)
    finally:
        term.close()


PASTE_GOAL = 0.3  # seconds of CPU per MiB
PROSE = b"the quick brown fox jumps over the lazy dog while the band plays on "
NO_ANSWER = b"the quick grey fox jumps over the silly dog while the sun goes down "
TO_THE_NAME = b"   aba"


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def paste_cpu(kestrim, keys, text, size):
    """The program's CPU seconds for `size` bytes of `text` typed at once after `keys`, and
    whether it ended meanwhile."""
    term = Terminal([kestrim], {"KESTRIM_SOUND": "off"})
    try:
        term.wait_quiet()
        for key in keys:
            term.send(bytes([key]))
            term.wait_quiet()
        before = cpu_seconds(term.proc.pid)
        data = (text * (size // len(text) + 1))[:size]
        sent = 0
        while sent < len(data):
            readable, writable, _ = select.select([term.fd], [term.fd], [], LIMIT)
            if not readable and not writable:
                raise Failure("the program took no input for %.0f s" % LIMIT)
            if readable and not term.read(0):
                break  # the program has ended
            if writable:
                try:
                    sent += os.write(term.fd, data[sent:sent + 4096])
                except OSError:
                    break  # the program has ended
        try:
            term.wait_quiet(1.0)
        except Failure:
            pass
        # A program that has ended is timed by what the kernel kept of it.
        pid, _, usage = os.wait4(term.proc.pid, os.WNOHANG)
        if pid == 0:
            return cpu_seconds(term.proc.pid) - before, False
        return usage.ru_utime + usage.ru_stime - before, True
    finally:
        term.close()


def memory(args):
    with tempfile.TemporaryDirectory(prefix="kestrim-bench-alsa-") as work:
        null = os.path.join(work, "null.conf")
        with open(null, "w", encoding="ascii") as f:
            f.write("pcm.!default { type null }\n")
        own = "/usr/share/alsa/alsa.conf:" + null
        rows = [("kestrim, sound off", [args.kestrim], {"KESTRIM_SOUND": "off"}, 0.0),
                ("ncurses peer", [args.peer, "xterm-256color", ""], None, 0.0),
                ("kestrim, sound on, ALSA's config", [args.kestrim],
                 {"KESTRIM_SOUND": "on", "ALSA_CONFIG_PATH": own}, 1.0),
                ("kestrim, sound on, one-line config", [args.kestrim],
                 {"KESTRIM_SOUND": "on", "ALSA_CONFIG_PATH": null}, 1.0)]
        got = {name: first_frame_memory(argv, env, settle) for name, argv, env, settle in rows}
    for name, (peak, now) in got.items():
        print("  %-36s peak %6.2f MiB  resident %6.2f MiB" % (name, peak / 1024, now / 1024))
    off, peer = got["kestrim, sound off"][0], got["ncurses peer"][0]
    print("  goal: peak with the sound off <= the ncurses peer's: %s (%.2fx)"
          % ("met" if off <= peer else "NOT MET", off / peer))
    config = got["kestrim, sound on, ALSA's config"][0] - got["kestrim, sound on, one-line config"][0]
    library = got["kestrim, sound on, one-line config"][0] - off
    # Most of the configuration's share is libraries its hooks load, not the parsed text: on
    # Debian the pulse plugin's hook loads PulseAudio's client and its codecs to see whether a
    # server runs. They are the machine's own choice of device, and stay.
    print("  with the sound on: the library and its device thread %.2f MiB, ALSA's configuration"
          " (with what its hooks load) %.2f MiB more at the peak" % (library / 1024, config / 1024))


def paste(args):
    size = args.mib << 20
    cases = [("at the name", TO_THE_NAME, PROSE),
             ("at a question, a text that answers", INTRO, PROSE),
             ("at a question, a text with no answer", INTRO, NO_ANSWER)]
    for name, keys, text in cases:
        runs = [paste_cpu(args.kestrim, keys, text, size) for _ in range(args.runs)]
        best = min(cpu for cpu, _ in runs) / args.mib
        ended = " (the story ended in it)" if all(end for _, end in runs) else ""
        print("  %-38s %5.2f s of CPU a MiB%s  goal <= %.1f s: %s"
              % (name, best, ended, PASTE_GOAL, "met" if best <= PASTE_GOAL else "NOT MET"))


def utf8_complete_length(data):
    """How much of `data` ends on a whole UTF-8 character: all of it but a character cut short
    at its end."""
    for back in range(1, min(4, len(data)) + 1):
        byte = data[-back]
        if byte < 0x80:
            return len(data)
        if byte >= 0xC0:  # a lead byte: its character needs this many bytes
            need = 2 if byte < 0xE0 else 3 if byte < 0xF0 else 4
            return len(data) if back >= need else len(data) - back
    return len(data)


class VTerm:
    """libvterm's screen, fed the bytes the terminal received."""

    def __init__(self):
        lib = ctypes.CDLL("libvterm.so.0")
        lib.vterm_new.restype = ctypes.c_void_p
        lib.vterm_new.argtypes = [ctypes.c_int, ctypes.c_int]
        lib.vterm_obtain_screen.restype = ctypes.c_void_p
        lib.vterm_obtain_screen.argtypes = [ctypes.c_void_p]
        lib.vterm_set_utf8.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.vterm_screen_reset.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.vterm_input_write.restype = ctypes.c_size_t
        lib.vterm_input_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        lib.vterm_screen_get_text.restype = ctypes.c_size_t
        lib.vterm_screen_get_text.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                              Rect]
        lib.vterm_screen_get_cell.argtypes = [ctypes.c_void_p, Pos, ctypes.c_void_p]
        lib.vterm_free.argtypes = [ctypes.c_void_p]
        self.lib = lib
        self.vt = lib.vterm_new(ROWS, COLS)
        lib.vterm_set_utf8(self.vt, 1)
        self.screen = lib.vterm_obtain_screen(self.vt)
        lib.vterm_screen_reset(self.screen, 1)
        self.text_buffer = ctypes.create_string_buffer(ROWS * COLS * 4 + ROWS)
        self.partial = b""

    def feed(self, data):
        # This libvterm loses a character whose UTF-8 bytes arrive in two writes (after other
        # text split the same way), so a character cut by a short read waits for its rest.
        data = self.partial + bytes(data)
        cut = utf8_complete_length(data)
        self.partial = data[cut:]
        self.lib.vterm_input_write(self.vt, data[:cut], cut)

    def text(self):
        n = self.lib.vterm_screen_get_text(self.screen, self.text_buffer, len(self.text_buffer),
                                           Rect(0, ROWS, 0, COLS))
        return self.text_buffer.raw[:n]

    def cells(self):
        """Each cell's characters, width, attributes and colours (as their kind says)."""
        out = []
        cell = ctypes.create_string_buffer(64)
        for r in range(ROWS):
            for c in range(COLS):
                ctypes.memset(cell, 0, len(cell))
                self.lib.vterm_screen_get_cell(self.screen, Pos(r, c), cell)
                chars, width, attrs, fg, bg = struct.unpack_from("<24sBxxxI4s4s", cell.raw)
                out.append((chars, width, attrs & 0x1FFF, colour(fg), colour(bg)))
        return out

    def close(self):
        self.lib.vterm_free(self.vt)


class Rect(ctypes.Structure):
    _fields_ = [("start_row", ctypes.c_int), ("end_row", ctypes.c_int),
                ("start_col", ctypes.c_int), ("end_col", ctypes.c_int)]


class Pos(ctypes.Structure):
    _fields_ = [("row", ctypes.c_int), ("col", ctypes.c_int)]


def colour(raw):
    kind = raw[0]
    return (kind, raw[1]) if kind & 0x01 else (kind, raw[1:4])  # indexed, or rgb


def pty_queue_bytes(sizes):
    """How much a program can write into a pseudo-terminal that nobody reads, in writes of
    these sizes in turn: what the kernel holds back, hidden from the program. The kernel moves
    bytes on to the reading side's buffer in the background, so it is given a moment to, until
    nothing more fits."""
    master, slave = os.openpty()
    tty.setraw(slave)
    fcntl.fcntl(slave, fcntl.F_SETFL, fcntl.fcntl(slave, fcntl.F_GETFL) | os.O_NONBLOCK)
    total, writes, idle = 0, 0, 0
    while idle < 3:
        before = total
        try:
            while True:
                total += os.write(slave, b"x" * sizes[writes % len(sizes)])
                writes += 1
        except BlockingIOError:
            pass
        idle = idle + 1 if total == before else 0
        time.sleep(0.02)
    os.close(slave)
    os.close(master)
    return total


class Throttle:
    """Bytes a 9600-baud line lets through: 960 a second, never more than 0.05 s's worth at once."""

    def __init__(self, rate):
        self.rate = rate
        self.tokens = 0.0
        self.last = time.monotonic()

    def allowance(self):
        now = time.monotonic()
        self.tokens = min(self.tokens + (now - self.last) * self.rate, self.rate * 0.05)
        self.last = now
        return int(self.tokens)

    def spend(self, n):
        self.tokens -= n


class Shown:
    """When the replayed screen last came to show the wanted picture (None: it does not)."""

    def __init__(self, vt, want_text):
        self.vt, self.want_text, self.since = vt, want_text, None

    def feed(self, data, now):
        self.vt.feed(data)
        shown = self.vt.text() == self.want_text
        self.since = (self.since or now) if shown else None


def type_on_slow_link(term, shown, keys, rate, spacing, limit):
    """Types the keys `spacing` apart while reading at `rate`, until the output has rested for
    1.5 s or `limit` seconds have passed since the last key; gives the bytes read, when the
    first and the last key were typed, and whether the output came to rest."""
    throttle = Throttle(rate)
    start = time.monotonic()
    sent, got, now, last_key, last_data = 0, 0, start, start, start
    while sent < len(keys) or (now - last_data <= REST and now - last_key <= limit):
        now = time.monotonic()
        while sent < len(keys) and now >= start + sent * spacing:
            term.send(keys[sent:sent + 1])
            sent += 1
            last_key = now
        allowed = throttle.allowance()
        data = term.read(0, allowed) if allowed > 0 else b""
        if data:
            throttle.spend(len(data))
            got += len(data)
            last_data = now
            shown.feed(data, now)
        time.sleep(0.005)
    return got, start, last_key, now - last_data > REST


def slow_run(kestrim, key_count, rate, spacing, limit):
    term = start_at_question([kestrim])
    vt = VTerm()
    try:
        sizes = learn_frame_sizes(term, cycles=2)
        vt.feed(bytes(term.received))
        want_cells = vt.cells()
        shown = Shown(vt, vt.text())
        keys = (INVALID + CLOSING) * (key_count // 2)
        got, start, last_key, rested = type_on_slow_link(term, shown, keys, rate, spacing, limit)
        result = {"bytes": got, "sizes": sizes, "lag": None, "typing": last_key - start,
                  "expected": sum(sizes) * (key_count // 2)}
        if rested:
            if shown.since is None or vt.cells() != want_cells:
                raise Failure("the final picture is not the question's screen")
            result["lag"] = shown.since - last_key
        return result
    finally:
        vt.close()
        term.close()


def slow_link(args):
    print("  %d B/s, keys 10 ms apart; lag: last key to the final picture on the screen"
          % args.rate)
    for count in args.keys:
        r = slow_run(args.kestrim, count, args.rate, 0.010, args.limit)
        queue = pty_queue_bytes(r["sizes"])
        goal = queue / args.rate + 1.5
        goal_text = "goal <= %.1f s (pty queue %d B: %.1f s, + 1.5 s)" % (
            goal, queue, queue / args.rate)
        if r["lag"] is None:
            # What is still queued, at the line's rate: what the lag would have come to.
            estimate = r["expected"] / args.rate - r["typing"]
            print("  %3d keys: %7d B read, lag > %.0f s, stopped (all %d B of the frames: "
                  "about %.0f s)  %s %s"
                  % (count, r["bytes"], args.limit, r["expected"], estimate, goal_text,
                     "NOT MET" if args.limit >= goal else "not known"))
        else:
            print("  %3d keys: %7d B, lag %5.1f s  %s %s"
                  % (count, r["bytes"], r["lag"], goal_text,
                     "met" if r["lag"] <= goal else "NOT MET"))


def type_behind_ssh(term, shown, pid, keys, spacing, limit):
    """Types the keys `spacing` apart, reading all that comes, until the output has rested
    REST or `limit` seconds have passed since the last key; gives the most the link held, when
    the last key went and whether the output came to rest."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    "ssh"))
    from local_sshd import written  # noqa: E402 pylint: disable=import-outside-toplevel
    start = time.monotonic()
    sent, most, now, last_key, last_data = 0, 0, start, start, start
    while sent < len(keys) or (now - last_data <= REST and now - last_key <= limit):
        now = time.monotonic()
        while sent < len(keys) and now >= start + sent * spacing:
            term.send(keys[sent:sent + 1])
            sent += 1
            last_key = now
        # The program's count first: the backlog is never more than the truth.
        most = max(most, written(pid) - len(term.received))
        data = term.read(0.005)
        if data:
            last_data = now
            shown.feed(data, now)
    return most, last_key, now - last_data > REST


def ssh_slow_run(kestrim, terminal, rate, key_count, limit):
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, os.path.join(here, "..", "tests", "ssh"))
    # pylint: disable=import-outside-toplevel
    from local_sshd import LocalSshd, ThrottledLink, command_name, descendants  # noqa: E402
    with tempfile.TemporaryDirectory(prefix="kestrim-slow-ssh-") as work:
        with LocalSshd(kestrim, work) as server:
            link = ThrottledLink(server.port, rate)
            term = None
            vt = VTerm()
            try:
                term = start_at_question(server.ssh(port=link.port), terminal)
                learn_frame_sizes(term, cycles=2)
                pid = next(p for p in descendants(server.listener) if command_name(p) == "kestrim")
                vt.feed(bytes(term.received))
                want_cells = vt.cells()
                shown = Shown(vt, vt.text())
                keys = (INVALID + CLOSING) * (key_count // 2)
                before = len(term.received)
                most, last_key, rested = type_behind_ssh(term, shown, pid, keys, SSH_KEY_GAP,
                                                         limit)
                frames = bytes(term.received[before:]).split(AnsweringTerminal.REQUEST)[:-1]
                request = len(AnsweringTerminal.REQUEST)
                result = {"most": most, "largest": max((len(f) + request for f in frames),
                                                        default=0),
                          "bytes": len(term.received) - before, "lag": None}
                if rested:
                    if shown.since is None or vt.cells() != want_cells:
                        raise Failure("the final picture is not the question's screen")
                    result["lag"] = shown.since - last_key
                return result
            finally:
                vt.close()
                if term is not None:
                    term.close()
                link.close()


def slow_ssh(args):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    "ssh"))
    from local_sshd import Unavailable  # noqa: E402 pylint: disable=import-outside-toplevel
    print("  %d B/s from the server, %d keys 1/30 s apart; held: what the program had written "
          "less what reached the client" % (args.rate, args.keys))
    for name, terminal in (("a terminal that answers", AnsweringTerminal),
                           ("one that does not answer", Terminal)):
        try:
            r = ssh_slow_run(os.path.abspath(args.kestrim), terminal, args.rate, args.keys,
                             args.limit)
        except Unavailable as why:
            print("  skipped: %s" % why)
            return
        lag = "lag %.1f s" % r["lag"] if r["lag"] is not None else "lag > %.0f s" % args.limit
        frame = ("largest frame %d B with its request" % r["largest"] if r["largest"]
                 else "no requests")
        print("  %-26s held at most %7d B (%s), %7d B read, %s"
              % (name + ":", r["most"], frame, r["bytes"], lag))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    lat = sub.add_parser("latency")
    lat.add_argument("kestrim")
    lat.add_argument("peer")
    lat.add_argument("floor")
    lat.add_argument("--pairs", type=int, default=250)
    slow = sub.add_parser("slow-link")
    slow.add_argument("kestrim")
    slow.add_argument("--keys", type=int, nargs="+", default=[60, 300])
    slow.add_argument("--rate", type=int, default=960)
    slow.add_argument("--limit", type=float, default=45.0)
    mem = sub.add_parser("memory")
    mem.add_argument("kestrim")
    mem.add_argument("peer")
    ssh = sub.add_parser("slow-ssh")
    ssh.add_argument("kestrim")
    ssh.add_argument("--keys", type=int, default=300)
    ssh.add_argument("--rate", type=int, default=960)
    ssh.add_argument("--limit", type=float, default=45.0)
    pasted = sub.add_parser("paste")
    pasted.add_argument("kestrim")
    pasted.add_argument("--mib", type=int, default=1)
    pasted.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    commands = {"latency": latency, "slow-link": slow_link, "slow-ssh": slow_ssh,
                "memory": memory, "paste": paste}
    try:
        commands[args.command](args)
    except Failure as e:
        print("pty_bench: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
