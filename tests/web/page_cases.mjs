// The page around the story: what a screen reader is given, the keyboard's rules of the web
// (focus moves with Tab, the browser keeps its shortcuts), the controls, and a page that stays
// bounded and quiet while it waits.
import assert from 'node:assert/strict';
import { audioAtRest, needCdp, pageFrames, play, press, settle } from './lib/page.mjs';
import { ctrl, introduction, typed } from './lib/keys.mjs';
import {
  expectTune, headlessFrames, questionPaths, questions, withPage,
} from './lib/story.mjs';

const browserKeys = (keys) => keys.map((k) => k.browser);
const logText = (page) => page.evaluate(() => document.getElementById('log').innerText);
const focused = (page) => page.evaluate(() => document.activeElement?.id ?? '');

const readerCases = [
  ['a screen reader hears each window: the live region and the canvas\'s name', (context) =>
    withPage(context, {}, async (s) => {
      const start = await s.page.evaluate(() => ({
        lang: document.documentElement.lang,
        focused: document.activeElement?.id,
        role: document.getElementById('log').getAttribute('role'),
        live: document.getElementById('log').getAttribute('aria-live'),
      }));
      assert.deepEqual(start, { lang: 'en', focused: 'story', role: 'log', live: 'polite' });
      await play(s, browserKeys(introduction));
      const heard = await logText(s.page);
      assert.match(heard, /Good morning/);
      assert.match(heard, /BZZZT! BZZZT! BZZZT! Your alarm clock is going off like a fire drill\./);
      assert.match(heard, /Do you want to: a\. go to breakfast or b\. press snooze/);
      const name = await s.page.$eval('#screen', (c) => c.getAttribute('aria-label'));
      assert.match(name, /Do you want to: a\. go to breakfast or b\. press snooze/);
      await press(s, 'x');
      assert.match(await logText(s.page), /OOPS!!!!!\nYou need to type an a or b!$/);
      // The key that closes it brings back the question, which is read again.
      await press(s, 'q');
      assert.match(await logText(s.page), /You need to type an a or b!\n+Do you want to: a\. go to breakfast or b\. press snooze$/);
    })],
  ['after every OOPS window the live region reads the question whole, not what the window covered',
    async (context) => {
      for (const path of questionPaths) {
        await withPage(context, {}, async (s) => {
          await play(s, browserKeys(introduction));
          for (let i = 0; i <= path.length; i += 1) {
            if (i > 0) await press(s, path[i - 1]);
            await play(s, ['x', 'q']);
            const entries = await s.page.$$eval('#log p', (ps) => ps.map((p) => p.textContent));
            assert.equal(entries.at(-1), questions[path.slice(0, i)],
              `the live region after the OOPS window on the way ${path}`);
          }
        });
      }
    }],
  ['the accessibility tree: an application holding the story, which says how to play, and the controls',
    (context) => {
      needCdp(context.browser, 'the accessibility tree is read through the Chrome DevTools Protocol');
      return withPage(context, {}, async (s) => {
        await play(s, browserKeys(introduction));
        const tree = await s.page.accessibility.snapshot({ interestingOnly: false });
        const under = (node) => [node, ...(node.children ?? []).flatMap(under)];
        const find = (nodes, role, name) => nodes.find((n) => n.role === role && (!name || name.test(n.name)));
        // Inside one application a reader stays in its focus mode from the story to the
        // controls and back, and names each as it is reached.
        const page = find(under(tree), 'application', /^KESTRIM$/);
        assert.ok(page, `the page an application named KESTRIM: ${JSON.stringify(under(tree).map((n) => [n.role, n.name]))}`);
        const nodes = under(page);
        const story = find(nodes, 'application', /a or b answers a question, any key closes a window/);
        assert.ok(story, 'the story, an application named with how to play');
        assert.equal(story.focused, true, 'the story has the focus');
        assert.equal(story.description ?? '', '', 'no description, whose every change a reader would speak');
        const screen = (story.children ?? []).find((n) => n.role === 'img' || n.role === 'image');
        assert.match(screen?.name ?? '', /Do you want to: a\. go to breakfast/, 'the screen inside, by its text');
        assert.ok(find(nodes, 'button', /^Stop$/) && find(nodes, 'button', /^Mute$/), 'Stop and Mute');
        assert.equal(find(nodes, 'button', /^Mute$/).pressed, false);
        assert.equal(find(nodes, 'button', /^Play again$/), undefined, 'no Play again while the story runs');
        assert.ok(find(nodes, 'log'), 'the live region');
      });
    }],
  ['at the end the result is read and Play again offered, the focus left where it was', (context) =>
    withPage(context, {}, async (s) => {
      await play(s, browserKeys([...introduction, ctrl('z')]));
      assert.equal(await s.page.evaluate(() => kestrim.ended), true);
      assert.equal(await focused(s.page), 'story', 'the reader keeps its place');
      const heard = (await logText(s.page)).split(/\n+/);
      assert.match(heard.at(-2), /Program terminated with fail/);
      assert.match(heard.at(-1), /story is over.*Play again/);
      assert.equal(await s.page.$eval('#again', (b) => b.hidden), false);
      assert.match(await s.page.$eval('#hint', (h) => h.textContent), /Play again/);
    })],
];

