#!/usr/bin/env python3
"""The program served by a real OpenSSH server on 127.0.0.1, set up as the hosting guide says.

Usage: ssh_e2e.py PATH_TO_KESTRIM CASE
       ssh_e2e.py --list    (a case a line, "alone" after the ones that must run alone)

Each case starts its own server (local_sshd.py: its own host key, key authentication, the
settings of the sshd snippet that the Debian package ships) on a free port and stops it at the
end. Players are ssh clients on a terminal of their own: a tmux pane where the picture must be
looked at, else a pseudo-terminal read from here. Exits 77 (skipped) with the reason when the
server cannot run here, or when the case needs a feature of the program still to come.
"""

import collections
import fcntl
import json
import os
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import threading
import time
import tty

# Python looks for modules beside the script it runs, and no further: the harness and the tmux
# pane of ../e2e, and local_sshd.py here when the ssh benchmark imports this file, are found
# from where this file stands.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402
from harness import Failure, check, wait_until  # noqa: E402
from kestrim_e2e import BRIGHT_RED, Pane  # noqa: E402
from local_sshd import (LIMIT, SSHD, LocalSshd, ThrottledLink, Unavailable,  # noqa: E402
                        command_name, descendants, written)

INTRO = "   "  # three keys close the introductory windows
ENDINGS = harness.ENDINGS
ROOMMATE = "aba"
CONCURRENT = 50
PLAIN_STORY = "Welcome to Trellan\nYou get to choose your day at KESTRIM."
HANG_UP_LIMIT = 0.100  # seconds from a client's end to the program's
ESCAPES = re.compile(rb"\x1b(?:\[[0-?]*[ -/]*[@-~]|\][^\x07\x1b]*(?:\x07|\x1b\\)"
                     rb"|[()][0-9A-Za-z]|.)")


class PtyClient:
    """An ssh client on a pseudo-terminal of 80x25, its output gathered as it comes."""

    def __init__(self, command, **env_extra):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = harness.with_utf8_locale(dict(os.environ, TERM="xterm-256color", **env_extra))
        self.process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave,
                                        env=env, start_new_session=True)
        os.close(slave)
        self.started = time.monotonic()
        self.lock = threading.Lock()
        self.data = bytearray()
        self.first_output = None
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                if self.first_output is None:
                    self.first_output = time.monotonic()
                self.data += chunk

    def write(self, data):
        os.write(self.master, data)

    def written(self):
        """What the client has shown, as it came."""
        with self.lock:
            return bytes(self.data)

    def text(self):
        """What the client has shown, without the terminal's control sequences."""
        with self.lock:
            return ESCAPES.sub(b"", bytes(self.data)).decode("utf-8", "replace")

    def wait_for_text(self, text, limit=LIMIT):
        return wait_until(repr(text), lambda: text in self.text(), limit)

    def wait(self, limit=LIMIT):
        try:
            return self.process.wait(limit)
        except subprocess.TimeoutExpired as expired:
            raise Failure(f"the ssh client still runs after {limit} s") from expired

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join(LIMIT)
        os.close(self.master)


def ssh_pane(server, work, name="player", options=()):
    """A tmux pane (80x25) running the ssh client in a terminal that shows 24-bit colour; its
    exit code lands in the file NAME.rc."""
    wrapper = os.path.join(work, f"{name}.sh")
    command = " ".join(f"'{arg}'" for arg in server.ssh(options=options))
    with open(wrapper, "w", encoding="utf-8") as f:
        f.write(f"cd {work}\nexport COLORTERM=truecolor\necho $$ > {name}.pid\n{command}\n"
                f"echo $? > {name}.rc.part && mv {name}.rc.part {name}.rc\nexec sleep 600\n")
    return f"sh {wrapper}"


def rc_file(pane, name):
    return int(wait_until(f"the exit code of {name}", lambda: pane.file(f"{name}.rc")).strip())


def check_ending(rows, header, name=""):
    check(header in rows[0], f"{name} not the ending's window: {rows[0]!r}")
    check(rows[0].startswith("┌") and rows[0].rstrip().endswith("┐"),
          f"{name} no frame: {rows[0]!r}")
    check(not any("Program terminated" in r for r in rows), f"{name} the story failed")


SESSION_LINE = re.compile(r"^exit (\d+) after (\d+) s(, hung up)?, from 127\.0\.0\.1 \d+ \d+$")


