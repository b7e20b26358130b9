// The screen's size and the page's layout. The screen takes the largest size that fits below
// the controls or beside them, never cropped and never smoothed; a whole number of device
// pixels per screen pixel where that costs only a few percent of the size (at a device pixel
// ratio of 1.25, a factor of 2 is 1.6 CSS pixels). Where even the largest would draw a column
// narrower than can be read (every phone upright), the page shows the reading view instead,
// and the screen, one tap away, as a picture of it at that size.
import { screenColumns, screenHeight, screenWidth } from './facts.js';
import { drawWindow } from './reading.js';

const page = document.getElementById('page');
const side = document.getElementById('side');
const canvas = document.getElementById('screen');
const pictureButton = document.getElementById('picture');
const narrowest = 7; // CSS px: a column narrower than this cannot be read
const wholeCost = 0.05; // of the size, at most, for a whole number of device pixels

const view = { readable: true, picture: false, changed: null };

// The room the page has, as the player sees it (pinch zoom aside), less its padding; and the
// gap between the screen and its controls.
function room() {
  const style = getComputedStyle(page);
  const viewport = window.visualViewport;
  const width = Math.min(document.documentElement.clientWidth,
    viewport ? viewport.width * viewport.scale : innerWidth);
  const height = viewport ? viewport.height * viewport.scale : innerHeight;
  return {
    width: width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
    height: height - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom),
    gap: parseFloat(style.rowGap) || 0,
  };
}

const scaleIn = (width, height) => Math.max(0, Math.min(width / screenWidth, height / screenHeight));

// The screen's scale with the controls laid out below it, or beside it (none where they do not
// fit the height), as the style sheet lays them out there.
function scaleWith(layout, { width, height, gap }) {
  page.dataset.layout = layout;
  if (layout === 'below') return scaleIn(width, height - side.offsetHeight - gap);
  if (side.offsetHeight > height) return 0;
  return scaleIn(width - side.offsetWidth - gap, height);
}

// The scale in whole device pixels, where that costs little; else in whole device pixels of the
// screen's size, so that its edges are sharp.
function sharp(scale) {
  const ratio = window.devicePixelRatio || 1;
  const whole = Math.floor(scale * ratio + 1e-6);
  const pixels = whole >= 1 && whole >= scale * ratio * (1 - wholeCost) ? whole : scale * ratio;
  return {
    width: Math.max(1, Math.floor(screenWidth * pixels + 1e-6)) / ratio,
    height: Math.max(1, Math.floor(screenHeight * pixels + 1e-6)) / ratio,
  };
}

export function fit() {
  const space = room();
  pictureButton.hidden = true;
  const below = scaleWith('below', space);
  const beside = scaleWith('beside', space);
  const best = Math.max(below, beside);
  const readable = best * screenWidth / screenColumns >= narrowest;
  pictureButton.hidden = readable;
  pictureButton.setAttribute('aria-pressed', String(view.picture));
  if (readable || view.picture) {
    page.dataset.layout = beside > below ? 'beside' : 'below';
    const size = sharp(best);
    canvas.style.width = `${size.width}px`;
    canvas.style.height = `${size.height}px`;
  } else {
    page.dataset.layout = 'reading';
    drawWindow();
  }
  if (readable !== view.readable) {
    view.readable = readable;
    view.changed?.();
  }
}

// Whether the screen's grid can be read where it stands (else the page shows the reading
// view, or the grid as a picture); `changed` is called when that changes.
export const gridReadable = () => view.readable;
export function onReadableChange(changed) {
  view.changed = changed;
}

pictureButton.addEventListener('click', () => {
  view.picture = !view.picture;
  fit();
});

// A new device pixel ratio (zoom, another monitor) asks for a new fit.
function watchRatio() {
  matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`)
    .addEventListener('change', () => { fit(); watchRatio(); }, { once: true });
}
addEventListener('resize', fit);
window.visualViewport?.addEventListener('resize', fit);
watchRatio();
// The controls change their height with what they hold (a hint on two lines, the touch
// controls, a failure): the screen makes room, at the next frame, since a fit lays the
// controls out again. Their width (a hint of another length) takes none of the screen's room.
let refitting = false;
let sideHeight = 0;
new ResizeObserver(([entry]) => {
  if (refitting || entry.contentRect.height === sideHeight) return;
  sideHeight = entry.contentRect.height;
  refitting = true;
  requestAnimationFrame(() => {
    refitting = false;
    fit();
  });
}).observe(side);
