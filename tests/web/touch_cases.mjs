// Play on a phone: puppeteer's emulation of one, in either orientation, touched and never
// typed on. The screen and its controls fit; a tap on the screen is any key where any key
// closes a window, the a and b buttons answer a question, and the roommate's name is typed
// on the system keyboard into a field, with Enter and Esc on the screen.
import assert from 'node:assert/strict';
import { KnownDevices } from 'puppeteer-core';
import { tap } from './lib/browser.mjs';
import { touch } from './lib/page.mjs';
import {
  expectHeadlessFrames, expectTune, frameText, notesOf, paths, withPage,
} from './lib/story.mjs';

const portrait = KnownDevices['iPhone 8']; // 375x667, two device pixels a pixel
const landscape = KnownDevices['iPhone 8 landscape']; // 667x375

// Touches, each with the key the headless run is given for it.
const tapScreen = { touch: { tap: '#story' }, headless: ' ' };
const tapAnswer = (letter) => ({ touch: { tap: `#answer-${letter}` }, headless: letter });
const onKeyboard = (text) => [...text].map((c) => ({ touch: { type: c }, headless: c }));
const tapEnter = { touch: { tap: '#enter' }, headless: '\\r' };
const tapEscape = { touch: { tap: '#escape' }, headless: '\\e' };
const introduction = [tapScreen, tapScreen, tapScreen];

// Everything the player needs stands inside the viewport, and nothing scrolls.
async function expectAllVisible(page, selectors) {
  const seen = await page.evaluate((names) => ({
    viewport: [innerWidth, innerHeight],
    scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
    boxes: Object.fromEntries(names.map((name) => {
      const r = document.querySelector(name).getBoundingClientRect();
      return [name, [r.left, r.top, r.right, r.bottom]];
    })),
  }), selectors);
  const [width, height] = seen.viewport;
  assert.ok(seen.scroll[0] <= width && seen.scroll[1] <= height, `the page scrolls: ${seen.scroll}`);
  for (const [name, [left, top, right, bottom]] of Object.entries(seen.boxes)) {
    assert.ok(right > left && bottom > top, `${name} is shown`);
    assert.ok(left >= 0 && top >= 0 && right <= width + 0.01 && bottom <= height + 0.01,
      `${name} at ${left},${top}-${right},${bottom} is inside ${width}x${height}`);
  }
}

async function playByTouch(session, steps) {
  for (const step of steps) await touch(session, step.touch);
}

const fitCases = [[portrait, '375x667'], [landscape, '667x375']].map(([device, size]) => [
  `on a phone at ${size} the whole screen and the controls of each wait are visible`,
  (context) => {
    return withPage(context, { device }, async (s) => {
      await expectAllVisible(s.page, ['#screen', '#hint', '#stop', '#mute']);
      const pixels = await s.page.$eval('#screen', (c) => c.getBoundingClientRect().width * devicePixelRatio);
      assert.equal(pixels, 640, 'one device pixel a screen pixel: the largest whole factor');
      // Chromium's phone has a coarse pointer, so the page offers taps from the start; Firefox
      // emulates the screen alone, and its first touch turns them on.
      const coarse = await s.page.evaluate(() => matchMedia('(pointer: coarse)').matches);
      if (!coarse) await playByTouch(s, introduction.slice(0, 1));
      assert.match(await s.page.$eval('#hint', (h) => h.textContent), /Tap the screen/);
      await playByTouch(s, introduction.slice(coarse ? 0 : 1));
      await expectAllVisible(s.page, ['#screen', '#answer-a', '#answer-b', '#hint', '#stop']);
      const button = await s.page.$eval('#answer-a', (b) => b.getBoundingClientRect().height);
      assert.ok(button >= 44, `the answer buttons are large enough for a finger: ${button} px`);
      // A tap on the screen is no answer.
      const waits = await s.page.evaluate(() => kestrim.waits);
      await tap(s.page, '#story');
      assert.equal(await s.page.evaluate(() => kestrim.waits), waits, 'a tap at a question does nothing');
    });
  }]);

const touchPathCases = paths.map(([answers, ending], i) => {
  const device = i % 2 ? landscape : portrait;
  return [`by touch alone (${device === portrait ? 'portrait' : 'landscape'}), path ${answers} reaches ${ending}`,
    (context) => {
        const roommate = answers === 'aba' ? [...onKeyboard('Pat'), tapEnter, tapScreen] : [];
      const steps = [...introduction, ...[...answers].map(tapAnswer), ...roommate];
      return withPage(context, { device }, async (s) => {
        if (answers === 'aba') {
          await playByTouch(s, steps.slice(0, 6));
          // The system keyboard comes up for the name: its field has the focus.
          assert.equal(await s.page.evaluate(() => document.activeElement.id), 'name');
          await expectAllVisible(s.page, ['#screen', '#name', '#enter', '#escape']);
          await playByTouch(s, steps.slice(6));
        } else {
          await playByTouch(s, steps);
        }
        const frames = await expectHeadlessFrames(s, context.picture, steps);
        assert.equal(await s.page.evaluate(() => kestrim.ended), true, 'the story ended');
        expectTune(await s.page.evaluate(() => kestrim.tones), true, notesOf(answers));
        if (answers === 'aba') {
          assert.ok(frames.some((f) => frameText(f).includes('your roommate, Pat')), 'Pat is named');
        }
      });
    }];
});

const touchFailureCases = [
  ['by touch, Esc on the screen at the name ends the story with the fail message', (context) => {
    const steps = [...introduction, ...[...'aba'].map(tapAnswer), ...onKeyboard('Pz'), tapEscape];
    return withPage(context, { device: portrait }, async (s) => {
      await playByTouch(s, steps);
      const frames = await expectHeadlessFrames(s, context.picture, steps);
      assert.match(frameText(frames.at(-1)), /Program terminated with fail/);
    });
  }],
  ['by touch, a change in the middle of the name reaches the story\'s line', (context) => {
    return withPage(context, { device: portrait }, async (s) => {
      await playByTouch(s, [...introduction, ...[...'aba'].map(tapAnswer), ...onKeyboard('Pzt')]);
      // An autocorrection: the field's text changes in the middle, as a keyboard's suggestion
      // or a moved cursor does it.
      await s.page.$eval('#name', (field) => {
        field.setRangeText('a', 1, 2, 'end');
        field.dispatchEvent(new InputEvent('input', { inputType: 'insertReplacementText' }));
      });
      await s.page.waitForFunction(() => kestrim.waiting);
      await touch(s, { tap: '#enter' });
      const frames = await s.page.evaluate(() => kestrim.frames);
      assert.match(frameText(frames.at(-1)), /your roommate, Pat {2,}/);
    });
  }],
];

export const touchCases = [...fitCases, ...touchPathCases, ...touchFailureCases];