def check_logged(server, status, at_least=0, hung_up=False):
    """The forced command's line in the system log for the one session of the case: its exit
    status, at least `at_least` seconds, and whether its terminal hung up."""
    lines = server.system_log.wait_for(1)
    check(len(lines) == 1, f"logged {lines}, not one line")
    m = SESSION_LINE.match(lines[0])
    check(m is not None, f"logged {lines[0]!r}")
    check(int(m.group(1)) == status, f"logged exit status {m.group(1)}, not {status}")
    check(int(m.group(2)) >= at_least, f"logged {m.group(2)} s, less than {at_least} s")
    check(bool(m.group(3)) == hung_up, f"logged {'a' if m.group(3) else 'no'} hang-up")


def play_in_window(pane, target, name, answers, header):
    """Drives one window through a path to its ending; raises Failure when it goes wrong."""
    def screen():
        return pane.tmux("capture-pane", "-p", "-t", target)

    def wait_text(text):
        wait_until(f"{name}: {text!r}", lambda: text in screen())

    wait_text("(Press any key)")
    pane.tmux("send-keys", "-t", target, "-l", INTRO + answers)
    if answers == ROOMMATE:
        wait_text("Whose your roommate?")
        pane.tmux("send-keys", "-t", target, "-l", name)
        pane.tmux("send-keys", "-t", target, "Enter")
        wait_text(f"you, {name} and others")
    wait_text("THE END")
    if answers == ROOMMATE:
        pane.tmux("send-keys", "-t", target, "-l", "k")  # its closing key
    check(rc_file(pane, name) == 0, f"{name}: exit code is not 0")
    check_ending(screen().split("\n"), header, name + ":")


# --- cases ----------------------------------------------------------------------------------


def case_path(kestrim, work):
    """A whole path over ssh -tt in a real terminal: the OOPS window, the ending's picture in
    the exact colours that the client's COLORTERM asks for (the server accepts it), the exit
    code, and nothing left running on the server."""
    with LocalSshd(kestrim, work) as server:
        pane = Pane(None, work, command=ssh_pane(server, work, options=["SendEnv=COLORTERM"]))
        try:
            shown = pane.wait_for_text("(Press any key)")
            check(shown.split("\n")[0].startswith("┌"), "the picture is not at the top:\n" + shown)
            pane.type(INTRO)
            pane.wait_for_text("press snooze")
            pane.type("x")
            pane.wait_for_text("You need to type an a or b!")
            pane.type("q")
            wait_until("the scene again",
                       lambda: "OOPS" not in (s := pane.screen()) and "press snooze" in s)
            pane.type("bab")
            pane.wait_for_text("THE END")
            check(rc_file(pane, "player") == 0, "exit code is not 0")
            rows = pane.rows()
            check_ending(rows, "Called to Serve")
            end_row = next(i for i, r in enumerate(rows) if "THE END" in r)
            colour = pane.cells()[end_row][25][1]
            check(colour == BRIGHT_RED, f"THE END is in {colour}, not bright red")
            check(server.wait_no_sessions(), f"left running: {server.sessions()}")
            check_logged(server, 0)
        finally:
            pane.close()


def case_plain_path(kestrim, work):
    """A whole path over ssh -T, without a terminal: the story as plain lines, the keys a line
    a wait as the player's terminal sends them on Enter (a word refused at a question, an
    empty line to close the notice), to the ending, exit code 0 and no escape byte. Then a
    player on a terminal who asks for plain lines (the snippet accepts KESTRIM_PLAIN): the
    same keys as for the picture, and no escape byte either."""
    answers, header = ENDINGS[5]
    keys = b"x\ny\nz\n" + b"oops\n\n" + b"".join(bytes([a]) + b"\n" for a in answers.encode())
    with LocalSshd(kestrim, work) as server:
        result = subprocess.run(server.ssh(tty=False), input=keys, capture_output=True,
                                timeout=LIMIT, check=False)
        told = result.stdout.decode("utf-8", "replace")
        check(result.returncode == 0, f"exit code {result.returncode}: {result.stderr!r}")
        check(b"\x1b" not in result.stdout, f"an escape byte in the lines:\n{told[:500]}")
        check(PLAIN_STORY in told, "not the story as plain lines:\n" + told[:500])
        check("\n\nOOPS!!!!!\nYou need to type an a or b!\n\n" in told, "no notice:\n" + told)
        check(f"\n\n{header}\n" in told and told.rstrip().endswith("THE END"),
              f"not the ending {header!r}:\n{told[-500:]}")

        client = PtyClient(server.ssh(options=["SendEnv=KESTRIM_PLAIN"]), KESTRIM_PLAIN="1")
        try:
            client.wait_for_text("(Press any key)")
            client.write((INTRO + answers).encode())
            client.wait_for_text("THE END")
            check(client.wait() == 0, "on a terminal: exit code is not 0")
            shown = client.written()
            check(b"\x1b" not in shown, f"on a terminal: an escape byte in {shown[:300]!r}")
            check(f"\r\n\r\n{header}\r\n".encode() in shown, f"on a terminal: no {header!r}")
        finally:
            client.close()
        check(server.wait_no_sessions(), f"left running: {server.sessions()}")


