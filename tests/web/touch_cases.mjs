// Play on a phone: puppeteer's emulation of five, upright and on their side, touched and never
// typed on, each a page in a browser context of its own, played side by side. The story can be
// read on each (as the page's own text where the screen's grid would be too small) and its
// controls fit a finger; a tap on the story is any key where any key closes a window, the a and
// b buttons answer a question, and the roommate's name is typed on the system keyboard into a
// field, with Enter and Esc on the screen.
import assert from 'node:assert/strict';
import { tap } from './lib/browser.mjs';
import { noAudio, touch } from './lib/page.mjs';
import {
  expectHeadlessFrames, frameText, headlessFrames, notesOf, paths, withPage,
} from './lib/story.mjs';

// [width, height, device pixels a CSS pixel]: from the smallest phone in use to a large one on
// its side, where the grid stands beside its controls.
const phones = [[320, 568, 2], [360, 800, 3], [375, 667, 3], [390, 844, 3], [844, 390, 3]]
  .map(([width, height, deviceScaleFactor]) => ({
    name: `${width}x${height}@${deviceScaleFactor}`,
    viewport: { width, height, deviceScaleFactor, isMobile: true, hasTouch: true },
  }));

// Touches, each with the key the headless run is given for it.
const tapStory = { touch: { tap: '#story' }, headless: ' ' };
const tapAnswer = (letter) => ({ touch: { tap: `#answer-${letter}` }, headless: letter });
const onKeyboard = (text) => [...text].map((c) => ({ touch: { type: c }, headless: c }));
const tapEnter = { touch: { tap: '#enter' }, headless: '\\r' };
const tapEscape = { touch: { tap: '#escape' }, headless: '\\e' };
const introduction = [tapStory, tapStory, tapStory];

const words = (text) => text.split(/\s+/).filter(Boolean);

// In the page: the screen's text and the reading view's, with the layout that shows one.
const shown = () => ({
  layout: document.getElementById('page').dataset.layout,
  screen: document.getElementById('screen').getAttribute('aria-label'),
  reading: document.getElementById('reading').innerText,
});

// Each touch, and after it the reading view, where the page shows it, holds what the screen
// shows, word for word in the same order (every window is the whole screen's here).
async function playByTouch(session, steps) {
  for (const step of steps) {
    await touch(session, step.touch);
    const now = await session.page.evaluate(shown);
    if (now.layout === 'reading') {
      assert.deepEqual(words(now.reading), words(now.screen), 'the reading view holds the screen\'s text');
    }
  }
}

// SuperTarget's tune is followed by a key wait: a tap while it plays is kept for that wait, as a
// key typed then is. The key is read at once, so the wait shows no frame of its own.
async function tapDuringTune(session) {
  await session.page.waitForFunction(() => kestrim.wait === 'tune', { timeout: 15_000, polling: 10 });
  await touch(session, tapStory.touch);
  assert.equal(await session.page.evaluate(() => kestrim.ended), true, 'the story ended');
}
const typedDuringTune = (frames) => frames.filter((f) => !f.endsWith(' last_key'));

// In the page: where the question, the answers, Stop and the name's row stand, and how large
// the question's text is: the reading view's type, or the width of the grid's column.
function measure() {
  const box = (id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return r.width > 0 ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom } : null;
  };
  const story = box('story');
  const screen = box('screen');
  let question;
  if (screen) {
    question = { size: (screen.right - screen.left) / 80, least: 7, box: screen, cut: false };
  } else {
    const r = [...document.querySelectorAll('#reading-text p')].at(-1).getBoundingClientRect();
    question = {
      size: parseFloat(getComputedStyle(document.getElementById('reading-text')).fontSize),
      least: 14,
      box: { left: r.left, top: Math.max(r.top, story.top), right: r.right, bottom: Math.min(r.bottom, story.bottom) },
      cut: r.top < story.top || r.bottom > story.bottom,
    };
  }
  return {
    viewport: [innerWidth, innerHeight],
    scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
    question,
    controls: Object.fromEntries(['answer-a', 'answer-b', 'name', 'enter', 'escape', 'stop', 'mute']
      .map((id) => [id, box(id)])),
    nameText: parseFloat(getComputedStyle(document.getElementById('name')).fontSize),
  };
}

