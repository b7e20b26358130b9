// The page's side of KESTRIM's devices: what only a browser can do. The C++ side draws the
// screen, maps keys and runs the story; this file loads it, puts its frames on the canvas,
// forwards key events and touches, schedules its tones with Web Audio and wakes its waits.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const page = $('page');
  const story = $('story');
  const canvas = $('screen');
  // Desynchronized: a frame, and each change of the blinking cursor, goes to the screen
  // without a trip through the page's compositing, which halves what a blink costs.
  const context = canvas.getContext('2d', { alpha: false, desynchronized: true });
  const hint = $('hint');
  const failure = $('failure');
  const log = $('log');
  const touch = { row: $('touch'), answers: $('answers'), line: $('line'), name: $('name') };
  const buttons = {
    again: $('again'), stop: $('stop'), mute: $('mute'), a: $('answer-a'), b: $('answer-b'),
    enter: $('enter'), escape: $('escape'),
  };
  const params = new URLSearchParams(location.search);
  // The module's files stand beside this script, wherever the site is mounted.
  const here = document.currentScript.src;

  // ---- What outside checks and the tests read ----
  // The screen's cells, the cursor, the end and the exit code always; the frames, the tones
  // and the timings only when the address asks for them (?record), and never without bound.
  const recording = params.has('record');
  const frameLimit = 256;
  const state = {
    cells: new Uint8Array(4000), cursor: null, ended: false, exitCode: null, failure: null,
    wait: 'none', waiting: false, waits: 0, runs: 0, stillCursor: params.has('still'),
    audioState: () => (audio.context ? audio.context.state : 'none'),
    volume: () => audio.master?.gain.value ?? null,
    cursorShown: () => mark !== null,
    memory: () => picture?.heap.buffer.byteLength ?? 0, // the module's memory, in bytes
  };
  if (recording) {
    Object.assign(state, {
      frames: [], tones: [], analyser: null,
      firstFrameAt: null, keyAt: null, frameAt: null, paintedAt: null,
    });
  }
  window.kestrim = state;

  function hex(bytes) {
    let out = '';
    for (const b of bytes) out += (b < 16 ? '0' : '') + b.toString(16);
    return out;
  }

  // As the picture tool prints it: cells, cursor row and column, what the key is awaited for.
  function record(cells, cursor) {
    const line = `${hex(cells)} ${(cursor.y - 13) / 16} ${cursor.x / 8} ${state.wait}`;
    state.frames.push(line);
    if (state.frames.length > frameLimit) state.frames.shift();
    state.frameAt = performance.now();
    if (state.firstFrameAt === null) state.firstFrameAt = state.frameAt;
    requestAnimationFrame(() => { state.paintedAt = performance.now(); });
  }

  // ---- Screen ----
  const width = 640;
  const height = 400;
  // The picture lives in the module's memory: its heap view and where it starts.
  let picture = null;

  function pixels() {
    const { heap, at } = picture;
    if (heap.buffer.byteLength === 0) return null; // the memory grew: the next frame brings it
    return new ImageData(new Uint8ClampedArray(heap.buffer, at, width * height * 4), width, height);
  }

  function putPixels(x, y, w, h) {
    const image = picture && pixels();
    if (image) context.putImageData(image, 0, 0, x, y, w, h);
  }

  // The cursor's mark as it stands on the canvas, if it is drawn.
  let mark = null;

  function drawMark(on) {
    if (mark) putPixels(mark.x, mark.y, 8, 2);
    mark = null;
    const c = state.cursor;
    if (!on || !c || state.ended) return;
    context.fillStyle = c.color;
    context.fillRect(c.x, c.y, 8, 2);
    mark = c;
  }

  // The PC's cursor blinks, changing every 16 frames at 60 Hz; after ten seconds without a new
  // frame it stays on, so that a page left waiting runs no timer (as desktop cursors do).
  const blinkPeriod = 267;
  const blinkFor = 10_000;
  const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)');
  let blink = null;

  function stopBlink() {
    if (blink !== null) clearInterval(blink);
    blink = null;
  }

  function startBlink() {
    stopBlink();
    drawMark(true);
    if (!state.cursor || state.ended || state.stillCursor || reducedMotion.matches) return;
    const until = performance.now() + blinkFor;
    let on = true;
    blink = setInterval(() => {
      on = !on || performance.now() >= until;
      drawMark(on);
      if (performance.now() >= until) stopBlink();
    }, blinkPeriod);
  }
  reducedMotion.addEventListener('change', startBlink);

  function show(heap, at, [x, y, w, h], cells, cursorX, cursorY, color, text, news) {
    picture = { heap, at };
    if (w > 0) putPixels(x, y, w, h);
    state.cursor = cursorX < 0 ? null
      : { x: cursorX, y: cursorY, color: '#' + color.toString(16).padStart(6, '0') };
    startBlink();
    state.cells = cells;
    if (recording && state.cursor) record(cells, state.cursor);
    canvas.setAttribute('aria-label', text || 'empty screen');
    // The OOPS notice gone, the question is back and nothing on the screen is new: the scene
    // is read again, so that the player hears that the key was taken and what is asked.
    const asked = !news && state.wait === 'choice' && waitBefore === 'notice';
    if (news || asked) announce(news || text);
  }

  // The live region a screen reader follows: each window's text as it appears.
  const logLimit = 60;
  function announce(text) {
    const entry = document.createElement('p');
    entry.textContent = text;
    log.append(entry);
    while (log.childElementCount > logLimit) log.firstElementChild.remove();
  }

  // The screen as large as the viewport allows beside the rows below it: whole device pixels
  // per screen pixel where they fit (at a device pixel ratio of 1.25, a factor of 2 is 1.6 CSS
  // pixels), else the largest size that fits, still unsmoothed. Never cropped.
  function fit() {
    const style = getComputedStyle(page);
    const gap = parseFloat(style.rowGap) || 0;
    let below = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
    for (const element of page.children) {
      if (element === story || element.hidden || element.offsetParent === null) continue;
      if (getComputedStyle(element).position === 'absolute') continue;
      below += element.offsetHeight + gap;
    }
    const viewport = window.visualViewport;
    const roomX = Math.min(document.documentElement.clientWidth,
      viewport ? viewport.width * viewport.scale : innerWidth) - 8;
    const roomY = (viewport ? viewport.height * viewport.scale : innerHeight) - below;
    const ratio = window.devicePixelRatio || 1;
    const whole = Math.floor(Math.min(roomX * ratio / width, roomY * ratio / height) + 1e-6);
    const scale = whole >= 1 ? whole / ratio : Math.max(0.1, Math.min(roomX / width, roomY / height));
    canvas.style.width = `${width * scale}px`;
    canvas.style.height = `${height * scale}px`;
  }

  // A new device pixel ratio (zoom, another monitor) asks for a new fit.
  function watchRatio() {
    matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`)
      .addEventListener('change', () => { fit(); watchRatio(); }, { once: true });
  }
  addEventListener('resize', fit);
  window.visualViewport?.addEventListener('resize', fit);
  watchRatio();
  // The rows below the screen change their height with what they hold (a hint on two lines,
  // the touch controls, a failure): the screen makes room.
  const rows = new ResizeObserver(fit);
  for (const element of page.children) if (element !== story) rows.observe(element);

  // ---- The wait in progress, and what the player can do at it ----
  // The run says what each key is awaited for; the page offers the controls that fit and one
  // line of text.
  const hints = {
    any_key: ['Press any key to go on.', 'Tap the screen to go on.'],
    choice: ['Answer with a or b.', 'Tap a or b to answer.'],
    notice: ['Press any key to see the question again.', 'Tap the screen to see the question again.'],
    line: ["Type your roommate's name, then Enter; Esc gives up.",
      "Type your roommate's name, then tap Enter."],
    last_key: ['Press any key to finish.', 'Tap the screen to finish.'],
    none: ['', ''],
    tune: ['The tune plays.', 'The tune plays.'],
    ended: ['The end. Play again starts a new day.', 'The end. Play again starts a new day.'],
    stopped: ['Stopped. Play again starts a new day.', 'Stopped. Play again starts a new day.'],
  };
  const anyKey = new Set(['any_key', 'notice', 'last_key']);
  const coarsePointer = matchMedia('(pointer: coarse)');
  let touchMode = coarsePointer.matches;

  let waitBefore = 'none';

  function setWait(wait) {
    const wasLine = state.wait === 'line';
    if (wait !== state.wait) waitBefore = state.wait;
    state.wait = wait;
    hint.textContent = (hints[wait] ?? hints.none)[touchMode ? 1 : 0];
    touch.row.hidden = !touchMode;
    touch.answers.hidden = wait !== 'choice';
    touch.line.hidden = wait !== 'line';
    if (touchMode && wait === 'line' && !wasLine) startLine();
    if (wasLine && wait !== 'line' && document.activeElement === touch.name) {
      story.focus({ preventScroll: true });
    }
  }

  // Browsers count a key, a click or the end of a touch as the gesture that allows sound.
  addEventListener('pointerup', wakeAudio, { capture: true, passive: true });
  addEventListener('pointerdown', (event) => {
    if (event.pointerType !== 'touch' || touchMode) return;
    touchMode = true;
    setWait(state.wait);
  }, { capture: true, passive: true });

  // ---- Keys ----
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
  const answerBits = { taken: 1, queued: 2, stop: 4 };
  const keyField = 32;
  let stopped = false;

  // A key as KeyboardEvent names it, given to the run; the answer says what the page did.
  function sendKey(key, code = '', modifiers = 0, at = performance.now()) {
    if (!kestrimModule || state.ended) return 0;
    // The run may be asleep in a wait: plain calls only, no runtime allocation.
    const text = kestrimModule._kestrim_key_text();
    kestrimModule.stringToUTF8(key, text, keyField);
    kestrimModule.stringToUTF8(code, text + keyField, keyField);
    const answer = kestrimModule._kestrim_key(modifiers);
    if (answer & answerBits.stop) stopped = true;
    if (answer & answerBits.queued) {
      if (recording) state.keyAt = at;
      wakeRun();
    }
    return answer;
  }

  // Ctrl+Z and Ctrl+Break are the story's, even in the name's field.
  function storyChord(event) {
    return event.ctrlKey && !event.altKey &&
      (event.code === 'KeyZ' || event.key === 'Cancel' || event.code === 'Pause');
  }

  addEventListener('keydown', (event) => {
    if (!kestrimModule || event.isComposing) return;
    // Enter and Space on a control are the control's.
    if (event.target instanceof HTMLButtonElement && (event.key === 'Enter' || event.key === ' ')) {
      return;
    }
    // In the name's field the field edits the text; Enter and Esc end it.
    if (event.target === touch.name && event.key !== 'Enter' && event.key !== 'Escape' &&
        !storyChord(event)) {
      return;
    }
    wakeAudio();
    const modifiers = (event.ctrlKey ? 1 : 0) | (event.altKey ? 2 : 0) | (event.metaKey ? 4 : 0);
    if (sendKey(event.key, event.code, modifiers, event.timeStamp) & answerBits.taken) {
      event.preventDefault();
    }
  });

  // ---- Touch ----
  // A tap on the screen is any key where any key closes a window.
  story.addEventListener('click', () => {
    if (anyKey.has(state.wait) && state.waiting) sendKey(' ', 'Space');
  });

  for (const [button, key] of [[buttons.a, 'a'], [buttons.b, 'b']]) {
    button.addEventListener('click', () => {
      if (state.wait !== 'choice') return;
      story.focus({ preventScroll: true });
      sendKey(key, `Key${key.toUpperCase()}`);
    });
  }

  // The name: the system keyboard types into a field, and each change is given to the run as
  // the keys that make it (the cursor moved to the change, Backspace, the new characters), so
  // that the story's line always holds what the field shows.
  let line = '';
  let caret = 0;

  function startLine() {
    line = '';
    caret = 0;
    touch.name.value = '';
    touch.name.focus({ preventScroll: true });
  }

  function moveCaret(to) {
    for (; caret < to; caret++) sendKey('ArrowRight');
    for (; caret > to; caret--) sendKey('ArrowLeft');
  }

  touch.name.addEventListener('input', () => {
    if (state.wait !== 'line') return;
    const now = touch.name.value;
    let start = 0;
    while (start < line.length && start < now.length && line[start] === now[start]) start++;
    let end = 0;
    while (end < line.length - start && end < now.length - start &&
           line[line.length - 1 - end] === now[now.length - 1 - end]) end++;
    moveCaret(line.length - end);
    for (; caret > start; caret--) sendKey('Backspace');
    let taken = '';
    for (const character of now.slice(start, now.length - end)) {
      if (sendKey(character) & answerBits.queued) taken += character;
    }
    line = line.slice(0, start) + taken + line.slice(line.length - end);
    caret = start + taken.length;
    if (line !== now) {
      touch.name.value = line;
      touch.name.setSelectionRange(caret, caret);
    }
  });

  // Enter and Esc keep the focus in the field, so that the system keyboard stays up.
  for (const [button, key] of [[buttons.enter, 'Enter'], [buttons.escape, 'Escape']]) {
    button.addEventListener('pointerdown', (event) => event.preventDefault());
    button.addEventListener('click', () => {
      if (state.wait === 'line') sendKey(key);
    });
  }

  // ---- Sound ----
  // The AudioContext is made at the player's first key or touch (browsers allow sound only
  // after one) and woken at each one after, so that its output is already starting when the
  // key brings a tune; it is suspended once neither a key nor a tone has come for a while, so
  // that a waiting page costs nothing. An output can take a second or two to start a stream
  // (a wireless headset waking, a sound server waking its card), and some browsers hold their
  // audio clock until it has: a tune waits for that clock to run, and its notes keep their
  // timing on it.
  // The context, its output gain (Mute) and where notes go in (the gain, or an analyser for
  // the tests); the band-limited waves made so far; when the last note ends, on which clock
  // (the context, or null for the page's); whether a tone is in progress; the timer that
  // suspends the context.
  const audio = {
    context: null, master: null, input: null, waves: new Map(), next: 0, clock: null,
    playing: false, idle: null,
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

  let muted = storedMute();

  function makeAudio() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    try {
      const ctx = new Context();
      const master = ctx.createGain();
      master.gain.value = muted ? 0 : 1;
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
  function wakeAudio() {
    if (!audio.context) makeAudio();
    const ctx = audio.context;
    if (!ctx) return;
    if (ctx.state === 'suspended') ctx.resume().catch(() => {});
    idleSoon();
  }

  function idleSoon() {
    clearTimeout(audio.idle);
    audio.idle = setTimeout(() => {
      audio.idle = null;
      const ctx = audio.context;
      // A tone waiting for the output, or a note still sounding, keeps it.
      const sounding = audio.clock === ctx && ctx.state === 'running' && ctx.currentTime < audio.next;
      if (audio.playing || sounding) idleSoon();
      else if (ctx.state !== 'closed') ctx.suspend().catch(() => {});
    }, idleAfter);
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

  async function tone(frequency, seconds) {
    setWait('tune');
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

  function showMute() {
    buttons.mute.setAttribute('aria-pressed', String(muted));
    if (audio.master) audio.master.gain.value = muted ? 0 : 1;
  }

  buttons.mute.addEventListener('click', () => {
    muted = !muted;
    storeMute(muted);
    showMute();
  });
  showMute();

  // ---- Runs ----
  buttons.stop.addEventListener('click', () => {
    if (!kestrimModule || state.ended) return;
    stopped = true;
    kestrimModule._kestrim_stop();
    wakeRun();
  });

  function ended(code) {
    state.exitCode = code;
    state.ended = true;
    state.waiting = false;
    stopBlink();
    drawMark(false);
    setWait(stopped ? 'stopped' : 'ended');
    // The focus stays where the player is; only a Stop button that goes away hands it on.
    const onStop = document.activeElement === buttons.stop;
    buttons.stop.hidden = true;
    buttons.again.hidden = false;
    if (onStop) buttons.again.focus();
    announce(stopped ? 'The story was stopped. Play again, the next button, starts a new day.'
      : 'The story is over. Play again, the next button, starts a new day.');
  }

  async function play() {
    buttons.again.hidden = true;
    buttons.stop.hidden = false;
    stopped = false;
    state.ended = false;
    state.exitCode = null;
    state.waits = 0;
    state.runs += 1;
    if (recording) {
      state.frames = [];
      state.tones = [];
    }
    let code;
    try {
      code = await kestrimModule.ccall('kestrim_play', 'number', [], [], { async: true });
    } catch (error) {
      fail(`KESTRIM stopped with an internal error: ${error.message ?? error}`);
      return;
    }
    ended(code);
  }

  buttons.again.addEventListener('click', () => {
    story.focus();
    play();
  });

  // ---- Loading, and what the player sees when it fails ----
  function fail(message) {
    if (state.failure) return;
    state.failure = message;
    kestrimModule = null;
    stopBlink();
    hint.hidden = true;
    failure.textContent = message;
    failure.hidden = false;
    story.setAttribute('aria-busy', 'false');
    canvas.setAttribute('aria-label', 'KESTRIM could not start');
    touch.row.hidden = true;
    $('controls').hidden = true; // nothing to stop or to mute
  }

  async function fetched(name) {
    const url = new URL(name, here).href;
    let response;
    try {
      response = await fetch(url, { credentials: 'same-origin' });
    } catch (error) {
      throw new Error(`${name} could not be fetched from ${url}: ${error.message}.`);
    }
    if (!response.ok) {
      throw new Error(`${name} could not be loaded: the server answered ${response.status}` +
        `${response.statusText ? ' ' + response.statusText : ''} for ${url}.`);
    }
    return response.arrayBuffer();
  }

  // The module compiled here rather than by the runtime, so that every way it can fail has a
  // plain reason.
  async function instantiate(imports) {
    const bytes = await fetched('kestrim.wasm');
    try {
      return await WebAssembly.instantiate(bytes, imports);
    } catch (error) {
      if (/Content.Security.Policy|CSP|unsafe-eval/i.test(error.message)) {
        throw new Error('The browser refused to run kestrim.wasm: the site\'s Content-Security-' +
          'Policy must allow WebAssembly (script-src \'wasm-unsafe-eval\').');
      }
      throw new Error(`kestrim.wasm could not be started: ${error.message}.`);
    }
  }

  function startModule() {
    let loading;
    try {
      loading = createKestrim(moduleOptions());
    } catch (error) {
      fail(`KESTRIM could not start: ${error.message}`);
      return;
    }
    loading.then((module) => {
      kestrimModule = module;
      story.setAttribute('aria-busy', 'false');
      play();
    }, (error) => fail(`KESTRIM could not start: ${error.message ?? error}`));
  }

  function moduleOptions() {
    return {
      kestrimShow: show, kestrimExpect: setWait, kestrimKeyWait: keyWait, kestrimTone: tone,
      instantiateWasm(imports, done) {
        instantiate(imports).then((result) => done(result.instance, result.module),
          (error) => fail(error.message));
        return {};
      },
      onAbort: (what) => fail(`KESTRIM stopped with an internal error: ${what}`),
    };
  }

  function loadScript() {
    const script = document.createElement('script');
    script.src = new URL('kestrim.js', here).href;
    script.addEventListener('load', () => {
      if (typeof createKestrim === 'function') startModule();
      else fail('kestrim.js loaded, but it is not KESTRIM\'s module: rebuild the site.');
    });
    script.addEventListener('error', () => {
      fetch(script.src, { method: 'HEAD' }).then(
        (r) => fail(r.ok ? 'The browser refused kestrim.js: the site\'s Content-Security-Policy ' +
          'must allow scripts from the site itself.'
          : `kestrim.js could not be loaded: the server answered ${r.status} for ${script.src}.`),
        () => fail(`kestrim.js could not be loaded from ${script.src}.`));
    });
    document.head.append(script);
  }

  setWait('none');
  hint.textContent = 'KESTRIM is loading…';
  fit();
  story.focus({ preventScroll: true });
  if (location.protocol === 'file:') {
    fail('KESTRIM cannot start from a file on disk: browsers load its WebAssembly module only ' +
      'from a web server. Serve the site with scripts/web.sh (from KESTRIM\'s source tree) and ' +
      'open the address it prints.');
  } else if (typeof WebAssembly !== 'object') {
    fail('This browser cannot run WebAssembly, which KESTRIM needs.');
  } else {
    loadScript();
  }
})();
