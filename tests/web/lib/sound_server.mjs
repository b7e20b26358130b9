// A PulseAudio server of the run's own, with a null sink, on a socket in a private folder:
// Firefox plays Web Audio only through a sound server (without one its AudioContext never
// starts), and this one meets no session's server and needs no session bus. What the
// browser plays is recorded from the sink's monitor, as a listener would hear it.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const startTimeout = 10_000;
const rate = 48_000;
// ms: how long a new stream waits for the output at most, as a sound card's period, and as
// a slow output (a wireless headset waking, or the null sink with no stream on it).
export const quickOutput = 10;
export const slowOutput = 2000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The sink's monitor, mono, read for as long as the server runs. It is also what sets how
// soon the null sink starts a new stream: with no stream on it, the sink renders two seconds
// at a time, and a new stream waits up to that long for its first block; a stream that asks
// for `latency` ms keeps the blocks that short.
function listen(env, latency) {
  const parec = spawn('parec', ['-d', 'kestrim.monitor', '--raw', '--format=s16le',
    `--rate=${rate}`, '--channels=1', `--latency-msec=${latency}`], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const exited = new Promise((resolve) => {
    parec.once('close', resolve);
    parec.once('error', resolve);
  });
  let heard;
  const ready = new Promise((resolve) => { heard = resolve; });
  exited.then(() => heard(false));
  const listener = { taking: null, ready };
  parec.stdout.on('data', (chunk) => {
    heard(true);
    const taken = listener.taking;
    if (!taken) return;
    taken.firstAt ??= Date.now() - (chunk.length / 2 / rate) * 1000;
    taken.chunks.push(chunk);
  });
  listener.stop = async () => {
    if (parec.exitCode === null && parec.signalCode === null) parec.kill('SIGTERM');
    await exited;
  };
  return listener;
}

export async function startSoundServer() {
  const dir = mkdtempSync(join(tmpdir(), 'kestrim-pulse-'));
  const runtime = join(dir, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const socket = join(runtime, 'native');
  const config = join(dir, 'pulse.pa');
  // A configuration of its own: no sound card is looked for, no cookie is needed.
  writeFileSync(config, [
    `load-module module-null-sink sink_name=kestrim rate=${rate}`,
    'set-default-sink kestrim',
    `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
    '',
  ].join('\n'));
  const env = {
    ...process.env, HOME: dir, XDG_RUNTIME_DIR: runtime, XDG_CONFIG_HOME: join(dir, 'config'),
    PULSE_SERVER: `unix:${socket}`,
  };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  // -n: no default script; run by root it warns, and runs all the same.
  const server = spawn('pulseaudio', ['-n', '-F', config, '--daemonize=no',
    '--exit-idle-time=-1', '--use-pid-file=no', '--system=no', '--log-target=stderr'],
  { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  server.stderr.on('data', (chunk) => { log += chunk; });
  const exited = new Promise((resolve) => {
    server.once('exit', resolve);
    server.once('error', resolve);
  });
  let listener = null;
  const stop = async () => {
    await listener?.stop();
    if (server.exitCode === null && server.signalCode === null) server.kill('SIGTERM');
    await exited;
    rmSync(dir, { recursive: true, force: true });
  };
  const failed = await new Promise((resolve) => {
    server.once('error', (error) => resolve(`${error.message} (install pulseaudio)`));
    const deadline = Date.now() + startTimeout;
    const poll = () => {
      const info = spawnSync('pactl', ['info'], { env, encoding: 'utf8' });
      if (/Default Sink: kestrim/.test(info.stdout ?? '')) resolve(null);
      else if (server.exitCode !== null || Date.now() > deadline) resolve(`pulseaudio: ${log}`);
      else setTimeout(poll, 50);
    };
    poll();
  });
  if (failed) {
    await stop();
    throw new Error(`the sound server did not start: ${failed}`);
  }

  // The output as quick or as slow to start a stream as `latency` (ms) says; resolves once
  // the sink runs at that pace.
  const setOutput = async (latency) => {
    await listener?.stop();
    listener = listen(env, latency);
    // The first block comes after the one the sink was rendering, up to two seconds.
    if (!await Promise.race([listener.ready, sleep(startTimeout + slowOutput).then(() => false)])) {
      throw new Error('the sound server\'s monitor gave parec nothing (install pulseaudio-utils)');
    }
  };
  try {
    await setOutput(quickOutput);
  } catch (error) {
    await stop();
    throw error;
  }

  // Keeps what the sink plays until stop(), which resolves to the samples (-1 to 1) and the
  // time (ms since 1970) of the first: its block's arrival less the block's length.
  const record = () => {
    const taken = { chunks: [], firstAt: null };
    const from = listener;
    from.taking = taken;
    return {
      stop: async () => {
        if (from.taking === taken) from.taking = null;
        const bytes = Buffer.concat(taken.chunks);
        const samples = new Float32Array(bytes.length >> 1);
        for (let i = 0; i < samples.length; i++) samples[i] = bytes.readInt16LE(i * 2) / 32768;
        return { rate, samples, startedAt: taken.firstAt };
      },
    };
  };
  return { env: { PULSE_SERVER: env.PULSE_SERVER }, stop, record, setOutput };
}

const loud = 0.02; // a sample above this is sound

// What a recording holds from `from` (ms since 1970) on: when the sound began and ended, the
// longest silence inside it (ms), and the pitch of its first tenth of a second, from its
// upward zero crossings (Hz). Null for silence.
export function soundIn({ rate: perSecond, samples, startedAt }, from) {
  const timeOf = (i) => startedAt + (i / perSecond) * 1000;
  let first = Math.max(0, Math.ceil(((from - startedAt) / 1000) * perSecond));
  while (first < samples.length && Math.abs(samples[first]) < loud) first++;
  if (first >= samples.length) return null;
  let last = samples.length - 1;
  while (Math.abs(samples[last]) < loud) last--;
  // A square wave crosses zero twice a period; anything quiet for longer is a gap.
  let gap = 0;
  for (let i = first, quiet = 0; i <= last; i++) {
    quiet = Math.abs(samples[i]) < loud ? quiet + 1 : 0;
    gap = Math.max(gap, quiet);
  }
  const crossings = [];
  for (let i = first + 1; i < Math.min(first + perSecond / 10, samples.length); i++) {
    if (samples[i - 1] < 0 && samples[i] >= 0) crossings.push(i);
  }
  const pitch = ((crossings.length - 1) * perSecond) / (crossings.at(-1) - crossings[0]);
  return {
    begin: timeOf(first), end: timeOf(last), gap: (gap / perSecond) * 1000, pitch,
  };
}
