// The screen's size on the page: as large as the viewport allows beside the rows below it,
// whole device pixels per screen pixel where they fit (at a device pixel ratio of 1.25, a
// factor of 2 is 1.6 CSS pixels), else the largest size that fits, still unsmoothed. Never
// cropped.
import { screenHeight, screenWidth } from './facts.js';

const page = document.getElementById('page');
const story = document.getElementById('story');
const canvas = document.getElementById('screen');

export function fit() {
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
  const whole = Math.floor(Math.min(roomX * ratio / screenWidth, roomY * ratio / screenHeight) + 1e-6);
  const scale = whole >= 1 ? whole / ratio
    : Math.max(0.1, Math.min(roomX / screenWidth, roomY / screenHeight));
  canvas.style.width = `${screenWidth * scale}px`;
  canvas.style.height = `${screenHeight * scale}px`;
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
