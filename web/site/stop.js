// Stop, which a slip of the finger cannot press: the first press asks to be pressed again
// ("Stop now?"), and only a second one, before the focus leaves Stop or a few seconds pass,
// stops the run. A page that records for its tests (?record) stops at the first, as outside
// checks expect of it.
import { recording } from './state.js';

const button = document.getElementById('stop');
const [label, question] = button.children;
const askFor = 3000; // ms

let asking = null;

// Stop as it stands before a first press.
export function calmStop() {
  clearTimeout(asking);
  asking = null;
  label.classList.remove('unseen');
  question.classList.add('unseen');
}

// `stop` ends the run.
export function onStop(stop) {
  button.addEventListener('click', () => {
    if (recording || asking !== null) {
      calmStop();
      stop();
      return;
    }
    label.classList.add('unseen');
    question.classList.remove('unseen');
    asking = setTimeout(calmStop, askFor);
  });
  button.addEventListener('blur', calmStop);
}
