#!/usr/bin/env python3
"""The hosting guide's HAProxy example, in front of real OpenSSH servers on 127.0.0.1.

Usage: balancer_e2e.py PATH_TO_KESTRIM CASE
       balancer_e2e.py --list    (a case a line, "long" after the ones that take many seconds)

The balancer's sections are the guide's own, read from docs/hosting.md, with only the address
it listens on and the hosts it hands players to put in. The hosts are servers of local_sshd.py,
set up as the guide says for several: the same account, keys and host key. Exits 77 (skipped)
with the reason when HAProxy or the servers cannot run here.
"""

import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402
from harness import Failure, check, wait_until  # noqa: E402
from local_sshd import LIMIT, LocalSshd, Unavailable, free_port  # noqa: E402
from ssh_e2e import PtyClient  # noqa: E402

GUIDE = os.path.join(HERE, "..", "..", "docs", "hosting.md")
HAPROXY = "/usr/sbin/haproxy"
BLOCK = re.compile(r"^```haproxy\n(.*?)^```$", re.M | re.S)
BIND = re.compile(r"^(\s*bind ):22$", re.M)
SERVERS = re.compile(r"^(\s*)server game1 .*\n(?:\s*server game\d+ .*\n)*", re.M)
AT_ONCE = re.compile(r"sc_conn_cur\(0\) gt (\d+)")
IN_TEN_SECONDS = re.compile(r"sc_conn_rate\(0\) gt (\d+)")
# What the balancer's sections follow: a global section (its log lines to standard output).
GLOBAL = "global\n    log stdout format raw local0\n\n"
# As Debian's /etc/haproxy/haproxy.cfg has them before: HTTP defaults, which the guide's
# sections must not take.
HTTP_DEFAULTS = "defaults\n    log global\n    mode http\n    option httplog\n\n"

FAILOVER_SECONDS = 10
LOGIN_GAP = 0.25  # a new player every quarter second: 40 in the ten seconds


def guide_sections():
    with open(GUIDE, encoding="utf-8") as f:
        found = BLOCK.findall(f.read())
    if len(found) != 1:
        raise RuntimeError(f"the guide has {len(found)} HAProxy examples, not 1")
    return found[0]


def guide_limit(pattern):
    found = pattern.findall(guide_sections())
    if len(found) != 1:
        raise RuntimeError(f"the guide's example has {len(found)} limits like {pattern.pattern!r}")
    return int(found[0])


def configured(port, servers):
    """The guide's sections listening on 127.0.0.1:port, in front of the servers."""
    text, binds = BIND.subn(rf"\g<1>127.0.0.1:{port}", guide_sections())
    lines = "".join(rf"\g<1>server host{i} 127.0.0.1:{s.port} check\n"
                    for i, s in enumerate(servers))
    text, lists = SERVERS.subn(lines, text)
    if binds != 1 or lists != 1:
        raise RuntimeError(f"the guide's example has {binds} binds to :22 and {lists} server lists")
    return GLOBAL + text


def need_haproxy():
    if not os.access(HAPROXY, os.X_OK):
        raise Unavailable(f"{HAPROXY} not found (Debian's haproxy)")


def haproxy_check(path):
    """haproxy -c in zero-warning mode: the configuration's problems, or an empty string."""
    result = subprocess.run([HAPROXY, "-c", "-dW", "-f", path], capture_output=True, text=True,
                            timeout=LIMIT, check=False)
    return "" if result.returncode == 0 else (result.stdout + result.stderr).strip()


