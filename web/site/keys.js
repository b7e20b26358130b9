// Keys on their way to the run: each keydown the browser may give up reaches the module as
// KeyboardEvent names it, and wakes a run asleep in a key wait; Stop is the break request.
import { wakeAudio } from './audio.js';
import {
  keyField, keyQueued, keyStop, keyTaken, modifierAlt, modifierCtrl, modifierMeta,
} from './facts.js';
import { recording, state } from './state.js';

// The module while it takes keys; whether this run was asked to stop; what wakes a key wait.
const run = { module: null, stopped: false, wake: null };

export function connect(module) {
  run.module = module;
}

export const stopped = () => run.stopped;

// A new run, which nothing has asked to stop yet.
export function resetStop() {
  run.stopped = false;
}

export function keyWait() {
  state.waits += 1;
  state.waiting = true;
  return new Promise((resolve) => { run.wake = resolve; });
}

// A resolved promise resumes the run from an empty stack, after this event's handler.
function wakeRun() {
  const resume = run.wake;
  run.wake = null;
  if (resume) {
    state.waiting = false;
    resume();
  }
}

const utf8 = new TextEncoder();

// `text` as UTF-8 in the module's memory at `at`, as much of it as a key field holds, ended by
// a NUL.
function putField(heap, at, text) {
  heap[at + utf8.encodeInto(text, heap.subarray(at, at + keyField - 1)).written] = 0;
}

// A key as KeyboardEvent names it, given to the run; the answer says what the page did.
export function sendKey(key, code = '', modifiers = 0, at = performance.now()) {
  const { module } = run;
  if (!module || state.ended) return 0;
  // The run may be asleep in a wait: plain calls only, no runtime allocation.
  const text = module._kestrim_key_text();
  putField(module.HEAPU8, text, key);
  putField(module.HEAPU8, text + keyField, code);
  const answer = module._kestrim_key(modifiers);
  if (answer & keyStop) run.stopped = true;
  if (answer & keyQueued) {
    if (recording) state.keyAt = at;
    wakeRun();
  }
  return answer;
}

export function stop() {
  if (!run.module || state.ended) return;
  run.stopped = true;
  run.module._kestrim_stop();
  wakeRun();
}

// Ctrl+Z and Ctrl+Break are the story's, even in the name's field.
function storyChord(event) {
  return event.ctrlKey && !event.altKey &&
    (event.code === 'KeyZ' || event.key === 'Cancel' || event.code === 'Pause');
}

addEventListener('keydown', (event) => {
  if (!run.module || event.isComposing) return;
  // Enter and Space on a control are the control's.
  if (event.target instanceof HTMLButtonElement && (event.key === 'Enter' || event.key === ' ')) {
    return;
  }
  // In a text field (the name's) the field edits the text; Enter and Esc end it.
  if (event.target instanceof HTMLInputElement && event.key !== 'Enter' &&
      event.key !== 'Escape' && !storyChord(event)) {
    return;
  }
  wakeAudio();
  const modifiers = (event.ctrlKey ? modifierCtrl : 0) | (event.altKey ? modifierAlt : 0) |
    (event.metaKey ? modifierMeta : 0);
  if (sendKey(event.key, event.code, modifiers, event.timeStamp) & keyTaken) {
    event.preventDefault();
  }
});
