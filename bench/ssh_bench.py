#!/usr/bin/env python3
"""What one player costs a server: many players at once behind a private OpenSSH server on
127.0.0.1, set up as the hosting guide says (tests/ssh/local_sshd.py, the package's sshd
snippet).

  ssh_bench.py KESTRIM [--players N]

N clients connect at the same moment, each on a pseudo-terminal of its own. Once every one
shows the first window, the memory of each session is read: the proportional set size (PSS)
of the processes the server runs for it (sshd's two, timeout and the program), so that pages
shared between sessions are counted once in all. Then each plays one path with its tune, and
the processor time of everything the server ran for the players (the listener's own and its
reaped children's) gives the CPU of a whole session: the login, the path, the logout. The
clients' own time is not counted: in use they run on the players' machines.

As root the server runs the sessions under a temporary account, as the ssh tests do.
"""

import argparse
import os
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ssh"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from local_sshd import LIMIT, LocalSshd, Unavailable, command_name  # noqa: E402
from ssh_e2e import PtyClient  # noqa: E402

PATH_KEYS = b"   bab"  # the introduction, then the three answers to "Called to Serve"
TICKS = os.sysconf("SC_CLK_TCK")


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="ascii") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid, children=True):
    """The process's own processor time, and with children=True that of its reaped children."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    used = int(fields[11]) + int(fields[12])  # utime, stime
    if children:
        used += int(fields[13]) + int(fields[14])  # cutime, cstime
    return used / TICKS


def run_time_seconds(pid):
    """Time on a processor of every thread of a live process, in nanoseconds' precision."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/schedstat", encoding="ascii") as f:
                total += int(f.read().split()[0])
    except OSError:
        pass
    return total / 1e9


def wait_all(clients, text, limit):
    deadline = time.monotonic() + limit
    for client in clients:
        client.wait_for_text(text, max(0.1, deadline - time.monotonic()))


def measure(kestrim, players):
    with tempfile.TemporaryDirectory(prefix="kestrim-ssh-bench-") as work:
        with LocalSshd(kestrim, work) as server:
            cpu_before = cpu_seconds(server.listener)
            started = time.monotonic()
            clients = []
            threads = [threading.Thread(target=lambda: clients.append(PtyClient(server.ssh())))
                       for _ in range(players)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            try:
                wait_all(clients, "(Press any key)", LIMIT * 3)
                logged_in = time.monotonic() - started
                memory = {}
                for pid in server.sessions():
                    name = command_name(pid) or "?"
                    memory[name] = memory.get(name, 0) + pss_kib(pid)
                for client in clients:
                    client.write(PATH_KEYS)
                wait_all(clients, "THE END", LIMIT * 3)
                program_cpu = sum(run_time_seconds(pid) for pid in server.programs())
                codes = [client.wait(LIMIT * 3) for client in clients]
                if any(codes):
                    raise RuntimeError(f"sessions ended with {sorted(set(codes))}")
                if not server.wait_no_sessions():
                    raise RuntimeError("sessions left running")
                cpu = cpu_seconds(server.listener) - cpu_before
                wall = time.monotonic() - started
            finally:
                for client in clients:
                    client.close()
    return {"memory": memory, "cpu": cpu, "program_cpu": program_cpu, "wall": wall,
            "logged_in": logged_in}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("kestrim")
    parser.add_argument("--players", type=int, default=100)
    args = parser.parse_args()
    n = args.players
    try:
        r = measure(os.path.abspath(args.kestrim), n)
    except Unavailable as why:
        print(f"  skipped: {why}")
        return 0
    per_player = sum(r["memory"].values()) / n
    parts = ", ".join(f"{name} {kib / n / 1024:.2f}" for name, kib in sorted(r["memory"].items()))
    cpu_ms = r["cpu"] / n * 1000
    program_ms = r["program_cpu"] / n * 1000
    print(f"  {n} players at once: all logged in and at the first window after "
          f"{r['logged_in']:.1f} s; all through one path with its tune after {r['wall']:.1f} s")
    print(f"  {'memory per player (PSS)':<36} {per_player / 1024:8.2f} MiB  ({parts})")
    print(f"  {'CPU per player, whole session':<36} {cpu_ms:8.1f} ms   (the program "
          f"{program_ms:.1f} ms, the rest sshd's login, key exchange and relay)")
    print(f"  {'players per core':<36} {1000 / cpu_ms:8.0f}      a second: logged in, through "
          f"a path and out; one waiting at a key costs none")
    print(f"  {'players per GiB of memory':<36} {1024 * 1024 / per_player:8.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
