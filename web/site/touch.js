// Play by touch: a tap on the screen is any key where any key closes a window, the a and b
// buttons answer a question, and the roommate's name is typed on the system keyboard into a
// field, with Enter and Esc beside it.
import { keyQueued } from './facts.js';
import { sendKey } from './keys.js';
import { state } from './state.js';

const story = document.getElementById('story');
const row = document.getElementById('touch');
const answers = document.getElementById('answers');
const lineRow = document.getElementById('line');
const name = document.getElementById('name');
const anyKey = new Set(['any_key', 'notice', 'last_key']);

// A tap during the tune is kept for the key wait after it, as a key typed then is.
story.addEventListener('click', () => {
  if ((anyKey.has(state.wait) && state.waiting) || state.wait === 'tune') sendKey(' ', 'Space');
});

for (const key of ['a', 'b']) {
  document.getElementById(`answer-${key}`).addEventListener('click', () => {
    if (state.wait !== 'choice') return;
    story.focus({ preventScroll: true });
    sendKey(key, `Key${key.toUpperCase()}`);
  });
}

// The name: each change of the field is given to the run as the keys that make it (the cursor
// moved to the change, Backspace, the new characters), so that the story's line always holds
// what the field shows.
let line = '';
let caret = 0;

function startLine() {
  line = '';
  caret = 0;
  name.value = '';
  name.focus({ preventScroll: true });
}

function moveCaret(to) {
  for (; caret < to; caret++) sendKey('ArrowRight');
  for (; caret > to; caret--) sendKey('ArrowLeft');
}

name.addEventListener('input', () => {
  if (state.wait !== 'line') return;
  const now = name.value;
  let start = 0;
  while (start < line.length && start < now.length && line[start] === now[start]) start++;
  let end = 0;
  while (end < line.length - start && end < now.length - start &&
         line[line.length - 1 - end] === now[now.length - 1 - end]) end++;
  moveCaret(line.length - end);
  for (; caret > start; caret--) sendKey('Backspace');
  let taken = '';
  for (const character of now.slice(start, now.length - end)) {
    if (sendKey(character) & keyQueued) taken += character;
  }
  line = line.slice(0, start) + taken + line.slice(line.length - end);
  caret = start + taken.length;
  if (line !== now) {
    name.value = line;
    name.setSelectionRange(caret, caret);
  }
});

// Enter and Esc keep the focus in the field, so that the system keyboard stays up.
for (const [id, key] of [['enter', 'Enter'], ['escape', 'Escape']]) {
  const button = document.getElementById(id);
  button.addEventListener('pointerdown', (event) => event.preventDefault());
  button.addEventListener('click', () => {
    if (state.wait === 'line') sendKey(key);
  });
}

// An element shown or hidden, touched only where that changes it.
function shown(element, on) {
  if (element.hidden === on) element.hidden = !on;
}

// The controls that fit the wait, when the player plays by touch (`on`); the name's field
// hands the focus back to the story when its line is over.
export function showTouch(wait, wasLine, on) {
  shown(row, on);
  shown(answers, wait === 'choice');
  shown(lineRow, wait === 'line');
  if (on && wait === 'line' && !wasLine) startLine();
  if (wasLine && wait !== 'line' && document.activeElement === name) {
    story.focus({ preventScroll: true });
  }
}
