// The screen on the canvas: the module's picture where a frame changed it, and the PC's
// blinking underline cursor over it.
import { cursorHeight, cursorWidth, screenHeight, screenWidth } from './facts.js';
import { state } from './state.js';

const canvas = document.getElementById('screen');
// Desynchronized: a frame, and each change of the blinking cursor, goes to the screen without
// a trip through the page's compositing, which halves what a blink costs.
const context = canvas.getContext('2d', { alpha: false, desynchronized: true });

// The picture lives in the module's memory: its heap view and where it starts, and an image
// over it for as long as that memory stands.
const picture = { heap: null, at: 0, image: null };

function pixels() {
  const { heap, at, image } = picture;
  if (!heap || heap.buffer.byteLength === 0) return null; // the memory grew: the next frame brings it
  if (image?.data.buffer === heap.buffer && image.data.byteOffset === at) return image;
  const bytes = new Uint8ClampedArray(heap.buffer, at, screenWidth * screenHeight * 4);
  picture.image = new ImageData(bytes, screenWidth, screenHeight);
  return picture.image;
}

function putPixels(x, y, w, h) {
  const image = pixels();
  if (image) context.putImageData(image, 0, 0, x, y, w, h);
}

// The cursor's mark as it stands on the canvas, if it is drawn.
let mark = null;

function drawMark(on) {
  if (mark) putPixels(mark.x, mark.y, cursorWidth, cursorHeight);
  mark = null;
  const c = state.cursor;
  if (!on || !c || state.ended) return;
  context.fillStyle = c.color;
  context.fillRect(c.x, c.y, cursorWidth, cursorHeight);
  mark = c;
}

// The PC's cursor blinks, changing every 16 frames at 60 Hz, whatever is written (the VGA's
// blink runs on its own); after ten seconds without a new frame it stays on, so that a page
// left waiting runs no timer (as desktop cursors do).
const blinkPeriod = 267;
const blinkFor = 10_000;
const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)');
const blink = { timer: null, on: true, until: 0 };

export function stopBlink() {
  if (blink.timer !== null) clearInterval(blink.timer);
  blink.timer = null;
}

function blinkOnce() {
  const done = performance.now() >= blink.until;
  blink.on = !blink.on || done;
  drawMark(blink.on);
  if (done) stopBlink();
}

// A frame shows the cursor at once, and keeps it blinking for a while.
function startBlink() {
  blink.on = true;
  drawMark(true);
  if (!state.cursor || state.ended || state.stillCursor || reducedMotion.matches) {
    stopBlink();
    return;
  }
  blink.until = performance.now() + blinkFor;
  blink.timer ??= setInterval(blinkOnce, blinkPeriod);
}
reducedMotion.addEventListener('change', startBlink);

// The cursor as the module gives it: where its mark stands, its row and column, its colour as
// 0xRRGGBB.
function cursorAt([x, y, row, col, color]) {
  return { x, y, row, col, color: '#' + color.toString(16).padStart(6, '0') };
}

// A frame: the stretch of the picture that changed ([x, y, width, height]), and the cursor, or
// null for none.
export function present(heap, at, [x, y, w, h], cursor) {
  picture.heap = heap;
  picture.at = at;
  if (w > 0) putPixels(x, y, w, h);
  state.cursor = cursor && cursorAt(cursor);
  startBlink();
}

// At the end: no cursor, and no timer.
export function hideCursor() {
  stopBlink();
  drawMark(false);
}

export const cursorShown = () => mark !== null;
export const memory = () => picture.heap?.buffer.byteLength ?? 0; // the module's, in bytes