def case_concurrent(kestrim, work):
    """Fifty players at once, each on a path of its own: every one reaches its own ending."""
    with LocalSshd(kestrim, work) as server:
        pane = Pane(None, work, command="exec sleep 600")
        try:
            players = []
            for i in range(CONCURRENT):
                name = f"p{i}"
                pane.tmux("new-window", "-d", "-t", "e2e", "-n", name,
                          ssh_pane(server, work, name))
                players.append((f"e2e:{name}", name) + ENDINGS[i % len(ENDINGS)])
            failures = []

            def play(target, name, answers, header):
                try:
                    play_in_window(pane, target, name, answers, header)
                except Failure as failure:
                    failures.append(str(failure))

            threads = [threading.Thread(target=play, args=p) for p in players]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            check(not failures, f"{len(failures)} of {CONCURRENT} failed:\n" + "\n".join(failures))
            check(server.wait_no_sessions(), f"left running: {server.sessions()}")
        finally:
            pane.close()


Attempt = collections.namedtuple("Attempt", "args keys tty gets")


def run_attempt(server, args, keys, tty):
    """One client that tries its luck; gives its exit code and what it showed."""
    if not tty:
        result = subprocess.run(server.ssh(*args, tty=False), input=keys, capture_output=True,
                                timeout=LIMIT, check=False)
        return result.returncode, (result.stdout + result.stderr).decode("utf-8", "replace")
    client = PtyClient(server.ssh(*args))
    try:
        for step in keys:
            if isinstance(step, str):
                client.wait_for_text(step)
            else:
                client.write(step)
        return client.wait(), client.text()
    finally:
        client.close()


def case_no_command_runs(kestrim, work):
    """Whatever a client asks to run, and whatever a player types or pastes, the server runs
    the account's shell, timeout and the program, and nothing else: a trace of every exec
    below the listener shows it, and the files the attempts would make are not there."""
    marker = os.path.join(work, "ran")
    touch = f"touch {marker}"
    paste = f"\x1b[200~Bob; {touch}; id $({touch}) `{touch}`\n\x1b[201~".encode()
    # The client's arguments; the keys it sends, or steps (text to wait for, bytes to send)
    # on a terminal; what it gets: "story" (the picture, on a terminal), "plain" (the story as
    # plain lines, without one) or "refused".
    attempts = [
        ("a command", Attempt([f"{touch}; id"], b"", False, "plain")),
        ("command substitution", Attempt([f"$({touch})"], b"", False, "plain")),
        ("a command on a pty", Attempt([touch], ["(Press any key)", b"\x1a"], True, "story")),
        ("a subsystem", Attempt(["-s", "sftp"], b"", False, "plain")),
        ("a stdio forwarding", Attempt(["-W", "127.0.0.1:{port}"], b"", False, "refused")),
        # The pasted line is the name as it is typed (Esc then ends the story: no tune to wait).
        ("a paste at the name", Attempt([], ["(Press any key)", (INTRO + ROOMMATE).encode(),
                                             "Whose your roommate?", paste, f"Bob; {touch}",
                                             b"\x1b", "Program terminated with fail"],
                                        True, "story")),
        ("typed at a question", Attempt([], ["(Press any key)", INTRO.encode(), "press snooze",
                                             f";id\r$({touch})\r`{touch}`\r".encode(),
                                             b"\x1a"], True, "story")),
    ]
    with LocalSshd(kestrim, work, trace=True) as server:
        for what, attempt in attempts:
            args = [a.replace("{port}", str(server.port)) for a in attempt.args]
            code, shown = run_attempt(server, args, attempt.keys, attempt.tty)
            if attempt.gets == "refused":
                check(code != 0, f"{what}: let through")
                continue
            check(code == 0, f"{what}: exit code {code}:\n{shown[-500:]}")
            if attempt.gets == "plain":
                check(PLAIN_STORY in shown and "\x1b" not in shown,
                      f"{what}: not the story as plain lines:\n{shown[:500]}")
        check(server.wait_no_sessions(), f"left running: {server.sessions()}")
        trace = server.trace()
    check(not os.path.exists(marker), f"something ran the players' command: {marker} exists")
    ran = [(pid, argv) for pid, _, argv in trace.all_execs() if any(marker in a for a in argv)]
    check(not ran, f"execs with the players' command: {ran}")
    roots = trace.session_roots(server.account.shell, server.forced_command)
    sessions = sum(a.gets != "refused" for _, a in attempts)
    check(len(roots) == sessions, f"{len(roots)} sessions started the program, not {sessions}")
    wanted = sorted([server.account.shell, "/usr/bin/timeout", server.program, "/usr/bin/logger"])
    for root in roots:
        execs = sorted(path for _, path in trace.execs_below(root))
        check(execs == wanted, f"a session ran {execs}, not {wanted}")


