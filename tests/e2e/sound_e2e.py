#!/usr/bin/env python3
"""The built program's sound, end to end: a PulseAudio server of the test's own, on a private
runtime folder with a null sink whose monitor is recorded, and the program on a pseudo-terminal
of the test's own.

Usage: sound_e2e.py PATH_TO_KESTRIM CASE [--sanitized]
       sound_e2e.py --list    (a case a line, "alone" after the ones that must run alone)

Exit code 77 when the case cannot be tried here (PulseAudio or ALSA's pulse plugin missing).
Waits poll with generous limits; the bounds that matter (a termination ends the program within
100 ms) are measured from the signal to the process's end through a pidfd.
"""

import array
import concurrent.futures
import fcntl
import functools
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import wave

from harness import LIMIT, Failure, Skip, check
import harness

# Finer than elsewhere: the moment the picture is seen complete is when the tune begins, and the
# bounds of its first note are measured from it.
POLL = 0.01
wait_until = functools.partial(harness.wait_until, poll=POLL)
# A termination during the tune ends the program within this.
TERMINATION_BOUND = 0.100

TICKS_PER_SECOND = 18.2065
# The keys to the ending "Don't you love dorm bathrooms!?!?" and its tune of six notes.
INTRO_KEYS = b"xyz"
PATH_KEYS = b"aaa"
TUNE = [(523, 13), (523, 9), (587, 9), (523, 13), (659, 9), (698, 9)]
FIRST_NOTE = TUNE[0][1] / TICKS_PER_SECOND
TUNE_LENGTH = sum(t for _, t in TUNE) / TICKS_PER_SECOND
SINK = "kestrim"
RATE = 48000
# The end's longest wait for the last note and the device's close, and more for a loaded
# machine.
END_BOUND = 2.0


def alsa_plugin_installed(name):
    plugin = f"libasound_module_pcm_{name}.so"
    roots = ["/usr/lib/alsa-lib"] + [os.path.join("/usr/lib", d, "alsa-lib")
                                     for d in os.listdir("/usr/lib")]
    return any(os.path.exists(os.path.join(r, plugin)) for r in roots)


def need_pulseaudio():
    for program in ("pulseaudio", "pactl", "parecord"):
        if shutil.which(program) is None:
            raise Skip(f"{program} is not installed")
    if not alsa_plugin_installed("pulse"):
        raise Skip("ALSA's pulse plugin is not installed (libasound2-plugins)")