class Balancer:
    """HAProxy in the foreground with the guide's sections, on a free port of 127.0.0.1."""

    def __init__(self, work, servers):
        need_haproxy()
        self.port = free_port()
        self.config = os.path.join(work, "haproxy.cfg")
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(configured(self.port, servers))
        self.log_path = os.path.join(work, "haproxy.log")
        self.log = open(self.log_path, "w", encoding="utf-8")
        self.process = subprocess.Popen([HAPROXY, "-db", "-f", self.config],
                                        stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)

    def __enter__(self):
        try:
            wait_until("the balancer", self._listening)
        except Failure as failure:
            self.__exit__()
            raise Failure(f"{failure}:\n{self.logged()}") from None
        return self

    def _listening(self):
        if self.process.poll() is not None:
            raise Failure(f"haproxy ended with {self.process.returncode}")
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
        except OSError:
            return False
        return True

    def logged(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(LIMIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def login_reaches_the_story(server, port):
    """A player logs in through the balancer: the story's first window shows, and Ctrl-Z ends
    it. Gives what went wrong, or None."""
    client = PtyClient(server.ssh(port=port))
    try:
        client.wait_for_text("(Press any key)")
        client.write(b"\x1a")
        client.wait_for_text("Program terminated with fail")
        code = client.wait()
        return None if code == 0 else f"exit code {code}"
    except Failure as failure:
        return f"{failure}: {client.text()[-200:]!r}"
    finally:
        client.close()


# --- cases ----------------------------------------------------------------------------------


def case_config(kestrim, work):
    """The guide's sections pass haproxy -c without a warning, after a global section alone
    and after HTTP defaults like those of Debian's haproxy.cfg."""
    need_haproxy()
    for what, before in (("alone", GLOBAL), ("after HTTP defaults", GLOBAL + HTTP_DEFAULTS)):
        path = os.path.join(work, "check.cfg")
        with open(path, "w", encoding="utf-8") as f:
            f.write(before + guide_sections())
        problems = haproxy_check(path)
        check(not problems, f"{what}: haproxy -c:\n{problems}")


def case_failover(kestrim, work):
    """Two hosts behind the balancer; one dies (its sshd killed, so it refuses connections).
    Every player who logs in during the ten seconds after reaches the story on the other."""
    twin_work = os.path.join(work, "twin")
    os.mkdir(twin_work)
    with LocalSshd(kestrim, work) as first, LocalSshd(kestrim, twin_work, twin=first) as second:
        with Balancer(work, [first, second]) as balancer:
            for _ in range(2):
                failed = login_reaches_the_story(first, balancer.port)
                check(failed is None, f"with both hosts up: {failed}")
            os.kill(second.listener, signal.SIGKILL)
            second.process.wait(LIMIT)
            failures = []

            def login(i):
                failed = login_reaches_the_story(first, balancer.port)
                if failed:
                    failures.append(f"login {i}: {failed}")

            threads = []
            start = time.monotonic()
            while time.monotonic() - start < FAILOVER_SECONDS:
                threads.append(threading.Thread(target=login, args=(len(threads),)))
                threads[-1].start()
                time.sleep(LOGIN_GAP)
            for t in threads:
                t.join()
            check(not failures, f"{len(failures)} of {len(threads)} logins failed:\n" +
                  "\n".join(failures[:5]) + "\n" + balancer.logged()[-2000:])
            print(f"{len(threads)} logins in {FAILOVER_SECONDS} s after a host died: all "
                  "reached the story")


def idle_connection(port, source):
    """A TCP connection from `source` that logs in to nothing; whether the balancer let it
    through (sshd's greeting came) and the socket. A connection the balancer refuses is closed
    at once, or reset before it is made."""
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(LIMIT)
    try:
        s.connect(("127.0.0.1", port))
        greeting = s.recv(64)
    except ConnectionResetError:
        greeting = b""
    return greeting.startswith(b"SSH-2.0-"), s


def case_per_source(kestrim, work):
    """The guide's limits per source address: past the connections it allows at once, or in
    ten seconds, one address's connections are closed at once, and a player from another
    address still gets in."""
    at_once, in_ten_seconds = guide_limit(AT_ONCE), guide_limit(IN_TEN_SECONDS)
    with LocalSshd(kestrim, work) as server, Balancer(work, [server]) as balancer:
        held = []
        try:
            for i in range(at_once + 2):
                through, s = idle_connection(balancer.port, "127.0.0.2")
                held.append(s)
                check(through == (i < at_once), f"connection {i + 1} from one address at once: "
                      f"{'let through' if through else 'closed'}")
            failed = login_reaches_the_story(server, balancer.port)
            check(failed is None, f"a player from another address: {failed}")
        finally:
            for s in held:
                s.close()
        for i in range(in_ten_seconds + 2):
            through, s = idle_connection(balancer.port, "127.0.0.3")
            s.close()
            check(through == (i < in_ten_seconds), f"connection {i + 1} from one address in "
                  f"ten seconds: {'let through' if through else 'closed'}")

CASES = {
    "config": case_config,
    "failover": case_failover,
    "per-source": case_per_source,
}
LONG = {"failover"}


def main():
    if sys.argv[1:] == ["--list"]:
        return harness.list_cases(CASES, (), LONG)
    # Stopped from outside (a test runner's time limit), the servers and their account still go.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    return harness.run_chosen(sys.argv[1:], CASES, "kestrim-balancer-", skip=Unavailable,
                              skip_mark=": ")


if __name__ == "__main__":
    sys.exit(main())
