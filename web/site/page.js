// The page's side of KESTRIM's devices: what only a browser can do. The C++ side draws the
// screen, maps keys and runs the story; this file puts frames on the canvas, forwards key
// events, schedules tones with Web Audio and wakes the run's waits.
'use strict';

(() => {
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', { alpha: false });
  const log = document.getElementById('log');
  const buttons = {
    again: document.getElementById('again'),
    stop: document.getElementById('stop'),
    mute: document.getElementById('mute'),
  };
  const params = new URLSearchParams(location.search);
  const blinkPeriod = 267; // ms on and off: the VGA cursor changes every 16 frames at 60 Hz
  const logLimit = 60;

  // What the page shows and hears, for its tests and benchmarks.
  const state = {
    cells: new Uint8Array(4000), cursor: null, frames: [], waits: 0, waiting: false,
    tones: [], ended: false, exitCode: null, firstFrameAt: null, keyAt: null, frameAt: null,
    paintedAt: null,
    runs: 0, analyser: null, stillCursor: params.has('still'),
  };
  window.kestrim = state;

  // ---- Screen ----
  let frame = null;
  let blinkOn = true;

  function drawCursor() {
    const c = state.cursor;
    if (!c) return;
    if (blinkOn || state.stillCursor) {
      context.fillStyle = c.color;
      context.fillRect(c.x, c.y, 8, 2);
    } else {
      context.putImageData(frame, 0, 0, c.x, c.y, 8, 2);
    }
  }

  function hex(bytes) {
    let out = '';
    for (const b of bytes) out += (b < 16 ? '0' : '') + b.toString(16);
    return out;
  }

  function show(rgba, cells, cursorX, cursorY, color, text, news) {
    frame = new ImageData(new Uint8ClampedArray(rgba.buffer), 640, 400);
    context.putImageData(frame, 0, 0);
    state.cursor = cursorX < 0 ? null
      : { x: cursorX, y: cursorY, color: '#' + color.toString(16).padStart(6, '0') };
    blinkOn = true;
    drawCursor();
    state.cells = cells;
    if (state.cursor) {
      state.frames.push(hex(cells) + ' ' + ((cursorY - 13) / 16) + ' ' + (cursorX / 8));
    }
    state.frameAt = performance.now();
    if (state.firstFrameAt === null) state.firstFrameAt = state.frameAt;
    requestAnimationFrame(() => { state.paintedAt = performance.now(); });
    canvas.setAttribute('aria-label', text || 'empty screen');
    if (news) {
      const entry = document.createElement('p');
      entry.textContent = news;
      log.append(entry);
      while (log.childElementCount > logLimit) log.firstElementChild.remove();
    }
  }

  setInterval(() => {
    blinkOn = !blinkOn;
    if (frame && state.cursor && !state.stillCursor) drawCursor();
  }, blinkPeriod);

  // Whole multiples of 640x400 that fit the window, so every pixel stays square and sharp.
  function fit() {
    const room = document.getElementById('controls').offsetHeight;
    const scale = Math.max(1, Math.floor(Math.min(innerWidth / 640, (innerHeight - room) / 400)));
    canvas.style.width = 640 * scale + 'px';
    canvas.style.height = 400 * scale + 'px';
  }
  addEventListener('resize', fit);
  fit();

  // ---- Keyboard ----
  let wake = null;

  function keyWait() {
    state.waits += 1;
    state.waiting = true;
    return new Promise((resolve) => { wake = resolve; });
  }

  // A resolved promise resumes the run from an empty stack, after this event's handler.
  function wakeRun() {
    const resume = wake;
    wake = null;
    if (resume) {
      state.waiting = false;
      resume();
    }
  }

  let kestrimModule = null;
  const taken = 1;
  const queued = 2;
  const keyField = 32;

  addEventListener('keydown', (event) => {
    if (!kestrimModule) return;
    // Enter and Space on a control are the control's.
    if (event.target instanceof HTMLButtonElement && (event.key === 'Enter' || event.key === ' ')) {
      return;
    }
    startAudio();
    const modifiers = (event.ctrlKey ? 1 : 0) | (event.altKey ? 2 : 0) | (event.metaKey ? 4 : 0);
    // The run may be asleep in a wait: plain calls only, no runtime allocation.
    const text = kestrimModule._kestrim_key_text();
    kestrimModule.stringToUTF8(event.key, text, keyField);
    kestrimModule.stringToUTF8(event.code, text + keyField, keyField);
    const answer = kestrimModule._kestrim_key(modifiers);
    if (answer & taken) event.preventDefault();
    if (answer & queued) {
      state.keyAt = event.timeStamp;
      wakeRun();
    }
  });

  // ---- Sound ----
  const audio = { context: null, master: null, waves: new Map(), next: 0, clock: null };
  const level = 0.15;
  const fade = 0.003; // s: the edges of each note, so that it starts and stops without a click
  // s: a tone returns this early, so that the next note is queued before this one ends, even
  // on a busy machine whose timers fire late.
  const lead = 0.12;

  function startAudio() {
    if (audio.context || !(window.AudioContext || window.webkitAudioContext)) return;
    try {
      const ctx = new (window.AudioContext || window.webkitAudioContext)();
      const analyser = ctx.createAnalyser();
      analyser.fftSize = 16384;
      const master = ctx.createGain();
      analyser.connect(master);
      master.connect(ctx.destination);
      audio.context = ctx;
      audio.master = master;
      state.analyser = analyser;
      ctx.resume().catch(() => {});
    } catch (error) {
      audio.context = null; // the tune passes in silence
    }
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

  // The audio clock when sound plays, else the page's clock, in seconds.
  function clock() {
    const ctx = audio.context;
    if (ctx && ctx.state === 'running') return { ctx, now: () => ctx.currentTime };
    return { ctx: null, now: () => performance.now() / 1000 };
  }

  function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

  async function tone(frequency, seconds) {
    const { ctx, now } = clock();
    if (audio.clock !== ctx) {
      audio.clock = ctx;
      audio.next = 0;
    }
    // Back to back with the note before when it is still playing; a fresh tune starts soon.
    const start = audio.next >= now() ? audio.next : now() + 0.02;
    const end = start + seconds;
    audio.next = end;
    state.tones.push({ frequency, start, end, audio: !!ctx });
    if (ctx) {
      const oscillator = ctx.createOscillator();
      oscillator.setPeriodicWave(squareWave(ctx, frequency));
      oscillator.frequency.value = frequency;
      const envelope = ctx.createGain();
      envelope.gain.setValueAtTime(0, start);
      envelope.gain.linearRampToValueAtTime(level, start + fade);
      envelope.gain.setValueAtTime(level, end - fade);
      envelope.gain.linearRampToValueAtTime(0, end);
      oscillator.connect(envelope).connect(state.analyser);
      oscillator.start(start);
      oscillator.stop(end);
    }
    while (now() < end - lead) await sleep(Math.max(1, (end - lead - now()) * 1000));
  }

  buttons.mute.addEventListener('click', () => {
    startAudio();
    const muted = buttons.mute.getAttribute('aria-pressed') !== 'true';
    buttons.mute.setAttribute('aria-pressed', String(muted));
    buttons.mute.textContent = muted ? 'Unmute' : 'Mute';
    if (audio.master) audio.master.gain.value = muted ? 0 : 1;
    canvas.focus();
  });

  // ---- Runs ----
  buttons.stop.addEventListener('click', () => {
    if (kestrimModule) {
      kestrimModule._kestrim_stop();
      wakeRun();
    }
    canvas.focus();
  });

  async function play() {
    buttons.again.hidden = true;
    buttons.stop.disabled = false;
    state.ended = false;
    state.frames = [];
    state.tones = [];
    state.waits = 0;
    state.runs += 1;
    state.exitCode = await kestrimModule.ccall('kestrim_play', 'number', [], [], { async: true });
    state.ended = true;
    state.waiting = false;
    buttons.stop.disabled = true;
    buttons.again.hidden = false;
    // The last screen stays; the next thing to do is the button.
    buttons.again.focus();
  }

  buttons.again.addEventListener('click', () => {
    canvas.focus();
    play();
  });

  canvas.focus();
  createKestrim({ kestrimShow: show, kestrimKeyWait: keyWait, kestrimTone: tone }).then((m) => {
    kestrimModule = m;
    play();
  });
})();