def case_any_key(kestrim, work):
    """The snippet's lines for an open server: a key the account has never seen gets in, to
    the story, and a client without any key does not."""
    stranger = os.path.join(work, "stranger_key")
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", stranger], check=True,
                   timeout=LIMIT)
    with LocalSshd(kestrim, work, any_key=True) as server:
        result = subprocess.run(server.ssh(key=stranger, tty=False), input=b"ab",
                                capture_output=True, timeout=LIMIT, check=False)
        check(result.returncode == 0, f"a stranger's key: exit code {result.returncode}: "
              f"{result.stderr.decode(errors='replace')}")
        check(b"Program terminated with fail" in result.stdout, "a stranger's key: no story")
        keyless = server.ssh(tty=False, options=["PubkeyAuthentication=no"])
        result = subprocess.run(keyless, input=b"", capture_output=True, timeout=LIMIT,
                                check=False)
        check(result.returncode == 255, f"without a key: exit code {result.returncode}")


def case_session_cap(kestrim, work):
    """The hard cap of the snippet (timeout --foreground): a player who keeps typing is still
    ended when the session's time is up, with the program in the terminal's foreground until
    then (it reads its keys), exit code 124, and nothing left running."""
    cap = 3
    with LocalSshd(kestrim, work, hard_cap=cap) as server:
        client = PtyClient(server.ssh())
        try:
            client.wait_for_text("(Press any key)")
            start = client.first_output
            client.write(b" ")
            client.wait_for_text("Disclaimer")  # keys reach the program
            while client.process.poll() is None and time.monotonic() - start < cap + LIMIT:
                client.write(b"x")  # an OOPS, then the scene again: never idle
                time.sleep(0.25)
            code = client.wait()
            took = time.monotonic() - client.started
            check(code == 124, f"exit code {code}, not 124")
            check(took >= cap, f"ended after {took:.1f} s, before the cap of {cap} s")
            check(server.wait_no_sessions(), f"left running: {server.sessions()}")
            check_logged(server, 124, at_least=cap)
        finally:
            client.close()


def case_idle_limit(kestrim, work):
    """The snippet's idle limit: a player who stops typing is ended after that long without a
    key, silently, with exit code 124; a key starts the count again."""
    limit = 2
    with LocalSshd(kestrim, work, idle_limit=limit) as server:
        client = PtyClient(server.ssh())
        try:
            client.wait_for_text("(Press any key)")
            time.sleep(limit / 2)
            client.write(b" ")
            last_key = time.monotonic()
            client.wait_for_text("Disclaimer")
            code = client.wait(limit + LIMIT)
            idle = time.monotonic() - last_key
            check(code == 124, f"exit code {code}, not 124")
            check(idle >= limit, f"ended {idle:.1f} s after the last key, before {limit} s")
            check("Program terminated" not in client.text(), "the end was not silent")
            check(server.wait_no_sessions(), f"left running: {server.sessions()}")
            check_logged(server, 124, at_least=limit)
        finally:
            client.close()


