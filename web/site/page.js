// The page's side of KESTRIM's devices: what only a browser can do. The C++ side draws the
// screen, maps keys and runs the story; the page loads it (load.js, failure.js), puts its
// frames on the canvas (screen.js, layout.js), as text where the canvas is too small to read
// (reading.js) and before a screen reader (reader.js), forwards key events and touches
// (keys.js, waits.js, touch.js, stop.js), schedules its tones with Web Audio (audio.js), keeps
// what outside checks read (state.js) and the site for play offline (offline.js). This module
// starts the runs.
// The module's loading first: it starts its compile, which the rest's start goes on beside.
import { fail, load } from './load.js';
import { audioState, showMute, tone, volume } from './audio.js';
import { connect, keyWait, resetStop, stop, stopped } from './keys.js';
import { fit } from './layout.js';
import { keepOffline } from './offline.js';
import { announceEnd, readFrame } from './reader.js';
import { showWindow } from './reading.js';
import { cursorShown, hideCursor, memory, present, stopBlink } from './screen.js';
import { newRun, record, recording, showCells, state } from './state.js';
import { calmStop, onStop } from './stop.js';
import { setWait } from './waits.js';

// What outside checks read of the audio and the screen, beside the run's state.
Object.assign(state, { audioState, volume, cursorShown, memory });

const story = document.getElementById('story');
const hint = document.getElementById('hint');
const again = document.getElementById('again');
const stopButton = document.getElementById('stop');
let kestrimModule = null;

// A frame of the run, in the module's memory `heap`: the picture at `at`, of which `changed`
// is the stretch that changed, and the screen's cells at `cellsAt`; `text` the screen's text
// and `news` the text that this frame brought. The run's last frame follows the wait 'none',
// the console's end.
function show(heap, at, changed, cellsAt, cursor, text, news) {
  present(heap, at, changed, cursor);
  showCells(heap, cellsAt);
  if (recording && state.cursor) record(state.cells, state.cursor);
  readFrame(text, news, state.wait === 'none');
}

function ended(code) {
  state.exitCode = code;
  state.ended = true;
  state.waiting = false;
  hideCursor();
  setWait(stopped() ? 'stopped' : 'ended');
  // The focus stays where the player is; only a Stop button that goes away hands it on.
  const onStop = document.activeElement === stopButton;
  stopButton.hidden = true;
  again.hidden = false;
  if (onStop) again.focus();
  announceEnd(stopped() ? 'The story was stopped. Play again, the next button, starts a new day.'
    : 'The story is over. Play again, the next button, starts a new day.');
}

async function play() {
  again.hidden = true;
  calmStop();
  stopButton.hidden = false;
  resetStop();
  newRun();
  let code;
  try {
    code = await kestrimModule.kestrimPlay();
  } catch (error) {
    fail(`KESTRIM stopped with an internal error: ${error.message ?? error}`);
    return;
  }
  ended(code);
}

onStop(stop);
again.addEventListener('click', () => {
  story.focus();
  play();
});

// After a failure no key reaches the module and nothing blinks.
addEventListener('kestrim-failure', () => {
  kestrimModule = null;
  connect(null);
  stopBlink();
});

function ready(module) {
  kestrimModule = module;
  connect(module);
  story.setAttribute('aria-busy', 'false');
  play();
  // What waits for the first frame.
  showMute();
  keepOffline();
}

const devices = {
  show, showWindow, expect: setWait, keyWait,
  tone: (frequency, seconds) => {
    setWait('tune');
    return tone(frequency, seconds);
  },
};

// A page that cannot start has said why already (failure.js): it only takes its place.
if (!state.failure) {
  setWait('none');
  hint.textContent = 'KESTRIM is loading…';
}
fit();
story.focus({ preventScroll: true });
if (!state.failure) load(devices, ready);