// Tab from the focused element; what has the focus then, and whether it shows.
async function tab(page, backwards = false) {
  if (backwards) await page.keyboard.down('Shift');
  await page.keyboard.press('Tab');
  if (backwards) await page.keyboard.up('Shift');
  return page.evaluate(() => {
    const element = document.activeElement;
    const style = getComputedStyle(element);
    const outline = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 1;
    return `${element.id}${element.matches(':focus-visible') && outline ? '' : ' (no visible focus)'}`;
  });
}

const keyboardCases = [
  ['Tab and Shift+Tab move the focus from the story to Stop and Mute, and to Play again at the end',
    (context) => withPage(context, {}, async (s) => {
      await play(s, browserKeys(introduction));
      const waits = await s.page.evaluate(() => kestrim.waits);
      const frames = (await pageFrames(s.page)).length;
      const order = [await tab(s.page), await tab(s.page), await tab(s.page, true), await tab(s.page, true)];
      assert.deepEqual(order, ['stop', 'mute', 'stop', 'story']);
      assert.equal(await s.page.evaluate(() => kestrim.waits), waits, 'the story never hears Tab');
      assert.equal((await pageFrames(s.page)).length, frames, 'no OOPS window');
      await press(s, 'Control+z');
      assert.deepEqual([await tab(s.page), await tab(s.page)], ['again', 'mute']);
    })],
  ['keys the story uses are taken from the browser; its shortcuts, Tab among them, are left to it',
    (context) => withPage(context, {}, async (s) => {
      const taken = await s.page.evaluate(() => {
        // [key, code, modifiers]: C Ctrl, A Alt, G AltGr (Ctrl and Alt), S Shift.
        const keys = [
          ['Backspace', 'Backspace'], ['Enter', 'Enter'], ['Escape', 'Escape'], ['F10', 'F10'],
          ['ArrowUp', 'ArrowUp'], ['PageDown', 'PageDown'], ['a', 'KeyA'], ['z', 'KeyZ', 'C'],
          ['@', 'KeyQ', 'G'], ['Tab', 'Tab'], ['Tab', 'Tab', 'S'], ['F1', 'F1'], ['F3', 'F3'],
          ['F5', 'F5'], ['F6', 'F6'], ['F7', 'F7'], ['F11', 'F11'], ['F12', 'F12'],
          ['r', 'KeyR', 'C'], ['w', 'KeyW', 'C'], ['l', 'KeyL', 'C'], ['f', 'KeyF', 'C'],
          ['p', 'KeyP', 'C'], ['s', 'KeyS', 'C'], ['d', 'KeyD', 'C'], ['h', 'KeyH', 'C'],
          ['u', 'KeyU', 'C'], ['I', 'KeyI', 'CS'], ['J', 'KeyJ', 'CS'], ['ArrowLeft', 'ArrowLeft', 'A'],
          ['x', 'KeyX', 'A'], ['Shift', 'ShiftLeft', 'S'],
          ['Cancel', 'Pause', 'C'],
        ];
        return Object.fromEntries(keys.map(([key, code, chord = '']) => {
          const event = new KeyboardEvent('keydown', {
            key, code, cancelable: true, shiftKey: chord.includes('S'),
            ctrlKey: chord.includes('C') || chord.includes('G'),
            altKey: chord.includes('A') || chord.includes('G'),
          });
          dispatchEvent(event);
          return [`${chord ? chord + '+' : ''}${key}`, event.defaultPrevented];
        }));
      });
      assert.deepEqual(taken, {
        Backspace: true, Enter: true, Escape: true, F10: true, ArrowUp: true, PageDown: true,
        a: true, 'C+z': true, 'G+@': true, 'C+Cancel': true,
        Tab: false, 'S+Tab': false, F1: false, F3: false, F5: false, F6: false, F7: false,
        F11: false, F12: false, 'C+r': false, 'C+w': false, 'C+l': false, 'C+f': false,
        'C+p': false, 'C+s': false, 'C+d': false, 'C+h': false, 'C+u': false, 'CS+I': false,
        'CS+J': false, 'A+ArrowLeft': false, 'A+x': false, 'S+Shift': false,
      });
    })],
];

