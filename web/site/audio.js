// The tune through Web Audio, and Mute.
//
// The AudioContext is made at the player's first key or touch (browsers allow sound only
// after one) and woken at each one after, so that its output is already starting when the
// key brings a tune; it is suspended once neither a key nor a tone has come for a while, so
// that a waiting page costs nothing. An output can take a second or two to start a stream
// (a wireless headset waking, a sound server waking its card), and some browsers hold their
// audio clock until it has: a tune waits for that clock to run, and its notes keep their
// timing on it.
import { recording, state } from './state.js';

// The context, its output gain (Mute) and where notes go in (the gain, or an analyser for
// the tests); the band-limited waves made so far; when the last note ends, on which clock
// (the context, or null for the page's); whether a tone is in progress; the timer that
// suspends the context, and the last key or tone it counts from.
const audio = {
  context: null, master: null, input: null, waves: new Map(), next: 0, clock: null,
  playing: false, idle: null, activeAt: 0,
};
const level = 0.15;
const fade = 0.003; // s: the edges of each note, so that it starts and stops without a click
// s: a tone returns this early, so that the next note is queued before this one ends, even
// on a busy machine whose timers fire late.
const lead = 0.12;
const idleAfter = 3000; // ms without a key or a tone before the context is suspended
const startWait = 3000; // ms a tune waits for the output to run before it passes in silence
const muteKey = 'kestrim.muted';

function storedMute() {
  try {
    return localStorage.getItem(muteKey) === '1';
  } catch {
    return false; // storage refused: nothing is remembered
  }
}

function storeMute(muted) {
  try {
    localStorage.setItem(muteKey, muted ? '1' : '0');
  } catch {
    // storage refused: the setting lasts for this visit
  }
}

// Read at its first use, which comes after the first frame (opening the storage took the
// page's start a millisecond).
let muted = null;
const isMuted = () => (muted ??= storedMute());

function makeAudio() {
  const Context = window.AudioContext || window.webkitAudioContext;
  if (!Context) return;
  try {
    const ctx = new Context();
    const master = ctx.createGain();
    master.gain.value = isMuted() ? 0 : 1;
    master.connect(ctx.destination);
    audio.context = ctx;
    audio.master = master;
    audio.input = master;
    if (recording) {
      const analyser = ctx.createAnalyser();
      analyser.fftSize = 16384;
      analyser.connect(master);
      audio.input = analyser;
      state.analyser = analyser;
    }
  } catch {
    audio.context = null; // the tune passes in silence
  }
}

// At a key or a touch: leave to play, which a context made or resumed now takes.
export function wakeAudio() {
  if (!audio.context) makeAudio();
  const ctx = audio.context;
  if (!ctx) return;
  if (ctx.state === 'suspended') ctx.resume().catch(() => {});
  idleSoon();
}

// The idle count starts again; one timer serves a stream of keys, each moving its end on.
function idleSoon() {
  audio.activeAt = performance.now();
  audio.idle ??= setTimeout(rest, idleAfter);
}

function rest() {
  audio.idle = null;
  const quiet = performance.now() - audio.activeAt;
  if (quiet < idleAfter) {
    audio.idle = setTimeout(rest, idleAfter - quiet);
    return;
  }
  const ctx = audio.context;
  // A tone waiting for the output, or a note still sounding, keeps it.
  const sounding = audio.clock === ctx && ctx.state === 'running' && ctx.currentTime < audio.next;
  if (audio.playing || sounding) idleSoon();
  else if (ctx.state !== 'closed') ctx.suspend().catch(() => {});
}

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

// Resolves once the context runs, or after `ms`.
function running(ctx, ms) {
  return new Promise((resolve) => {
    let timer = null;
    const done = () => {
      clearTimeout(timer);
      ctx.removeEventListener('statechange', check);
      resolve();
    };
    const check = () => { if (ctx.state === 'running') done(); };
    timer = setTimeout(done, ms);
    ctx.addEventListener('statechange', check);
    check();
  });
}

// A clock's time in seconds: the context's, or the page's for null.
const timeOn = (clock) => (clock ? clock.currentTime : performance.now() / 1000);

// The clock a tone keeps. A note that follows one still sounding keeps that one's, so that
// a tune is timed on one clock; a tune's first note takes the audio clock once the output
// runs (resumed, and awaited up to startWait), else the page's, and passes in silence.
async function toneClock() {
  const last = audio.clock;
  if ((!last || last.state === 'running') && audio.next >= timeOn(last)) return last;
  const ctx = audio.context;
  if (!ctx) return null;
  if (ctx.state !== 'running') {
    ctx.resume().catch(() => {});
    await running(ctx, startWait);
  }
  return ctx.state === 'running' ? ctx : null;
}

// The square wave's odd harmonics below the Nyquist frequency: a band-limited square.
function squareWave(ctx, frequency) {
  let wave = audio.waves.get(frequency);
  if (wave) return wave;
  const count = Math.max(1, Math.floor(ctx.sampleRate / 2 / frequency));
  const real = new Float32Array(count + 1);
  const imag = new Float32Array(count + 1);
  for (let n = 1; n <= count; n += 2) imag[n] = 4 / (Math.PI * n);
  wave = ctx.createPeriodicWave(real, imag);
  audio.waves.set(frequency, wave);
  return wave;
}

function schedule(ctx, frequency, start, end) {
  const oscillator = ctx.createOscillator();
  oscillator.setPeriodicWave(squareWave(ctx, frequency));
  oscillator.frequency.value = frequency;
  const envelope = ctx.createGain();
  envelope.gain.setValueAtTime(0, start);
  envelope.gain.linearRampToValueAtTime(level, start + fade);
  envelope.gain.setValueAtTime(level, end - fade);
  envelope.gain.linearRampToValueAtTime(0, end);
  oscillator.connect(envelope).connect(audio.input);
  oscillator.start(start);
  oscillator.stop(end);
}

export async function tone(frequency, seconds) {
  audio.playing = true;
  try {
    const ctx = await toneClock();
    const now = () => timeOn(ctx);
    if (audio.clock !== ctx) {
      audio.clock = ctx;
      audio.next = 0;
    }
    // Back to back with the note before when it is still playing; a fresh tune starts soon.
    const start = audio.next >= now() ? audio.next : now() + 0.02;
    const end = start + seconds;
    audio.next = end;
    if (recording) state.tones.push({ frequency, start, end, audio: !!ctx });
    if (ctx) schedule(ctx, frequency, start, end);
    // A context stopped from outside (the system took the output) stops its clock too.
    while (now() < end - lead && (!ctx || ctx.state === 'running')) {
      await sleep(Math.max(1, (end - lead - now()) * 1000));
    }
  } finally {
    audio.playing = false;
    // The idle count starts again from each note; the next note holds it off.
    if (audio.context) idleSoon();
  }
}

const muteButton = document.getElementById('mute');

// Mute as the player left it, on the button and the output.
export function showMute() {
  muteButton.setAttribute('aria-pressed', String(isMuted()));
  if (audio.master) audio.master.gain.value = isMuted() ? 0 : 1;
}

muteButton.addEventListener('click', () => {
  muted = !isMuted();
  storeMute(muted);
  showMute();
});

// Browsers count a key, a click or the end of a touch as the gesture that allows sound.
addEventListener('pointerup', wakeAudio, { capture: true, passive: true });

export const audioState = () => (audio.context ? audio.context.state : 'none');
export const volume = () => audio.master?.gain.value ?? null;
