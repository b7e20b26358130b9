"""A private OpenSSH server on 127.0.0.1 that serves the built program, as the hosting guide
sets one up: the settings are those of the sshd snippet the Debian package ships, with only the
account, the program's path and the time limits put in. The ssh tests and the ssh benchmark
share it.

- Its own host key and client key, made fresh; key authentication only; a port that was free.
- The players' account is a temporary system account made for the run (useradd) and removed
  after it (userdel), its home in the run's folder, and the server uses PAM as Debian's own
  sshd_config does. That takes root, as a CI machine's runs are: an sshd that is not root
  logs in no one but its own user and cannot give a session its terminal (it cannot chown the
  pty), so the tests are skipped.
- The line that the forced command sends to the system log at a session's end comes to a
  socket of the run's own (logger -u), where the cases read it.
- With trace=True the listener runs under strace, which notes every process's execs, forks and
  opens in a file of its own: what a session ran can then be read off.
"""

import os
import pwd
import re
import secrets
import shutil
import signal
import socket
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SNIPPET = os.path.join(HERE, "..", "..", "docs", "examples", "sshd_config.d-kestrim.conf")
SSHD = "/usr/sbin/sshd"  # sshd re-executes itself for each connection: an absolute path
LIMIT = 20.0
USERDEL_NO_SUCH_USER = 6

# What the shipped snippet says, as the server is configured from it: each is found exactly
# once and replaced, so a change of the snippet that the tests cannot follow fails loudly.
SNIPPET_ACCOUNT = re.compile(r"^Match User kestrim$", re.M)
SNIPPET_PROGRAM = re.compile(r"/usr/games/kestrim(?=;)")
SNIPPET_LOGGER = re.compile(r"/usr/bin/logger ")
SNIPPET_UNUSED = re.compile(r"^(\s*UnusedConnectionTimeout )10$", re.M)
SNIPPET_HARD_CAP = re.compile(r"(--kill-after=\d+ )3600( )")
SNIPPET_IDLE_LIMIT = re.compile(r"KESTRIM_IDLE_LIMIT=600\b")
SNIPPET_FORCED = re.compile(r"^\s*ForceCommand (.*)$", re.M)
SNIPPET_ANY_KEY = re.compile(r"^(\s*)#(AuthorizedKeysCommand(?:User)? .*)$", re.M)


class Unavailable(Exception):
    """What the server needs is missing here: the tests are skipped with this reason."""


def missing_tools():
    """The reason the server cannot run here, or None."""
    if os.geteuid() != 0:
        return "needs root: an sshd that is not root cannot give its sessions a terminal"
    if not os.access(SSHD, os.X_OK):
        return f"{SSHD} not found (Debian's openssh-server)"
    for tool in ("ssh", "ssh-keygen"):
        if shutil.which(tool) is None:
            return f"{tool} not found (Debian's openssh-client)"
    return None


def configured_snippet(account, program, hard_cap=None, idle_limit=None, any_key=False,
                       log_socket=None, unused=None):
    """The shipped snippet for this account and program, with the time limits given, the
    session's log line sent to log_socket, and with its lines that let in anyone with a key
    taken in when any_key is set."""
    with open(SNIPPET, encoding="utf-8") as f:
        text = f.read()
    if any_key:
        text, count = SNIPPET_ANY_KEY.subn(r"\g<1>\g<2>", text)
        if count != 2:
            raise RuntimeError(f"the sshd snippet has {count} lines for any key, not 2")
    replacements = [(SNIPPET_ACCOUNT, f"Match User {account}"), (SNIPPET_PROGRAM, program)]
    if hard_cap is not None:
        replacements.append((SNIPPET_HARD_CAP, rf"\g<1>{hard_cap}\g<2>"))
    if idle_limit is not None:
        replacements.append((SNIPPET_IDLE_LIMIT, f"KESTRIM_IDLE_LIMIT={idle_limit}"))
    if log_socket is not None:
        replacements.append((SNIPPET_LOGGER, f"/usr/bin/logger -u {log_socket} "))
    if unused is not None:
        replacements.append((SNIPPET_UNUSED, rf"\g<1>{unused}"))
    for pattern, replacement in replacements:
        text, count = pattern.subn(replacement, text)
        if count != 1:
            raise RuntimeError(f"the sshd snippet has {count} lines like {pattern.pattern!r}")
    return text


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(*command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, timeout=LIMIT,
                          **kwargs)