UNUSED = 2  # seconds: the unused-connection timeout of the case
UNUSED_SLACK = 5.0  # past it, for a loaded machine


def effective_settings(server, user):
    """sshd -T for a login of `user` from the client's address: the settings it gets."""
    result = subprocess.run([SSHD, "-T", "-f", os.path.join(server.work, "sshd_config"), "-C",
                             f"user={user},host=localhost,addr=127.0.0.1"],
                            capture_output=True, text=True, timeout=LIMIT, check=False)
    check(result.returncode == 0, f"sshd -T: {result.stderr.strip()}")
    return dict(line.split(" ", 1) for line in result.stdout.splitlines() if " " in line)


def case_unused_connection(kestrim, work):
    """A login that opens no session (ssh -N) runs no program, so neither time limit reaches
    it: the account's unused-connection timeout closes it, for this account alone, and a
    session that lasts longer than the timeout is left alone."""
    with LocalSshd(kestrim, work, unused=UNUSED) as server:
        settings = effective_settings(server, server.account.name)
        check(settings.get("unusedconnectiontimeout") == str(UNUSED),
              f"sshd -T: unusedconnectiontimeout {settings.get('unusedconnectiontimeout')}")
        other = effective_settings(server, "root").get("unusedconnectiontimeout")
        check(other == "none", f"sshd -T for another account: unusedconnectiontimeout {other}")
        started = time.monotonic()
        holder = subprocess.run(server.ssh("-N", tty=False), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=UNUSED + LIMIT, check=False)
        took = time.monotonic() - started
        print(f"ssh -N was closed after {took:.1f} s (timeout {UNUSED} s)")
        check(holder.returncode == 255, f"ssh -N: exit code {holder.returncode}")
        check(took <= UNUSED + UNUSED_SLACK, f"ssh -N was closed after {took:.1f} s")
        client = PtyClient(server.ssh())
        try:
            client.wait_for_text("(Press any key)")
            time.sleep(UNUSED + 1)
            client.write((INTRO + "aab").encode())
            client.wait_for_text("THE END")
            check(client.wait() == 0, "a session longer than the timeout: exit code is not 0")
        finally:
            client.close()
        check(server.wait_no_sessions(), f"left running: {server.sessions()}")


SOUND_THREAD = "kestrim-sound"  # the program's thread while it has, or tries, a sound device
SOUND_PATHS = re.compile(r'"(/usr/share/alsa/|/etc/alsa/|/etc/asound|/dev/snd/|[^"]*\.asoundrc'
                         r'|[^"]*/pulse/|[^"]*/pipewire-)')


