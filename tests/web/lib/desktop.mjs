// A desktop of the run's own for a real screen reader: an X server (Xvfb, on a display it
// picks), a session bus, and Orca writing what it speaks to its debug log. Everything lives
// in one private folder, home and runtime folder included, so that nothing meets a user's
// session, and stops with the desktop.
import { spawn, spawnSync } from 'node:child_process';
import {
  closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const startTimeout = 20_000;
const poll = 20; // ms between looks at a log

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitFor(what, check, timeout = startTimeout) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${timeout} ms`);
    await sleep(poll);
  }
}

// Orca refuses to start beside another Orca of the same user, which it looks for among the
// processes it can see, though each reads a desktop of its own. Root starts it in a process
// namespace of its own, where it sees none: on a shared machine, or beside a developer's own
// reader. Anyone else is refused beside another (stopping that one is not ours to do).
// Returns how to start Orca: a command's first words, before Orca's own.
function orcaStart() {
  const alone = ['unshare', '--pid', '--fork', '--mount-proc', '--kill-child'];
  if (process.getuid() === 0 && spawnSync(alone[0], [...alone.slice(1), 'true']).status === 0) {
    return [...alone, 'orca'];
  }
  const found = spawnSync('pgrep', ['-u', String(process.getuid()), '-x', 'orca'], { encoding: 'utf8' });
  const others = found.stdout.trim().split('\n').filter(Boolean).join(', ');
  if (others) throw new BesideOrca(`another Orca of this user is running (pid ${others}); Orca runs one at a time`);
  return ['orca'];
}

// The desktop cannot start beside another Orca of the same user.
export class BesideOrca extends Error {}

// The time of day of an Orca log line ("HH:MM:SS.ffffff"), in ms.
function timeOfDay(stamp) {
  const [h, m, s] = stamp.split(':');
  return ((Number(h) * 60 + Number(m)) * 60 + Number(s)) * 1000;
}

// The time of day of a moment (ms since 1970; now by default), in ms.
export function timeOfDayAt(epoch = Date.now()) {
  const d = new Date(epoch);
  return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + (epoch % 1000);
}

// What Orca has said so far, from its debug log: { at (ms of the day), text } each. An
// utterance may run over several lines, up to the next line with a time stamp.
export class SpeechLog {
  constructor(file) {
    this.file = file;
    this.offset = 0;
    this.pending = '';
    this.spoken = [];
  }

  read() {
    const fd = openSync(this.file, 'r');
    try {
      const chunk = Buffer.alloc(1 << 16);
      for (let n; (n = readSync(fd, chunk, 0, chunk.length, this.offset)) > 0;) {
        this.offset += n;
        this.pending += chunk.subarray(0, n).toString('utf8');
      }
    } finally {
      closeSync(fd);
    }
    const entries = this.pending.split(/\n(?=\d\d:\d\d:\d\d\.\d{6} - )/);
    // The last entry may be still being written.
    this.pending = entries.pop();
    for (const entry of entries) {
      const said = /^(\d\d:\d\d:\d\d\.\d{6}) - SPEECH OUTPUT: '([\s\S]*)$/.exec(entry);
      if (!said) continue;
      // The text is quoted, and the voice may follow it: 'text'{'established': False}.
      const text = /^([\s\S]*?)' ?\{'[\s\S]*\}\s*$/.exec(said[2])?.[1] ?? said[2].replace(/'\s*$/, '');
      this.spoken.push({ at: timeOfDay(said[1]), text });
    }
    return this.spoken;
  }
}

export async function startDesktop() {
  const [orcaProgram, ...orcaArgs] = orcaStart();
  const dir = mkdtempSync(join(tmpdir(), 'kestrim-desktop-'));
  const home = join(dir, 'home');
  const runtime = join(dir, 'run');
  mkdirSync(home);
  mkdirSync(runtime, { mode: 0o700 });
  const children = [];
  const start = (program, args, env, log) => {
    const child = spawn(program, args, {
      env, stdio: ['ignore', openSync(join(dir, log), 'w'), openSync(join(dir, log), 'a')],
    });
    child.exited = new Promise((resolve) => {
      child.once('exit', resolve);
      child.once('error', (error) => resolve(error));
    });
    children.push(child);
    return child;
  };
  const stop = async () => {
    for (const child of children.reverse()) {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await Promise.race([child.exited, sleep(5000)]);
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    }
    rmSync(dir, { recursive: true, force: true });
  };

  try {
    // -displayfd: the server takes a free display and writes its number.
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    xvfb.exited = new Promise((resolve) => {
      xvfb.once('exit', resolve);
      xvfb.once('error', resolve);
    });
    children.push(xvfb);
    let number = '';
    xvfb.stdio[3].on('data', (chunk) => { number += chunk; });
    await waitFor('Xvfb start', () => /\n/.test(number));

    const bus = join(runtime, 'bus');
    const env = {
      PATH: process.env.PATH, LANG: 'C.UTF-8', DISPLAY: `:${number.trim()}`,
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${bus}`, HOME: home, XDG_RUNTIME_DIR: runtime,
      XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local', 'share'),
      XDG_CACHE_HOME: join(home, '.cache'),
      // No settings daemon: settings stay in memory. No speech server: Orca logs what it
      // would say all the same, and starts none of its own.
      GSETTINGS_BACKEND: 'memory', SPEECHD_ADDRESS: `unix_socket:${join(runtime, 'no-speech')}`,
    };
    start('dbus-daemon', ['--session', `--address=unix:path=${bus}`, '--nofork'], env, 'dbus.log');
    await waitFor('the session bus', () => existsSync(bus));

    const orcaLog = join(dir, 'orca.log');
    const prefs = join(dir, 'orca');
    mkdirSync(prefs);
    // Orca's hook for a user's own code, loaded at its start: its debug log is written a
    // block at a time, and is read here as it is written, a line at a time.
    writeFileSync(join(prefs, 'orca-customizations.py'),
      'from orca import debug\ndebug.debugFile.reconfigure(line_buffering=True)\n');
    start(orcaProgram, [...orcaArgs, `--debug-file=${orcaLog}`, `--user-prefs=${prefs}`], env, 'orca.out');
    const speech = new SpeechLog(orcaLog);
    await waitFor('Orca start', () => {
      try {
        return speech.read().some((s) => s.text === 'Screen reader on.');
      } catch {
        return false;
      }
    });
    return { env, speech, stop, dir };
  } catch (error) {
    await stop();
    throw error;
  }
}