const apart = (a, b) => Math.hypot(Math.max(0, a.left - b.right, b.left - a.right),
  Math.max(0, a.top - b.bottom, b.top - a.bottom));

function expectInside(seen, name, r) {
  const [width, height] = seen.viewport;
  assert.ok(r, `${name} is shown`);
  assert.ok(r.left >= -0.01 && r.top >= -0.01 && r.right <= width + 0.01 && r.bottom <= height + 0.01,
    `${name} at ${r.left},${r.top}-${r.right},${r.bottom} is inside ${width}x${height}`);
}

// What a finger needs at a wait: `targets`, Stop and Mute shown, inside the viewport and 44x44
// px at least, Stop 24 px from each target; nothing that scrolls.
function expectFit(seen, targets, phone) {
  const where = `at ${phone.name}`;
  const [width, height] = seen.viewport;
  assert.ok(seen.scroll[0] <= width && seen.scroll[1] <= height, `the page scrolls ${where}: ${seen.scroll}`);
  for (const id of [...targets, 'stop', 'mute']) {
    const r = seen.controls[id];
    expectInside(seen, `${id} ${where}`, r);
    assert.ok(r.right - r.left >= 44 && r.bottom - r.top >= 44, `${id} is 44x44 px at least ${where}`);
  }
  for (const id of targets) {
    const gap = apart(seen.controls[id], seen.controls.stop);
    assert.ok(gap >= 24, `Stop is ${gap} px from ${id} ${where}`);
  }
}

function expectQuestion(seen, phone) {
  const { question } = seen;
  assert.ok(question.size >= question.least,
    `the question at ${phone.name}: ${question.size} px, where ${question.least} px are the least`);
  assert.equal(question.cut, false, `the question is whole in view at ${phone.name}`);
  expectInside(seen, `the question at ${phone.name}`, question.box);
}

// One path by touch on a page, from the introduction to the end: the checks of `along` at the
// first question and at the name; then the page's frames are the keyboard's.
async function playPath(s, context, phone, answers, along) {
  const named = answers === 'aba';
  const steps = [...introduction, ...[...answers].map(tapAnswer),
    ...(named ? [...onKeyboard('Pat'), tapEnter, tapStory] : [])];
  await playByTouch(s, introduction);
  await along.question?.(s, phone);
  await playByTouch(s, steps.slice(3, 6));
  if (named) {
    await along.name?.(s, phone);
    const enter = steps.length - 2;
    await playByTouch(s, steps.slice(6, enter));
    // Enter brings the rest of the story and its tune.
    await tap(s.page, steps[enter].touch.tap);
    await tapDuringTune(s);
  }
  const expected = headlessFrames(context.picture, steps);
  await expectHeadlessFrames(s, context.picture, steps, named ? typedDuringTune(expected) : expected);
  assert.equal(await s.page.evaluate(() => kestrim.ended), true, 'the story ended');
  assert.equal(await s.page.evaluate(() => kestrim.tones.length), notesOf(answers), 'the tune\'s notes');
}

// Plays each of `pairs` ([answers, along]) on every phone at once, one after the other, Play
// again tapped between them.
async function onEveryPhone(context, pairs) {
  // Five pages side by side, with no cursor that blinks (?still) and their tunes in silence,
  // leave the machine to their runs: five streams on the sound server, on a loaded machine, lose
  // the tune's timing, which the keyboard's paths check.
  const options = (phone) => ({ viewport: phone.viewport, apart: true, query: 'still', before: noAudio });
  await Promise.all(phones.map((phone) => withPage(context, options(phone), async (s) => {
    for (const [i, [answers, along]] of pairs.entries()) {
      if (i > 0) {
        await tap(s.page, '#again');
        await s.page.waitForFunction(() => !kestrim.ended && kestrim.waiting, { timeout: 15_000 });
      }
      await playPath(s, context, phone, answers, along);
    }
  })));
}

