// A PulseAudio server of the run's own, with a null sink, on a socket in a private folder:
// Firefox plays Web Audio only through a sound server (without one its AudioContext never
// starts), and this one meets no session's server and needs no session bus.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const startTimeout = 10_000;

export async function startSoundServer() {
  const dir = mkdtempSync(join(tmpdir(), 'kestrim-pulse-'));
  const runtime = join(dir, 'run');
  mkdirSync(runtime, { mode: 0o700 });
  const socket = join(runtime, 'native');
  const config = join(dir, 'pulse.pa');
  // A configuration of its own: no sound card is looked for, no cookie is needed.
  writeFileSync(config, [
    'load-module module-null-sink sink_name=kestrim rate=48000',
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
  const stop = async () => {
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
  return { env: { PULSE_SERVER: env.PULSE_SERVER }, stop };
}
