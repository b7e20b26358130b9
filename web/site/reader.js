// What a screen reader follows: the canvas named by the screen's text on every frame, and a
// live region that gets each window's text as it appears.
import { waitBefore } from './waits.js';
import { state } from './state.js';

const canvas = document.getElementById('screen');
const log = document.getElementById('log');
const logLimit = 60;

export function announce(text) {
  const entry = document.createElement('p');
  entry.textContent = text;
  log.append(entry);
  while (log.childElementCount > logLimit) log.firstElementChild.remove();
}

// A frame's text, and the text it brought (empty when nothing on the screen is new).
export function readFrame(text, news) {
  canvas.setAttribute('aria-label', text || 'empty screen');
  // The OOPS notice gone, the question is back and nothing on the screen is new: the scene
  // is read again, so that the player hears that the key was taken and what is asked.
  const asked = !news && state.wait === 'choice' && waitBefore() === 'notice';
  if (news || asked) announce(news || text);
}