def process_table():
    """Every process as pid: (parent pid, state, uid)."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", encoding="utf-8", errors="replace") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            uid = os.stat(f"/proc/{name}").st_uid
        except OSError:
            continue  # gone meanwhile
        table[int(name)] = (int(fields[1]), fields[0], uid)
    return table


def descendants(root, table=None):
    """The pids below root, as pid: state."""
    table = process_table() if table is None else table
    children = {}
    for pid, (parent, _, _) in table.items():
        children.setdefault(parent, []).append(pid)
    found, todo = {}, [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found[child] = table[child][1]
            todo.append(child)
    return found


def written(pid):
    """The bytes the process has written so far (0 once it has gone)."""
    try:
        with open(f"/proc/{pid}/io", encoding="ascii") as f:
            for line in f:
                if line.startswith("wchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return None


class Account:
    """The account players log in as, made as the guide makes it, with its home in the run's
    folder."""

    def __init__(self, work):
        self.name = "kestrim-" + secrets.token_hex(4)
        self.home = os.path.join(work, "home")
        run("useradd", "--system", "--user-group", "--shell", "/bin/sh", "--home-dir", self.home,
            "--no-create-home", self.name)
        entry = pwd.getpwnam(self.name)
        os.mkdir(self.home, 0o700)
        os.chown(self.home, entry.pw_uid, entry.pw_gid)
        self.uid, self.gid, self.shell = entry.pw_uid, entry.pw_gid, entry.pw_shell

    def remove(self):
        # The account's processes end with their sessions; one that lingers is ended by pid.
        for pid, (_, _, uid) in process_table().items():
            if uid == self.uid:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + LIMIT
        while True:
            result = subprocess.run(["userdel", self.name], capture_output=True, text=True,
                                    check=False, timeout=LIMIT)
            if result.returncode in (0, USERDEL_NO_SUCH_USER):
                return
            if time.monotonic() > deadline:
                raise RuntimeError(f"userdel {self.name}: {result.stderr.strip()}")
            time.sleep(0.1)  # "currently used by process": a killed process not reaped yet


class SystemLog:
    """A socket that takes the datagrams logger sends, as the system log's would; what came is
    kept in order."""

    LINE = re.compile(r"\bkestrim(?:\[\d+\])?: (.*)$")

    def __init__(self, path):
        self.path = path
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(path)
        os.chmod(path, 0o666)  # the players' account writes to it
        self.lock = threading.Lock()
        self.lines = []
        threading.Thread(target=self._receive, daemon=True).start()

    def _receive(self):
        while True:
            try:
                data = self.socket.recv(65536)
            except OSError:
                return  # closed
            if m := self.LINE.search(data.decode("utf-8", "replace").rstrip("\n")):
                with self.lock:
                    self.lines.append(m.group(1))

    def wait_for(self, count):
        """The first `count` lines, once they have come."""
        def enough():
            with self.lock:
                return list(self.lines) if len(self.lines) >= count else None
        deadline = time.monotonic() + LIMIT
        while (lines := enough()) is None:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{count} log lines awaited, {len(self.lines)} came")
            time.sleep(0.02)
        return lines

    def close(self):
        self.socket.close()


class LocalSshd:
    """The server, started on entry and stopped, with its account removed, on exit. A twin
    is a second host set up as the guide says for several: the same account and keys, the
    same host key, a server of its own (on a port of its own, with its own folder in `work`)."""

    def __init__(self, kestrim, work, hard_cap=None, idle_limit=None, trace=False,
                 any_key=False, unused=None, twin=None):
        reason = missing_tools()
        if reason:
            raise Unavailable(reason)
        self.any_key = any_key
        if trace and shutil.which("strace") is None:
            raise Unavailable("strace not found (Debian's strace)")
        self.twin = twin
        self.work = work
        self.trace_dir = os.path.join(work, "trace") if trace else None
        self.hard_cap, self.idle_limit, self.unused = hard_cap, idle_limit, unused
        self.system_log = None
        self.process = None
        self.listener = None
        os.chmod(work, 0o711)  # the account reaches its home and the program through it
        # A copy the account can run, wherever the build tree is and whoever may read it.
        bin_dir = os.path.join(work, "bin")
        os.mkdir(bin_dir, 0o755)
        self.program = os.path.join(bin_dir, "kestrim")
        shutil.copy(kestrim, self.program)
        os.chmod(self.program, 0o755)
        self.account = None
        self.port = None

    def __enter__(self):
        try:
            self.system_log = SystemLog(os.path.join(self.work, "log.sock"))
            if self.twin:
                self.account, self.host_key = self.twin.account, self.twin.host_key
                self.client_key, self.host_public = self.twin.client_key, self.twin.host_public
            else:
                self.account = Account(self.work)
                self._keys()
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        if self.account and not self.twin:
            self.account.remove()
        if self.system_log:
            self.system_log.close()

    # --- set-up ---------------------------------------------------------------------------

    def _keys(self):
        w = self.work
        self.host_key = os.path.join(w, "host_key")
        self.client_key = os.path.join(w, "client_key")
        for key in (self.host_key, self.client_key):
            run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "kestrim-test", "-f", key)
        with open(self.client_key + ".pub", encoding="ascii") as f:
            public = f.read()
        ssh_dir = os.path.join(self.account.home, ".ssh")
        os.mkdir(ssh_dir, 0o700)
        authorized_keys = os.path.join(ssh_dir, "authorized_keys")
        with open(authorized_keys, "w", encoding="ascii") as f:
            f.write(public)
        os.chmod(authorized_keys, 0o600)
        for path in (ssh_dir, authorized_keys):
            os.chown(path, self.account.uid, self.account.gid)
        with open(self.host_key + ".pub", encoding="ascii") as f:
            self.host_public = " ".join(f.read().split()[:2])

    def _listener_settings(self, port):
        lines = [
            "ListenAddress 127.0.0.1",
            f"Port {port}",
            f"HostKey {self.host_key}",
            f"PidFile {os.path.join(self.work, 'sshd.pid')}",
            "LogLevel VERBOSE",
            # As in Debian's sshd_config: PAM, the client's language, and sftp for those who
            # ask.
            "UsePAM yes",
            "AcceptEnv LANG LC_*",
            "Subsystem sftp internal-sftp",
        ]
        return "\n".join(lines) + "\n"

    def _start(self):
        snippet = configured_snippet(self.account.name, self.program, self.hard_cap,
                                     self.idle_limit, self.any_key, self.system_log.path,
                                     self.unused)
        self.forced_command = SNIPPET_FORCED.search(snippet).group(1)
        if not os.path.isdir("/run/sshd"):
            os.mkdir("/run/sshd", 0o755)  # sshd's privilege separation folder, as its service makes
        for _ in range(5):  # another program may take a free port before sshd does
            port = free_port()
            config = os.path.join(self.work, "sshd_config")
            with open(config, "w", encoding="utf-8") as f:
                f.write(self._listener_settings(port) + snippet)
            log = os.path.join(self.work, "sshd.log")
            command = [SSHD, "-D", "-f", config, "-E", log]
            if self.trace_dir:
                os.mkdir(self.trace_dir)
                command = ["strace", "-f", "-ff", "-qq", "-s", "4096", "-o",
                           os.path.join(self.trace_dir, "t"), "-e", "signal=none", "-e",
                           "trace=execve,clone,clone3,fork,vfork,openat,mkdir,mkdirat,connect",
                           *command]
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if self._wait_listening(log, port):
                self.port = port
                with open(os.path.join(self.work, "known_hosts"), "w", encoding="ascii") as f:
                    f.write(f"[127.0.0.1]:{port} {self.host_public}\n")
                with open(os.path.join(self.work, "sshd.pid"), encoding="ascii") as f:
                    self.listener = int(f.read())
                return
            self.stop()
            if self.trace_dir:
                shutil.rmtree(self.trace_dir)
        raise RuntimeError("sshd did not start:\n" + self.log())

    def _wait_listening(self, log, port):
        deadline = time.monotonic() + LIMIT
        pid_file = os.path.join(self.work, "sshd.pid")
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            text = self.log()
            if f"Server listening on 127.0.0.1 port {port}" in text and os.path.exists(pid_file):
                return True
            time.sleep(0.02)
        return False

    def log(self):
        try:
            with open(os.path.join(self.work, "sshd.log"), encoding="utf-8",
                      errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            top = self.listener or self.process.pid
            for pid in [*descendants(top), top]:  # strace, if there, ends with the listener
                try:
                    os.kill(pid, signal.SIGKILL if pid != top else signal.SIGTERM)
                except ProcessLookupError:
                    pass
            try:
                self.process.wait(LIMIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    # --- clients and what runs -------------------------------------------------------------

    def ssh(self, *args, tty=True, options=(), key=None, port=None):
        """The client's command line: the authorized key (or the one given), no agent, no
        escape character (keys are sent as they are), no configuration of the running user's;
        options (-o values) before the destination, args after it. With `port`, the client
        connects there (a link in between) and knows the server's key all the same."""
        if port is not None:
            options = [*options, f"HostKeyAlias=[127.0.0.1]:{self.port}"]
        return ["ssh", "-F", "/dev/null", "-p", str(port or self.port), "-i",
                key or self.client_key,
                "-o", "IdentitiesOnly=yes", "-o", "IdentityAgent=none", "-o", "BatchMode=yes",
                "-o", f"UserKnownHostsFile={os.path.join(self.work, 'known_hosts')}",
                "-o", "StrictHostKeyChecking=yes", "-o", "EscapeChar=none",
                # The client's language, as Debian's ssh_config sends it: the picture follows
                # its character set.
                "-o", "SendEnv=LANG",
                "-o", "LogLevel=ERROR", "-o", f"ConnectTimeout={int(LIMIT)}",
                *[o for option in options for o in ("-o", option)],
                "-tt" if tty else "-T", f"{self.account.name}@127.0.0.1", *args]

    def sessions(self):
        """The processes below the listener, as pid: state."""
        return descendants(self.listener)

    def programs(self):
        """The pids of the program running in sessions now."""
        return [pid for pid in self.sessions() if command_name(pid) == "kestrim"]

    def wait_no_sessions(self):
        deadline = time.monotonic() + LIMIT
        while self.sessions():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.02)
        return True

    def trace(self):
        return Trace(self.trace_dir)


