// What the page knows of the run, in the one object outside checks and the tests read
// (window.kestrim): the screen's cells, the cursor, the end and the exit code always; the
// frames, the tones and the timings only when the address asks for them (?record), and never
// without bound. The screen and the audio add their readings (page.js).
import { screenBytes } from './facts.js';

const params = new URLSearchParams(location.search);
export const recording = params.has('record');
const frameLimit = 256;
const failureLine = document.getElementById('failure');

// Where the last frame left the screen's cells: the module's memory, and the place in it.
const frameCells = { heap: null, at: 0 };

export function showCells(heap, at) {
  frameCells.heap = heap;
  frameCells.at = at;
}

export const state = {
  // The screen's cells (a character byte and an attribute byte each), a copy at each read.
  get cells() {
    const { heap, at } = frameCells;
    return heap ? heap.slice(at, at + screenBytes) : new Uint8Array(screenBytes);
  },
  cursor: null, ended: false, exitCode: null,
  wait: 'none', waiting: false, waits: 0, runs: 0, stillCursor: params.has('still'),
  // Why the page cannot go on, as it says it (failure.js), or null.
  get failure() { return failureLine.hidden ? null : failureLine.textContent; },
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
// The frame's time is the moment it was shown, before the record's own work.
export function record(cells, cursor) {
  state.frameAt = performance.now();
  if (state.firstFrameAt === null) state.firstFrameAt = state.frameAt;
  const line = `${hex(cells)} ${cursor.row} ${cursor.col} ${state.wait}`;
  state.frames.push(line);
  if (state.frames.length > frameLimit) state.frames.shift();
  requestAnimationFrame(() => { state.paintedAt = performance.now(); });
}

// A new run: what the last one recorded is forgotten.
export function newRun() {
  state.ended = false;
  state.exitCode = null;
  state.waits = 0;
  state.runs += 1;
  if (recording) {
    state.frames = [];
    state.tones = [];
  }
}