class PulseServer:
    """PulseAudio on a private runtime folder and home, its null sink the default."""

    def __init__(self, work):
        self.dir = os.path.join(work, "pulse")
        self.home = os.path.join(self.dir, "home")
        self.runtime = os.path.join(self.dir, "run")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        self.socket = os.path.join(self.runtime, "native")
        script = os.path.join(self.dir, "server.pa")
        with open(script, "w", encoding="utf-8") as f:
            f.write(f"load-module module-null-sink sink_name={SINK} rate={RATE} channels=1\n"
                    f"set-default-sink {SINK}\n"
                    f"load-module module-native-protocol-unix auth-anonymous=1 "
                    f"socket={self.socket}\n")
        self.log = open(os.path.join(self.dir, "server.log"), "wb")
        self.server = subprocess.Popen(
            ["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--system=no", "--log-target=stderr"],
            env=self.env(), stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        self.recorder = None
        try:
            wait_until("the sound server", lambda: "Default Sink: kestrim" in self.pactl("info"))
        except Failure:
            self.close()
            raise

    def env(self):
        return {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": self.home,
                "XDG_RUNTIME_DIR": self.runtime, "PULSE_SERVER": f"unix:{self.socket}"}

    def pactl(self, *args):
        result = subprocess.run(["pactl", *args], env=self.env(), capture_output=True,
                                text=True, timeout=LIMIT, check=False)
        return result.stdout

    def streams(self):
        """The playback streams open now."""
        return self.pactl("list", "short", "sink-inputs").splitlines()

    def clients(self):
        """The clients connected now, the asking pactl among them."""
        return len(self.pactl("list", "short", "clients").splitlines())

    def alsa_config(self, work):
        """ALSA's configuration whose default device is this server's null sink."""
        path = os.path.join(work, "asound.conf")
        with open(path, "w", encoding="utf-8") as f:
            f.write(f'pcm.!default {{ type pulse server "unix:{self.socket}" device "{SINK}" }}\n')
        return path

    def freeze(self):
        os.kill(self.server.pid, signal.SIGSTOP)

    def thaw(self):
        os.kill(self.server.pid, signal.SIGCONT)

    def start_recording(self):
        wav = os.path.join(self.dir, "tune.wav")
        self.recorder = subprocess.Popen(
            ["parecord", f"--device={SINK}.monitor", f"--rate={RATE}", "--channels=1",
             "--format=s16le", "--latency-msec=10", "--file-format=wav", wav],
            env=self.env(), stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        # Settled once a fifth of a second has reached the file: a recording loses a stretch
        # at first while the server sets its latency.
        wait_until("the recording",
                   lambda: os.path.exists(wav) and os.path.getsize(wav) > 44 + RATE * 2 // 5)
        return wav

    def finish_recording(self, wav):
        time.sleep(0.4)  # what the server still holds of the stream reaches the sink
        self.recorder.send_signal(signal.SIGINT)  # parecord finishes the file
        self.recorder.wait(timeout=LIMIT)
        self.recorder = None
        with wave.open(wav, "rb") as w:
            check(w.getnchannels() == 1 and w.getsampwidth() == 2, "not a mono 16-bit recording")
            samples = array.array("h", w.readframes(w.getnframes()))
            return w.getframerate(), samples

    def close(self):
        for process in (self.recorder, self.server):
            if process is not None and process.poll() is None:
                os.kill(process.pid, signal.SIGCONT)
                process.terminate()
                process.wait(timeout=LIMIT)
        self.log.close()


class Program:
    """The program on a pseudo-terminal of its own (no controlling terminal), its output read
    as it comes; with its keys from a pipe, if given, and an address space of `memory_mb`."""

    def __init__(self, kestrim, env, keys_from_pipe=None, memory_mb=None, stderr_file=None):
        self.master, self.slave = os.openpty()
        fcntl_winsize(self.slave, 25, 80)
        self.found = termios.tcgetattr(self.slave)
        self.output = b""
        self.lock = threading.Lock()
        self.stop_reading = threading.Event()

        argv = [kestrim]
        if memory_mb:
            argv = ["sh", "-c", f'ulimit -v {memory_mb * 1024} && exec "$0"', kestrim]
        stdin = subprocess.PIPE if keys_from_pipe is not None else self.slave
        stderr = open(stderr_file, "wb") if stderr_file else self.slave
        self.process = subprocess.Popen(argv, stdin=stdin, stdout=self.slave, stderr=stderr,
                                        env=env, start_new_session=True)
        if stderr_file:
            stderr.close()
        self.pidfd = os.pidfd_open(self.process.pid)
        if keys_from_pipe is not None:
            self.process.stdin.write(keys_from_pipe)
            self.process.stdin.close()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        # Never blocked in a read: a descriptor closed under a blocked read stays open.
        while not self.stop_reading.is_set():
            if not select.select([self.master], [], [], POLL)[0]:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.output += data

    def text(self):
        with self.lock:
            return self.output

    def wait_for(self, text, limit=LIMIT):
        """Waits for `text` in the output; gives the moment it was first seen."""
        marker = text.encode()
        wait_until(repr(text), lambda: marker in self.text(), limit)
        return time.monotonic()

    def type(self, keys):
        for key in keys:
            os.write(self.master, bytes([key]))

    def threads(self):
        task = f"/proc/{self.process.pid}/task"
        names = []
        for tid in os.listdir(task):
            with open(os.path.join(task, tid, "comm"), encoding="utf-8") as f:
                names.append(f.read().strip())
        return names

    def maps(self):
        with open(f"/proc/{self.process.pid}/maps", encoding="utf-8") as f:
            return f.read()

    def ended_within(self, limit):
        """Whether the program ends within `limit` seconds from now."""
        return bool(select.select([self.pidfd], [], [], max(0.0, limit))[0])

    def exit_code(self):
        check(self.ended_within(LIMIT), "the program did not end")
        return self.process.wait()

    def stop_reader(self):
        self.stop_reading.set()
        self.reader.join()

    def hang_up(self):
        """The terminal emulator goes away."""
        self.stop_reader()
        os.close(self.master)
        self.master = -1

    def modes_kept(self):
        check(termios.tcgetattr(self.slave) == self.found, "the terminal's modes were not put back")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.stop_reader()
        os.close(self.pidfd)
        if self.master >= 0:
            os.close(self.master)
        os.close(self.slave)


def fcntl_winsize(fd, rows, cols):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


def program_env(work, alsa_config=None, **extra):
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "TERM": "xterm-256color",
           "HOME": os.path.join(work, "home"), "XDG_RUNTIME_DIR": os.path.join(work, "run"),
           "TMPDIR": os.path.join(work, "tmp")}
    for folder in (env["HOME"], env["TMPDIR"]):
        os.makedirs(folder, exist_ok=True)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    if alsa_config:
        env["ALSA_CONFIG_PATH"] = alsa_config
    env.update(extra)
    return {k: v for k, v in env.items() if v is not None}


def play_to_the_tune(program):
    """Plays to the ending's tune; gives the moment its first note began (the picture is
    complete before the note: THE END is on the screen first)."""
    program.wait_for("(Press any key)")
    program.type(INTRO_KEYS + PATH_KEYS)
    return program.wait_for("THE END")


def sleep_until(moment):
    time.sleep(max(0.0, moment - time.monotonic()))


END_WAYS = {
    "SIGTERM": lambda p: os.kill(p.process.pid, signal.SIGTERM),
    "SIGHUP": lambda p: os.kill(p.process.pid, signal.SIGHUP),
    "hang-up": Program.hang_up,
}


def expect_termination(program, way):
    """Ends the program `way`: it must be gone within the bound, with 0, its terminal put
    back (unless the terminal is what went away)."""
    sent = time.monotonic()
    END_WAYS[way](program)
    check(program.ended_within(TERMINATION_BOUND),
          f"{way}: still running {TERMINATION_BOUND * 1000:.0f} ms later")
    took = time.monotonic() - sent
    check(program.exit_code() == 0, f"{way}: exit code {program.process.returncode}")
    if way != "hang-up":
        program.modes_kept()
    print(f"{way}: ended {took * 1000:.1f} ms after it was sent")


def expect_own_end(program, by, what):
    """The program must end by itself by the moment `by`, with 0, its terminal put back."""
    check(program.ended_within(by - time.monotonic()), what)
    check(program.exit_code() == 0, f"exit code {program.process.returncode}")
    program.modes_kept()


# --- cases ----------------------------------------------------------------------------------


def case_frozen_server(kestrim, work, _sanitized):
    """A sound server stopped (SIGSTOP) before or during the tune never holds the program: a
    termination ends it within the bound, its terminal put back; stopped at the tune's end, the
    program still exits by itself."""
    need_pulseaudio()
    runs = [("before", "SIGTERM"), ("during", "SIGTERM"), ("during", "SIGHUP"),
            ("during", "hang-up"), ("at the end", None)]
    for when, way in runs:
        sub = tempfile.mkdtemp(dir=work)
        server = PulseServer(sub)
        program = Program(kestrim, program_env(sub, server.alsa_config(sub)))
        try:
            wait_until("the program's stream", server.streams)
            program.wait_for("(Press any key)")
            if when == "before":
                server.freeze()
            started = play_to_the_tune(program)
            if when == "during":
                sleep_until(started + 0.3)
                server.freeze()
            if way is not None:
                sleep_until(started + 0.5)
                expect_termination(program, way)
                continue
            sleep_until(started + TUNE_LENGTH - 0.2)
            server.freeze()
            expect_own_end(program, started + TUNE_LENGTH + END_BOUND,
                           "frozen at the end: the program did not exit")
        except Failure as failure:
            raise Failure(f"frozen {when}: {failure}") from None
        finally:
            program.close()
            server.close()


def case_break_mid_note(kestrim, work, _sanitized):
    """During the tune's first note: SIGTERM, SIGHUP and the terminal's hang-up stop it at
    once and end the program within the bound; SIGINT lets the note play to its end first. With
    the sound device and without one."""
    sound_ways = [("off", None)]
    try:
        need_pulseaudio()
        sound_ways.append(("on", "server"))
    except Skip as why:
        print(f"through PulseAudio: skipped, {why}")
    for sound, server_wanted in sound_ways:
        for way in ("SIGTERM", "SIGHUP", "hang-up", "SIGINT"):
            sub = tempfile.mkdtemp(dir=work)
            server = PulseServer(sub) if server_wanted else None
            config = server.alsa_config(sub) if server else None
            program = Program(kestrim, program_env(sub, config, KESTRIM_SOUND=sound))
            try:
                started = play_to_the_tune(program)
                sleep_until(started + 0.2)
                if way != "SIGINT":
                    expect_termination(program, way)
                    continue
                os.kill(program.process.pid, signal.SIGINT)
                check(not program.ended_within(started + FIRST_NOTE - 0.05 - time.monotonic()),
                      "SIGINT cut the sounding note short")
                expect_own_end(program, started + FIRST_NOTE + END_BOUND,
                               "SIGINT: the program did not end after the note")
            except Failure as failure:
                raise Failure(f"sound {sound}, {way}: {failure}") from None
            finally:
                program.close()
                if server:
                    server.close()


def heard_notes(rate, samples):
    """The notes in a recording: (first loud sample, last loud sample), loud meaning above half
    the peak; within a note only the square's edges dip below it, between notes the fades do
    for a few milliseconds."""
    peak = max((abs(v) for v in samples), default=0)
    check(peak > 1000, "nothing was heard")
    min_gap = rate // 1000
    notes, quiet = [], min_gap
    for i, v in enumerate(samples):
        if 2 * abs(v) <= peak:
            quiet += 1
            continue
        if quiet >= min_gap:
            notes.append([i, i])
        notes[-1][1] = i
        quiet = 0
    return notes


def frequency(samples, first, last, rate):
    crossings = [i - 1 + samples[i - 1] / (samples[i - 1] - samples[i])
                 for i in range(first + 1, last) if samples[i - 1] < 0 <= samples[i]]
    return (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])


def case_scripted_tune(kestrim, work, _sanitized):
    """Scripted keys reach the tune before the device has opened: the tune still sounds whole,
    each note its length and pitch, although every key was there from the start."""
    need_pulseaudio()
    server = PulseServer(work)
    try:
        wav = server.start_recording()
        out = os.path.join(work, "picture")
        # The picture, whose keys are bytes: plain lines would take a line a key.
        env = program_env(work, server.alsa_config(work), KESTRIM_PLAIN="0")
        with open(out, "wb") as picture:
            result = subprocess.run([kestrim], input=INTRO_KEYS + PATH_KEYS, stdout=picture,
                                    stderr=subprocess.PIPE, env=env, timeout=LIMIT, check=False)
        check(result.returncode == 0, f"exit code {result.returncode}")
        check(result.stderr == b"", f"wrote to stderr: {result.stderr!r}")
        rate, samples = server.finish_recording(wav)
    finally:
        server.close()
    notes = heard_notes(rate, samples)
    check(len(notes) == len(TUNE), f"{len(notes)} notes heard, not {len(TUNE)}")
    for k, ((freq, ticks), (first, last)) in enumerate(zip(TUNE, notes)):
        length = (notes[k + 1][0] - first if k + 1 < len(notes) else last - first) / rate
        want = ticks / TICKS_PER_SECOND
        # The last note's loud span lacks half of each fade.
        tolerance = 0.003 if k + 1 < len(notes) else 0.010
        check(abs(length - want) < tolerance,
              f"note {k + 1} lasts {length * 1000:.1f} ms, not {want * 1000:.1f}")
        heard = frequency(samples, first, last, rate)
        check(abs(heard - freq) < 1.0, f"note {k + 1} is {heard:.1f} Hz, not {freq}")


POOL = concurrent.futures.ThreadPoolExecutor(max_workers=8)


def pool_run(function, *args):
    return POOL.submit(function, *args)


def case_library_words(kestrim, work, sanitized):
    """Where libpulse has something to say (a runtime folder of another user, an empty HOME,
    an address space too small for its memory pool), none of it reaches the picture's terminal.
    The same run with standard error in a file shows that the case does make it speak."""
    if not alsa_plugin_installed("pulse"):
        raise Skip("ALSA's pulse plugin is not installed (libasound2-plugins)")
    plain_pulse = os.path.join(work, "asound.conf")
    with open(plain_pulse, "w", encoding="utf-8") as f:
        f.write("pcm.!default { type pulse }\n")
    # With HOME empty libpulse falls back to the account's home from the password file: its
    # configuration goes to the run's folder all the same, so that the user's home stays as it
    # was.
    cases = [("HOME empty", {"HOME": "", "XDG_CONFIG_HOME": os.path.join(work, "config")}, None)]
    if os.geteuid() == 0:
        # Made by root and given away: a folder of another user, as sudo -E leaves it.
        other = os.path.join(work, "other-user")
        os.mkdir(other, 0o700)
        os.chown(other, 65534, 65534)
        cases.append(("XDG_RUNTIME_DIR of another user", {"XDG_RUNTIME_DIR": other}, None))
    else:
        print("XDG_RUNTIME_DIR of another user: skipped, needs root to make one")
    if sanitized:
        print("40 MB of address space: skipped, a sanitizer's shadow memory needs more")
    else:
        cases.append(("40 MB of address space", {}, 40))

    def run(env, memory_mb, stderr_file):
        """What the terminal was sent during a run to the tune."""
        program = Program(kestrim, env, keys_from_pipe=INTRO_KEYS + PATH_KEYS,
                          memory_mb=memory_mb, stderr_file=stderr_file)
        try:
            check(program.exit_code() == 0, f"exit code {program.process.returncode}")
            program.stop_reader()
            return program.text().decode(errors="replace")
        finally:
            program.close()

    # Each run waits out its tune: they run side by side.
    runs = []
    for what, extra, memory_mb in cases:
        sub = tempfile.mkdtemp(dir=work)
        env = program_env(sub, plain_pulse, **extra)
        control = os.path.join(sub, "stderr")
        runs.append((what, control, [pool_run(run, env, memory_mb, control),
                                     pool_run(run, env, memory_mb, None)]))
    for what, control, (control_run, screen_run) in runs:
        try:
            control_run.result()
            with open(control, encoding="utf-8", errors="replace") as f:
                words = [line for line in f.read().splitlines() if line.strip()]
            check(words, "libpulse says nothing here; the case shows nothing")
            shown = screen_run.result()
            check("THE END" in shown, "the ending was not shown")
            leaked = [w for w in words if w in shown]
            check(not leaked, f"on the screen: {leaked!r}")
        except Failure as failure:
            raise Failure(f"{what}: {failure}") from None


def case_no_device_when_off(kestrim, work, _sanitized):
    """In an ssh session, with KESTRIM_SOUND=off, or with a configuration that ALSA would read
    for ever (ALSA_CONFIG_PATH=/dev/zero), no sound device is opened: no device thread, not
    even the sound library loaded, no client of the sound server, no folder of the sound
    library; KESTRIM_SOUND=on plays the tune over ssh all the same."""
    need_pulseaudio()
    ssh = {"SSH_CONNECTION": "192.0.2.7 50122 192.0.2.1 22", "SSH_TTY": "/dev/pts/9"}
    runs = [("over ssh", ssh, False), ("KESTRIM_SOUND=off", {"KESTRIM_SOUND": "off"}, False),
            ("ALSA_CONFIG_PATH=/dev/zero",
             {"KESTRIM_SOUND": "on", "ALSA_CONFIG_PATH": "/dev/zero"}, False),
            ("KESTRIM_SOUND=on over ssh", dict(ssh, KESTRIM_SOUND="on"), True)]

    def run(what, extra, device):
        sub = tempfile.mkdtemp(dir=work)
        server = PulseServer(sub)
        # The sound library finds its runtime folder through HOME alone here.
        env = program_env(sub, server.alsa_config(sub), XDG_RUNTIME_DIR=None, **extra)
        before = server.clients()
        program = Program(kestrim, env)
        try:
            # At the tune a device would be open: its first note waits for the opening.
            play_to_the_tune(program)
            check(("kestrim-sound" in program.threads()) == device,
                  f"the threads are {program.threads()}")
            check((server.clients() > before) == device,
                  f"the sound server has {'no' if device else 'a'} new client")
            check(("libasound.so" in program.maps()) == device,
                  f"the sound library is {'not ' if device else ''}loaded")
            check(("libasound_module_pcm_pulse" in program.maps()) == device,
                  f"ALSA's pulse plugin is {'not ' if device else ''}loaded")
            check(program.exit_code() == 0, f"exit code {program.process.returncode}")
            made = [os.path.join(env["HOME"], ".config", "pulse")] + [
                os.path.join(env["TMPDIR"], d) for d in os.listdir(env["TMPDIR"])
                if d.startswith("pulse-")]
            made = [m for m in made if os.path.exists(m)]
            check(bool(made) == device, f"the sound library's folders: {made}")
        except Failure as failure:
            raise Failure(f"{what}: {failure}") from None
        finally:
            program.close()
            server.close()

    # Each run waits out its tune: they run side by side.
    for done in [pool_run(run, *r) for r in runs]:
        done.result()


CASES = {
    "frozen-server": case_frozen_server,
    "break-mid-note": case_break_mid_note,
    "scripted-tune": case_scripted_tune,
    "library-words": case_library_words,
    "no-device-when-off": case_no_device_when_off,
}


# The cases with timing bounds (a termination ends the program within 100 ms, each note of the
# tune lasts its length): each runs alone, so that a loaded two-core machine cannot starve the
# sound server of the time it needs.
RUN_ALONE = {"frozen-server", "break-mid-note", "scripted-tune"}


def main():
    if sys.argv[1:] == ["--list"]:
        return harness.list_cases(CASES, RUN_ALONE)
    args = [a for a in sys.argv[1:] if a != "--sanitized"]
    sanitized = "--sanitized" in sys.argv
    return harness.run_chosen(args, CASES, "kestrim-sound-e2e-",
                              lambda kestrim, name, work: CASES[name](kestrim, work, sanitized),
                              " [--sanitized]")


if __name__ == "__main__":
    sys.exit(main())