class ThrottledLink:
    """A slow link between the clients and the server: a TCP relay on a free port of
    127.0.0.1 that passes what the server sends at `rate` bytes a second (never more than a
    twentieth of a second's worth at once, as a serial line would) and what the clients send
    at once. Its threads end with the connections, or when it is closed."""

    TICK = 0.05

    def __init__(self, server_port, rate):
        self.server_port, self.rate = server_port, rate
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.sockets = [self.listener]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return  # closed
            server = socket.create_connection(("127.0.0.1", self.server_port), timeout=LIMIT)
            server.settimeout(None)
            self.sockets += [client, server]
            threading.Thread(target=self._copy, args=(client, server, None), daemon=True).start()
            threading.Thread(target=self._copy, args=(server, client, self.rate),
                             daemon=True).start()

    def _copy(self, source, sink, rate):
        most = 65536 if rate is None else max(1, int(rate * self.TICK))
        try:
            while True:
                started = time.monotonic()
                data = source.recv(most)
                if not data:
                    break
                sink.sendall(data)
                if rate is not None:
                    time.sleep(max(0.0, len(data) / rate - (time.monotonic() - started)))
        except OSError:
            pass
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        for s in self.sockets:
            try:
                s.close()
            except OSError:
                pass


EXEC = re.compile(r'^execve\("((?:[^"\\]|\\.)*)", \[(.*?)\](?:, .*)?\) = 0')
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
SPAWN = re.compile(r"^(?:clone3?|v?fork)\(.*\)\s+=\s+(\d+)")
PATH_CALL = re.compile(r'^(openat|mkdir|mkdirat|connect)\((.*)\) = (-?\d+)')


