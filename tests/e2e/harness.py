"""What the scripts that drive the built program share: how a case fails or is skipped, how it
waits, and how a script lists its cases and runs one as a test.

A script's command line is `SCRIPT --list` (a case a line, with "alone" after the name of one
whose timing bound must not share the machine, which the build runs serially, and "long" after
one that takes many seconds, which the build starts first so that it does not end the run
alone) or `SCRIPT KESTRIM CASE`. A case runs in a temporary folder of its own;
the exit code is 0 when it passes, 1 when it fails and SKIP when it cannot be tried here.
"""

import os
import sys
import tempfile
import time

LIMIT = 20.0  # seconds any one thing may take to show up
POLL = 0.05
SKIP = 77  # what the tests give as their SKIP_RETURN_CODE
USAGE = 2

# Every ending, by the three answers that lead to it, and the header of its window.
ENDINGS = [
    ("aaa", "Don't you love dorm bathrooms!?!?"),
    ("aab", "Pellard Poison Control Center, I mean Cafeteria"),
    ("aba", "SUPER TARGET"),
    ("abb", "Fingernail Polish is Beautiful"),
    ("baa", "I'm a Little Teapot"),
    ("bab", "Called to Serve"),
    ("bba", "Happy Birthday to the Varsity"),
    ("bbb", "Professional Bowler"),
]


class Failure(Exception):
    """A case went wrong: the test fails with this message."""


class Skip(Exception):
    """What a case needs is missing here: the test is skipped with this reason."""


def check(condition, message):
    if not condition:
        raise Failure(message)


# The locale of a terminal that shows UTF-8, as the tmux panes do (tmux -u). The program's
# picture follows the locale's character set: the cases that look for its UTF-8 boxes set this,
# whatever locale the suite runs in.
UTF8_LANG = "C.UTF-8"


def with_utf8_locale(env):
    """A copy of the environment `env` whose locale is UTF8_LANG."""
    env = {name: value for name, value in env.items() if name not in ("LC_ALL", "LC_CTYPE")}
    env["LANG"] = UTF8_LANG
    return env


def wait_until(what, probe, limit=LIMIT, poll=POLL):
    """Polls probe() until it gives something true; returns it."""
    deadline = time.monotonic() + limit
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(poll)


def list_cases(names, alone=(), long=()):
    """The answer to --list."""
    for name in names:
        print(" ".join([name] + ["alone"] * (name in alone) + ["long"] * (name in long)))
    return 0


def chosen_case(args, cases, options=""):
    """(the program as an absolute path, the case's name) from `KESTRIM CASE`; None, with the
    usage on stderr, for anything else."""
    if len(args) != 2 or args[1] not in cases:
        print(f"usage: {sys.argv[0]} KESTRIM {{{','.join(cases)}}}{options}", file=sys.stderr)
        return None
    return os.path.abspath(args[0]), args[1]


def run_chosen(args, cases, prefix, play=None, options="", **run_options):
    """Runs the case that `KESTRIM CASE` names as run_case does: cases[name](kestrim, work), or
    play(kestrim, name, work) where given. Anything else gives the usage and its exit code."""
    chosen = chosen_case(args, cases, options)
    if chosen is None:
        return USAGE
    kestrim, name = chosen
    play = play or (lambda kestrim, name, work: cases[name](kestrim, work))
    return run_case(name, lambda work: play(kestrim, name, work), prefix, **run_options)


def home_in(work):
    """The programs a case starts (the program under test, its sound libraries, tmux, ssh) find
    their home, configuration and runtime folders in the case's folder: nothing lands in the
    user's home, and no tune reaches the user's own sound server, as on a machine without one."""
    home, runtime = os.path.join(work, "user", "home"), os.path.join(work, "user", "run")
    os.makedirs(home, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    os.environ.update(HOME=home, XDG_RUNTIME_DIR=runtime,
                      XDG_CONFIG_HOME=os.path.join(home, ".config"),
                      XDG_CACHE_HOME=os.path.join(home, ".cache"),
                      XDG_DATA_HOME=os.path.join(home, ".local", "share"))


def run_case(name, run, prefix, skip=Skip, skip_mark=", "):
    """Runs run(work) in a temporary folder named from `prefix`, which holds the home of the
    programs it starts (home_in); gives the exit code. `skip` is the exception that means the
    case cannot be tried here, `skip_mark` what stands between "skipped" and its reason."""
    with tempfile.TemporaryDirectory(prefix=prefix) as work:
        home_in(work)
        try:
            run(work)
        except skip as why:
            print(f"{name}: skipped{skip_mark}{why}")
            return SKIP
        except Failure as failure:
            print(f"{name}: {failure}", file=sys.stderr)
            return 1
    print(f"{name}: ok")
    return 0