const fitChecks = {
  question: async (s, phone) => {
    const seen = await s.page.evaluate(measure);
    expectQuestion(seen, phone);
    expectFit(seen, ['answer-a', 'answer-b'], phone);
    // A tap on the story is no answer.
    const waits = await s.page.evaluate(() => kestrim.waits);
    await tap(s.page, '#story');
    assert.equal(await s.page.evaluate(() => kestrim.waits), waits, 'a tap at a question does nothing');
  },
  name: async (s, phone) => {
    // The system keyboard comes up for the name: its field has the focus, with type large
    // enough that no browser zooms into it.
    assert.equal(await s.page.evaluate(() => document.activeElement.id), 'name');
    const seen = await s.page.evaluate(measure);
    assert.ok(seen.nameText >= 16, `the name's field has ${seen.nameText} px type`);
    expectFit(seen, ['name', 'enter', 'escape'], phone);
  },
};

// The paths two by two, those that share their first answers together.
const phoneCases = [0, 2, 4, 6].map((first) => {
  const two = paths.slice(first, first + 2);
  const checked = (answers) => (answers === 'aba' ? fitChecks : {});
  return [`on five phones, by touch alone, paths ${two.map(([answers]) => answers).join(' and ')} ` +
    `reach ${two.map(([, ending]) => ending).join(' and ')}, each screen the keyboard's` +
    (two.some(([answers]) => answers === 'aba') ? '; the question, the answers, Stop and the ' +
      'name\'s row fit a finger' : ''),
  (context) => onEveryPhone(context, two.map(([answers]) => [answers, checked(answers)]))];
});

const phone = phones[2];
const touchFailureCases = [
  ['by touch, Esc on the screen at the name ends the story with the fail message', (context) => {
    const steps = [...introduction, ...[...'aba'].map(tapAnswer), ...onKeyboard('Pz'), tapEscape];
    return withPage(context, { viewport: phone.viewport }, async (s) => {
      await playByTouch(s, steps);
      const frames = await expectHeadlessFrames(s, context.picture, steps);
      assert.match(frameText(frames.at(-1)), /Program terminated with fail/);
    });
  }],
  ['by touch, a change in the middle of the name reaches the story\'s line', (context) => {
    return withPage(context, { viewport: phone.viewport }, async (s) => {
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

const stopLabel = (page) => page.$eval('#stop', (b) => b.innerText.trim());

const slipCases = [
  ['by touch, Stop asks to be tapped again; after a tap elsewhere, or a few seconds, it asks anew',
    // Without ?record: a page that records stops at the first tap.
    (context) => withPage(context, { viewport: phone.viewport, record: false }, async (s) => {
      const { page } = s;
      const ended = () => page.evaluate(() => kestrim.ended);
      const stopSays = (label) => page.waitForFunction(
        (text) => document.getElementById('stop').innerText.trim() === text, { timeout: 10_000 }, label);
      await tap(page, '#stop');
      await stopSays('Stop now?');
      assert.equal(await ended(), false, 'one tap does not stop');
      await tap(page, '#hint');
      await stopSays('Stop');
      await tap(page, '#stop');
      await stopSays('Stop');
      await tap(page, '#stop');
      assert.equal(await ended(), false, 'a tap once it has stopped asking');
      await tap(page, '#stop');
      await page.waitForFunction(() => kestrim.ended, { timeout: 15_000 });
      assert.equal(await page.evaluate(() => document.activeElement.id), 'again');
    })],
  // Firefox emulates a phone's screen and not its pointer, and a desktop with a touch screen
  // starts with a fine pointer too: the touch controls come with the first touch. They must
  // not move the control it lands on (Mute, here, remembered in a browser context that goes
  // with the case) before its click comes: in a window taller than the screen needs, they
  // would move it by half their height.
  ['where the page starts with a fine pointer, the first tap lands where it was aimed', (context) =>
    withPage(context, { apart: true, viewport: { width: 800, height: 900 } }, async (s) => {
      const { page } = s;
      assert.equal(await page.evaluate(() => matchMedia('(pointer: coarse)').matches), false);
      assert.equal(await page.$eval('#touch', (t) => t.hidden), true, 'no touch controls yet');
      await tap(page, '#mute');
      assert.equal(await page.$eval('#mute', (b) => b.getAttribute('aria-pressed')), 'true', 'Mute took the tap');
      assert.equal(await page.$eval('#touch', (t) => t.hidden), false, 'then the touch controls are on');
    })],
];

export const touchCases = [...phoneCases, ...touchFailureCases, ...slipCases];