class Trace:
    """What strace noted of every process below the listener: its execs (path and arguments),
    the processes it started, and the paths it opened, made or connected to."""

    def __init__(self, folder):
        self.execs, self.children, self.paths = {}, {}, {}
        for name in os.listdir(folder):
            pid = int(name.rsplit(".", 1)[1])
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                for line in f:
                    self._note(pid, line)

    def _note(self, pid, line):
        if m := EXEC.match(line):
            argv = [a.encode().decode("unicode_escape") for a in STRING.findall(m.group(2))]
            self.execs.setdefault(pid, []).append((m.group(1), argv))
        elif m := SPAWN.match(line):
            self.children.setdefault(pid, []).append(int(m.group(1)))
        elif m := PATH_CALL.match(line):
            self.paths.setdefault(pid, []).append((m.group(1), m.group(2)))

    def below(self, pid):
        """pid and every process it started, and theirs."""
        found, todo = [], [pid]
        while todo:
            p = todo.pop()
            found.append(p)
            todo.extend(self.children.get(p, []))
        return found

    def all_execs(self):
        return [(pid, path, argv) for pid, runs in self.execs.items() for path, argv in runs]

    def session_roots(self, shell, forced_command):
        """The processes in which the account's shell started the forced command."""
        return [pid for pid, path, argv in self.all_execs()
                if path == shell and argv[1:] == ["-c", forced_command]]

    def execs_below(self, pid):
        return [(p, path) for p in self.below(pid) for path, _ in self.execs.get(p, [])]

    def paths_below(self, pid):
        return [call for p in self.below(pid) for call in self.paths.get(p, [])]