const controlCases = [
  ['Stop and Ctrl+Break end the story silently; the last screen stays; Play again starts over',
    (context) => withPage(context, {}, async (s) => {
      const { page } = s;
      await play(s, browserKeys(introduction));
      const question = (await pageFrames(page)).at(-1);
      await page.click('#stop');
      await page.waitForFunction(() => kestrim.ended, { timeout: 15_000 });
      assert.equal(await page.evaluate(() => kestrim.exitCode), 0);
      const cells = await page.evaluate(() => Array.from(kestrim.cells, (b) => b.toString(16).padStart(2, '0')).join(''));
      assert.equal(cells, question.split(' ')[0], 'the last screen stays');
      assert.equal(await page.$eval('#again', (b) => b.hidden), false);
      assert.equal(await focused(page), 'again', 'the focus goes from Stop to Play again');
      assert.match(await logText(page), /story was stopped/);

      await page.click('#again');
      await settle(page, 0);
      const first = headlessFrames(context.picture, [])[0];
      assert.equal((await pageFrames(page))[0], first, 'a new run from its first screen');
      assert.equal(await focused(page), 'story');
      await press(s, 'Control+Pause');
      await page.waitForFunction(() => kestrim.ended, { timeout: 15_000 });
      const afterBreak = await pageFrames(page);
      assert.equal(afterBreak.length, 2, 'the first screen, then the same screen at the end');
      assert.equal(afterBreak[1].split(' ')[0], afterBreak[0].split(' ')[0], 'nothing changes after the break');
      assert.equal(await page.evaluate(() => kestrim.runs), 2);
    })],
  ['Mute is remembered from one visit to the next', (context) =>
    withPage(context, {}, async (s) => {
      const { page } = s;
      const pressed = () => page.$eval('#mute', (b) => b.getAttribute('aria-pressed'));
      assert.equal(await pressed(), 'false');
      await page.click('#mute');
      await press(s, 'a');
      assert.deepEqual([await pressed(), await page.evaluate(() => kestrim.volume())], ['true', 0]);
      await page.reload({ waitUntil: 'load' });
      await page.waitForFunction(() => window.kestrim?.waiting);
      assert.equal(await pressed(), 'true', 'muted after a reload');
      await press(s, 'a');
      assert.equal(await page.evaluate(() => kestrim.volume()), 0, 'and silent');
      await page.click('#mute');
      await page.reload({ waitUntil: 'load' });
      await page.waitForFunction(() => window.kestrim?.waiting);
      assert.equal(await pressed(), 'false');
    })],
];

// The page's heap after a garbage collection, through the DevTools protocol, in bytes.
async function heapAfterCollection(page) {
  const cdp = await page.createCDPSession();
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  await cdp.detach();
  return usedSize;
}

