// How the page shows the story: the screen as large as the room allows, below its controls or
// beside them, and where even that is too small to read, the reading view, with the screen
// one tap away.
import assert from 'node:assert/strict';
import { play, press } from './lib/page.mjs';
import { ctrl, introduction } from './lib/keys.mjs';
import { withPage } from './lib/story.mjs';

const browserKeys = (keys) => keys.map((k) => k.browser);

// In the page: where the screen and the controls stand, and the room they share.
function layout() {
  const box = (id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  const style = getComputedStyle(document.getElementById('page'));
  return {
    layout: document.getElementById('page').dataset.layout,
    ratio: devicePixelRatio,
    room: { width: innerWidth - 2 * parseFloat(style.paddingLeft), height: innerHeight - 2 * parseFloat(style.paddingTop) },
    gap: parseFloat(style.rowGap),
    screen: box('screen'),
    side: box('side'),
  };
}

// [viewport, the layout it has]
const roomRows = [
  [{ width: 1280, height: 800, deviceScaleFactor: 1 }, 'below'],
  [{ width: 1920, height: 1080, deviceScaleFactor: 1 }, 'beside'],
  [{ width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true }, 'beside'],
];

const roomCases = [
  ['the screen takes all the room beside or below its controls, in whole device pixels at its edges', (context) =>
    Promise.all(roomRows.map(([viewport, expected]) => withPage(context, { viewport, apart: true }, async (s) => {
      await play(s, browserKeys(introduction));
      const seen = await s.page.evaluate(layout);
      const where = `at ${viewport.width}x${viewport.height}`;
      assert.equal(seen.layout, expected, where);
      const { screen, side, room, gap, ratio } = seen;
      for (const [name, r] of [['the screen', screen], ['the controls', side]]) {
        assert.ok(r.left >= 0 && r.top >= 0 && r.right <= room.width + 8 && r.bottom <= room.height + 8,
          `${name} is inside the viewport ${where}`);
      }
      assert.ok(Math.abs(screen.width / screen.height - 1.6) < 0.01, `the screen keeps its shape ${where}`);
      for (const length of [screen.width, screen.height]) {
        assert.ok(Math.abs(length * ratio - Math.round(length * ratio)) < 0.01, `${length} px is whole device pixels`);
      }
      // One way or the other the screen and its controls take all the room (to a device pixel).
      const [along, across] = expected === 'below'
        ? [screen.height + gap + side.height, screen.width] : [screen.width + gap + side.width, screen.height];
      const full = expected === 'below' ? [room.height, room.width] : [room.width, room.height];
      assert.ok(along > full[0] - 1 / ratio - 0.01 || across > full[1] - 1 / ratio - 0.01,
        `the screen is ${screen.width}x${screen.height} in ${room.width}x${room.height} ${where}`);
      assert.ok(expected === 'below' ? screen.bottom <= side.top : screen.right <= side.left,
        `the screen and its controls do not overlap ${where}`);
    })))],
];

const phone = { width: 375, height: 667, deviceScaleFactor: 3, isMobile: true, hasTouch: true };

// In the page: the reading view as it stands.
function reading() {
  const header = document.getElementById('reading-header');
  const view = document.getElementById('reading');
  const style = (e) => getComputedStyle(e);
  return {
    layout: document.getElementById('page').dataset.layout,
    header: header.textContent,
    headerColours: [style(header).color, style(header).backgroundColor],
    colours: [style(view).color, style(view).backgroundColor],
    type: parseFloat(style(view).fontSize),
    paragraphs: [...document.querySelectorAll('#reading-text p')].map((p) => p.textContent),
  };
}

const green = 'rgb(0, 170, 0)';
const black = 'rgb(0, 0, 0)';
const readingCases = [
  ['where the screen is too small to read, the reading view shows the window on top, in its colours, and the screen is one tap away',
    (context) => withPage(context, { viewport: phone }, async (s) => {
      const { page } = s;
      await play(s, browserKeys(introduction));
      const scene = await page.evaluate(reading);
      assert.equal(scene.layout, 'reading');
      assert.equal(scene.header, 'Good morning');
      assert.deepEqual([scene.headerColours, scene.colours], [[green, black], [green, black]]);
      assert.ok(scene.type >= 16, `the text is ${scene.type} px`);
      // The story's lines join into paragraphs; its blanks are folded.
      assert.deepEqual(scene.paragraphs, [
        'BZZZT! BZZZT! BZZZT! Your alarm clock is going off like a fire drill. WHUMP! A pillow ' +
        'hits you in the face. "Make it STOP!" groans your roommate.',
        'Do you want to: a. go to breakfast or b. press snooze']);
      await press(s, 'x');
      const oops = await page.evaluate(reading);
      assert.deepEqual([oops.header, oops.paragraphs], ['OOPS!!!!!', ['You need to type an a or b!']]);
      assert.deepEqual([oops.headerColours, oops.colours],
        [['rgb(255, 255, 255)', 'rgb(170, 0, 0)'], ['rgb(0, 0, 170)', 'rgb(170, 0, 0)']]);
      await press(s, 'q');
      assert.deepEqual(await page.evaluate(reading), scene, 'the question again, whole');

      // The screen, as a picture of it, and back to the text.
      await page.click('#picture');
      const picture = await page.evaluate(() => ({
        layout: document.getElementById('page').dataset.layout,
        pressed: document.getElementById('picture').getAttribute('aria-pressed'),
        screen: document.getElementById('screen').getBoundingClientRect().width,
      }));
      assert.deepEqual(picture, { layout: 'below', pressed: 'true', screen: phone.width - 8 });
      await page.click('#picture');
      assert.equal(await page.evaluate(() => document.getElementById('page').dataset.layout), 'reading');

      // Text added to the window (the fail message) reads on from it.
      await press(s, ctrl('z').browser);
      const failed = await page.evaluate(reading);
      assert.equal(failed.paragraphs.at(-1), 'Program terminated with fail');
      assert.deepEqual(failed.paragraphs.slice(0, 2), scene.paragraphs);
    })],
];

export const viewCases = [...roomCases, ...readingCases];
