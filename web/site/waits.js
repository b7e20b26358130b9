// The wait in progress, and what the player can do at it: the run says what each key is
// awaited for; the page offers one line of text and the touch controls that fit, once the
// player touches it, and always where the screen's grid cannot be read (the reading view's
// answers).
import { gridReadable, onReadableChange } from './layout.js';
import { showTouch } from './touch.js';
import { state } from './state.js';

const hint = document.getElementById('hint');
// Each wait's line: for keys, and for touch.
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
const coarsePointer = matchMedia('(pointer: coarse)');
let touchMode = coarsePointer.matches;

// The touch controls of the wait in progress; none on a page that cannot go on, whose failure
// line stands in their place.
function showControls(wasLine) {
  if (!state.failure) showTouch(state.wait, wasLine, touchMode || !gridReadable());
}

// The hint's text changed in place: a new text node at each wait cost more than the rest of
// the key's script.
function showHint(text) {
  const line = hint.firstChild;
  if (line?.nodeType === Node.TEXT_NODE && !line.nextSibling) {
    if (line.data !== text) line.data = text;
  } else {
    hint.textContent = text;
  }
}

export function setWait(wait) {
  const wasLine = state.wait === 'line';
  state.wait = wait;
  showHint((hints[wait] ?? hints.none)[touchMode ? 1 : 0]);
  showControls(wasLine);
}

onReadableChange(() => showControls(state.wait === 'line'));

// The first touch turns the touch controls on once its tap has landed: shown at once, they
// would move the control under the finger before the click came, and the tap would be lost.
let touched = false;

function touchOn() {
  touchMode = true;
  setWait(state.wait);
}

addEventListener('pointerdown', (event) => {
  if (event.pointerType !== 'touch' || touchMode || touched) return;
  touched = true;
  // Last of the click's listeners, after the control's own; a touch that became no tap (a
  // scroll, a long press) cancels.
  addEventListener('click', touchOn, { once: true });
  addEventListener('pointercancel', touchOn, { once: true });
}, { capture: true, passive: true });