// In the page: `count` invalid keys at a question, each given when the run waits for it (an
// OOPS window, then the question again), without a round trip to the test for each.
async function invalidKeys(count) {
  const tick = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = resolve;
    channel.port2.postMessage(0);
  });
  for (let i = 0; i < count; i++) {
    const before = kestrim.waits;
    const key = i % 2 ? 'q' : 'x';
    dispatchEvent(new KeyboardEvent('keydown', { key, code: `Key${key.toUpperCase()}`, cancelable: true }));
    while (kestrim.waits === before) await tick();
  }
  return kestrim.waits;
}

const idleCases = [
  ['the heap after 10,000 invalid keys is within 1 MB of the heap after 10', (context) => {
    needCdp(context.browser, 'the heap is measured through the Chrome DevTools Protocol');
    return withPage(context, { record: false }, async (s) => {
      const { page } = s;
      await play(s, browserKeys(introduction));
      const memory = () => page.evaluate(() => kestrim.memory());
      await page.evaluate(invalidKeys, 10);
      const [heap10, memory10] = [await heapAfterCollection(page), await memory()];
      await page.evaluate(invalidKeys, 10_000 - 10);
      const [heap10000, memory10000] = [await heapAfterCollection(page), await memory()];
      const grown = heap10000 - heap10;
      assert.ok(grown < 1 << 20, `the heap grew ${(grown / 1024).toFixed(0)} KB: ${heap10} to ${heap10000}`);
      assert.equal(memory10000, memory10, 'the module\'s memory did not grow');
      assert.equal(await page.evaluate(() => document.getElementById('log').childElementCount <= 60), true);
      assert.deepEqual(s.errors, []);
    });
  }],
  ['the audio is suspended when no tone is due, and resumed for the tune on its clock', (context) =>
    withPage(context, {}, async (s) => {
      const { page } = s;
      await play(s, browserKeys(introduction));
      await audioAtRest(page);
      await play(s, browserKeys(typed('aaa')));
      expectTune(await page.evaluate(() => kestrim.tones), true);
      await page.waitForFunction(() => kestrim.audioState() === 'suspended', { timeout: 10_000 });
    })],
];

// In the page before its scripts: every timer and animation frame callback is counted.
function countTimers() {
  window.timerCalls = 0;
  for (const name of ['setTimeout', 'setInterval', 'requestAnimationFrame']) {
    const original = window[name];
    window[name] = function counted(callback, ...rest) {
      return original.call(this, (...args) => {
        window.timerCalls += 1;
        return callback(...args);
      }, ...rest);
    };
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// [what, query, keys, CDP-only media feature, whether timers run]
const timerRows = [
  ['while the cursor blinks at a key wait, timers run', '', [], null, true],
  ['with ?still, no timer runs at a key wait', 'still', [], null, false],
  ['under prefers-reduced-motion, no timer runs at a key wait', '', [], 'reduce', false],
  ['after the end no timer runs and the cursor is hidden', '', [...introduction, ctrl('z')], null, false],
];

const timerCases = timerRows.map(([what, query, keys, motion, running]) => [what, (context) => {
  if (motion) needCdp(context.browser, 'media features are emulated through the Chrome DevTools Protocol');
  return withPage(context, { record: false, query, before: countTimers }, async (s) => {
    const { page } = s;
    if (motion) {
      await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: motion }]);
    }
    await play(s, browserKeys(keys));
    // The audio that the first key started is suspended a few seconds later; that is a change.
    if (keys.length) await audioAtRest(page);
    await sleep(300);
    await page.evaluate(() => { window.timerCalls = 0; });
    await sleep(1500);
    const calls = await page.evaluate(() => window.timerCalls);
    assert.equal(calls > 0, running, `${calls} timer callbacks in 1.5 s`);
    if (keys.length) {
      const cursor = await page.evaluate(() => kestrim.cursorShown());
      assert.equal(cursor, false, 'no cursor after the end');
    }
  });
}]);

export const pageCases = [
  ...readerCases, ...keyboardCases, ...controlCases, ...idleCases, ...timerCases,
];