def thread_names(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm", encoding="utf-8") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names


def case_no_sound_device(kestrim, work):
    """Under ssh the tune is silent and no sound device is opened: the program has no sound
    thread during the tune, reads no ALSA configuration, makes no PulseAudio folder and
    reaches no sound server."""
    with LocalSshd(kestrim, work, trace=True) as server:
        pulse_before = {p for p in os.listdir("/tmp") if p.startswith("pulse-")}
        client = PtyClient(server.ssh())
        try:
            client.wait_for_text("(Press any key)")
            client.write((INTRO + "aab").encode())
            client.wait_for_text("THE END")
            threads = [name for pid in server.programs() for name in thread_names(pid)]
            check(SOUND_THREAD not in threads, f"a sound thread in the tune: {threads}")
            check(client.wait() == 0, "exit code is not 0")
        finally:
            client.close()
        check(server.wait_no_sessions(), f"left running: {server.sessions()}")
        trace = server.trace()
        home = server.account.home
        check(not os.path.exists(os.path.join(home, ".config", "pulse")),
              f"{home}/.config/pulse was made")
        made = {p for p in os.listdir("/tmp") if p.startswith("pulse-")} - pulse_before
        check(not made, f"made in /tmp: {sorted(made)}")
    roots = trace.session_roots(server.account.shell, server.forced_command)
    check(len(roots) == 1, f"{len(roots)} sessions")
    touched = [call for call in trace.paths_below(roots[0]) if SOUND_PATHS.search(call[1])]
    check(not touched, "the program reached for a sound device:\n" +
          "\n".join(f"{name}({args})" for name, args in touched[:10]))


def wait_gone(pidfd, limit):
    """Waits for the process of a pidfd (one that is not our child) to end."""
    readable, _, _ = select.select([pidfd], [], [], limit)
    return bool(readable)


def case_hang_up_mid_tune(kestrim, work):
    """A client that goes away in the middle of the tune (killed, as a dropped connection or a
    closed window would): the program is gone within 100 ms."""
    with LocalSshd(kestrim, work) as server:
        client = PtyClient(server.ssh())
        try:
            client.wait_for_text("(Press any key)")
            client.write((INTRO + "bbb").encode())
            client.wait_for_text("THE END")
            programs = server.programs()
            check(len(programs) == 1, f"programs running: {programs}")
            pidfd = os.pidfd_open(programs[0])
            try:
                time.sleep(0.3)  # into the tune's second note
                killed = time.monotonic()
                client.process.kill()
                gone = wait_gone(pidfd, LIMIT)
                took = time.monotonic() - killed
            finally:
                os.close(pidfd)
            check(gone, f"the program still runs {LIMIT} s after its client went")
            print(f"the program ended {took * 1000:.1f} ms after its client")
            check(took <= HANG_UP_LIMIT, f"the program ended {took * 1000:.0f} ms after its "
                  f"client, not within {HANG_UP_LIMIT * 1000:.0f} ms")
            check(server.wait_no_sessions(), f"left running: {server.sessions()}")
            check_logged(server, 0, hung_up=True)
        finally:
            client.close()


def case_ctrl_z_at_connect(kestrim, work):
    """Under sshd no one could continue a stopped program, so nothing of a session may ever
    stop: not with Ctrl-Z typed over and over while the session starts (some come while the
    terminal is still in the shell's modes, and are signals), nor with a SIGTSTP sent to the
    program at its first window. Each session still takes its keys and ends."""
    sessions = 8
    with LocalSshd(kestrim, work) as server:
        stopped = []
        watching = threading.Event()

        def watch():
            while not watching.is_set():
                stopped.extend((pid, s) for pid, s in server.sessions().items() if s in "tT")
                time.sleep(0.005)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        try:
            for i in range(sessions):
                client = PtyClient(server.ssh())
                try:
                    while client.first_output is None and not stopped:
                        if time.monotonic() - client.started > LIMIT:
                            raise Failure(f"session {i}: no picture after {LIMIT} s")
                        client.write(b"\x1a")
                        time.sleep(0.0005)
                    check(not stopped, f"session {i}: stopped at connect: {stopped}")
                    # A Ctrl-Z that came once the terminal was raw was a key: the story ended.
                    # Else it waits at its first window.
                    try:
                        client.wait_for_text("Program terminated with fail", 0.5)
                    except Failure:
                        client.wait_for_text("(Press any key)")
                        for pid in server.programs():
                            os.kill(pid, signal.SIGTSTP)
                        time.sleep(0.1)
                        check(not stopped, f"session {i}: stopped by SIGTSTP: {stopped}")
                        client.write(b"\x1a")
                        client.wait_for_text("Program terminated with fail")
                    check(client.wait() == 0, f"session {i}: exit code is not 0")
                finally:
                    client.close()
            check(server.wait_no_sessions(), f"left running: {server.sessions()}")
        finally:
            watching.set()
            watcher.join()


# The slow link: what the server sends reaches the client at 9600 baud, and keys are typed at
# 30 a second, 300 of them (a refused key and the key that closes the OOPS window, over and
# over).
SLOW_RATE = 960
SLOW_KEYS = b"xq" * 150
SLOW_KEY_GAP = 1 / 30
SLOW_IDLE = 2.0  # seconds without output: the picture is complete
SLOW_LAG_LIMIT = 20.0  # from the last key to the last byte; loose, for a loaded machine
SLOW_RESULT_LIMIT = 240.0
REQUEST = b"\x1b[5n"
# The terminal takes its time to answer, as one that draws slowly would: were the program to
# end without waiting for its last answer, the client would be gone before it came, and the
# answer left for the player's shell.
ANSWER_DELAY = 0.5
ECHOED_ANSWER = b"^[[0n"


class SlowRelay:
    """In a tmux pane: the ssh client on a pseudo-terminal of its own, its output copied to the
    pane at once and the pane's input (tmux's answers: no key is typed there) to the client.
    It counts what reaches the client and follows how much the program has written, which it
    reads from the kernel: the difference is what the link holds."""

    def __init__(self, config):
        self.config = config
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.process = subprocess.Popen(config["ssh"], stdin=slave, stdout=slave, stderr=slave,
                                        start_new_session=True)
        os.close(slave)
        self.lock = threading.Lock()
        self.received = bytearray()
        self.last_byte = time.monotonic()
        self.ended = None  # when the client's output ended
        self.answers_after_end = b""
        threading.Thread(target=self._copy_out, daemon=True).start()
        threading.Thread(target=self._copy_in, daemon=True).start()

    def _copy_out(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                data = b""
            with self.lock:
                if not data:
                    self.ended = time.monotonic()
                    return
                self.received += data
                self.last_byte = time.monotonic()
            os.write(1, data)

    def _copy_in(self):
        while True:
            data = os.read(0, 256)
            time.sleep(ANSWER_DELAY)
            with self.lock:
                if self.ended is not None:
                    self.answers_after_end += data  # what the player's own shell would read
                    continue
            try:
                os.write(self.master, data)
            except OSError:
                pass

    def total(self):
        with self.lock:
            return len(self.received)

    def wait_idle(self, limit=SLOW_RESULT_LIMIT, since=0):
        """Waits until more than `since` bytes have come and the output rests; False past the
        limit."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            with self.lock:
                if len(self.received) > since and time.monotonic() - self.last_byte >= SLOW_IDLE:
                    return True
            time.sleep(0.05)
        return False

    def type(self, keys):
        """Types the keys and waits for the picture they bring to rest."""
        since = self.total()
        os.write(self.master, keys)
        self.wait_idle(since=since)

    def program(self):
        """The pid of the program behind this client's session."""
        def find():
            found = [pid for pid in descendants(self.config["listener"])
                     if command_name(pid) == "kestrim"]
            return found[0] if len(found) == 1 else None
        return wait_until("the program", find)

    def type_burst(self, pid):
        """Types the keys while following the backlog (read after the program's count, so that
        it is never more than the truth); gives the largest backlog seen and when the last key
        went."""
        most = 0
        start = time.monotonic()
        for i, key in enumerate(SLOW_KEYS):
            os.write(self.master, bytes([key]))
            while time.monotonic() < start + (i + 1) * SLOW_KEY_GAP:
                most = max(most, written(pid) - self.total())
                time.sleep(0.005)
        return most, time.monotonic()


def frame_sizes(received):
    """The sizes of the frames among the bytes, each with the status request that ends it."""
    return [len(part) + len(REQUEST) for part in received.split(REQUEST)[:-1]]


def run_slow_relay(config_path):
    """The relay's part of case_slow_link: it plays, measures and notes what it found."""
    with open(config_path, encoding="utf-8") as f:
        config = json.load(f)
    work = config["work"]
    tty.setraw(0)
    relay = SlowRelay(config)
    result = {}
    try:
        relay.wait_idle()  # the first window, behind the login
        pid = relay.program()
        for key in INTRO.encode():
            relay.type(bytes([key]))
        start = relay.total()
        result["backlog"], last_key = relay.type_burst(pid)
        result["rested"] = relay.wait_idle(SLOW_LAG_LIMIT * 3)
        with relay.lock:
            result["lag"] = relay.last_byte - last_key
            result["frames"] = frame_sizes(bytes(relay.received[start:]))
        result["written"] = written(pid)
        note(work, "burst", result)
        wait_until("the go-ahead", lambda: os.path.exists(os.path.join(work, "go")),
                   SLOW_RESULT_LIMIT)
        # The roommate's ending: answers come in during its tune, when no key is awaited, and
        # its closing key clears the screen, a last frame just before the end.
        relay.type(ROOMMATE.encode())
        relay.type(b"Bob\r")
        os.write(relay.master, b"k")
        result["rc"] = relay.process.wait(SLOW_RESULT_LIMIT)
        time.sleep(1.0)  # for an answer that comes after the end
        with relay.lock:
            result["answers_after_end"] = relay.answers_after_end.decode("latin-1")
            # An answer that reached the server's terminal after the program had put it back
            # in its cooked modes, echoed there (and read by a shell, where one follows).
            result["echoed"] = relay.received.count(ECHOED_ANSWER)
    finally:
        if relay.process.poll() is None:
            relay.process.kill()
        note(work, "result", result)


def note(work, name, value):
    with open(os.path.join(work, name + ".part"), "w", encoding="utf-8") as f:
        json.dump(value, f)
    os.rename(os.path.join(work, name + ".part"), os.path.join(work, name))


def case_slow_link(kestrim, work):
    """Behind a link that passes 960 bytes a second from the server, with keys typed at 30 a
    second: the link never holds more than one frame that the terminal has not drawn (the
    program writes the next once the terminal has answered for the last), the newest picture
    arrives soon after the last key, and no answer of the terminal's is left over for the
    player's shell after the session, though the last frame comes right before its end."""
    with LocalSshd(kestrim, work) as server:
        link = ThrottledLink(server.port, SLOW_RATE)
        config = {"ssh": server.ssh(port=link.port), "listener": server.listener, "work": work}
        with open(os.path.join(work, "relay.json"), "w", encoding="utf-8") as f:
            json.dump(config, f)
        # The pane outlives the relay, so that its last picture can be looked at.
        relay = (f"{sys.executable} {os.path.abspath(__file__)} --relay {work}/relay.json "
                 f"2>{work}/relay.log; exec sleep 600")
        pane = Pane(None, work, command=relay)
        def noted(name):
            text = wait_until(name, lambda: pane.file(name) or pane.file("result"),
                              SLOW_RESULT_LIMIT)
            if pane.file(name) is None:  # the relay ended early
                raise Failure(f"the relay stopped:\n{pane.file('relay.log')}")
            return json.loads(text)

        try:
            burst = noted("burst")
            largest = max(burst["frames"], default=0)
            print(f"most held by the link {burst['backlog']} B (largest frame {largest} B with "
                  f"its request; {len(burst['frames'])} frames for {len(SLOW_KEYS)} keys, "
                  f"{burst['written']} B written in all); the last byte "
                  f"{burst['lag']:+.2f} s from the last key")
            check(burst["rested"], "the output never came to rest")
            check(burst["lag"] < SLOW_LAG_LIMIT, f"the picture lagged {burst['lag']:.1f} s")
            check(burst["backlog"] <= largest,
                  f"the link held {burst['backlog']} B, more than one frame ({largest} B)")
            screen = pane.screen()
            check("press snooze" in screen and "OOPS" not in screen,
                  "not the newest picture:\n" + screen)
            with open(os.path.join(work, "go"), "w", encoding="utf-8"):
                pass
            result = noted("result")
            check(result.get("rc") == 0, f"the client's exit code {result.get('rc')}")
            check(not result["answers_after_end"],
                  f"left for the player's shell: {result['answers_after_end']!r}")
            check(result["echoed"] == 0, "an answer came after the program's end, and was "
                  "echoed by the server's terminal")
            check(server.wait_no_sessions(), f"left running: {server.sessions()}")
        finally:
            pane.close()
            link.close()


CASES = {
    "path": case_path,
    "plain-path": case_plain_path,
    "concurrent": case_concurrent,
    "no-command-runs": case_no_command_runs,
    "any-key": case_any_key,
    "session-cap": case_session_cap,
    "idle-limit": case_idle_limit,
    "no-sound-device": case_no_sound_device,
    "hang-up-mid-tune": case_hang_up_mid_tune,
    "ctrl-z-at-connect": case_ctrl_z_at_connect,
    "slow-link": case_slow_link,
    "unused-connection": case_unused_connection,
}


# Its bound is 100 ms from the client's end to the program's: it runs alone.
RUN_ALONE = {"hang-up-mid-tune"}
# Many connections, a trace of every exec, or a login at 960 bytes a second: ten seconds and more.
LONG = {"ctrl-z-at-connect", "no-command-runs", "slow-link", "unused-connection"}


def main():
    if sys.argv[1:] == ["--list"]:
        return harness.list_cases(CASES, RUN_ALONE, LONG)
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--relay":
        run_slow_relay(args[1])
        return 0
    # Stopped from outside (a test runner's time limit), the server and its account still go.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    return harness.run_chosen(args, CASES, "kestrim-ssh-", skip=Unavailable, skip_mark=": ")


if __name__ == "__main__":
    sys.exit(main())
