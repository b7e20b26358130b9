// The browser cases, as [name, test] pairs. Each opens its own page.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, play, press, pageFrames, settle } from './lib/page.mjs';
import { ctrl, foreign, introduction, key, typed } from './lib/keys.mjs';
import { readPng, readPpm } from './lib/png.mjs';

const ticksPerSecond = 18.2065;
const tune = [[523, 13], [523, 9], [587, 9], [523, 13], [659, 9], [698, 9]];

// Every frame the headless devices show with the cursor (each key wait, and the last screen)
// for the same keys: the picture tool's --frames lines.
function headlessFrames(picture, keys) {
  const out = execFileSync(picture, ['--frames', '--keys', keys.map((k) => k.headless).join('')],
    { encoding: 'latin1', maxBuffer: 64 << 20 });
  return out.split('\n').filter(Boolean);
}

// A cell row of a frame line as text (the story writes ASCII).
function frameRow(frame, row) {
  let text = '';
  for (let c = 0; c < 80; c++) {
    text += String.fromCharCode(parseInt(frame.substr((row * 80 + c) * 4, 2), 16));
  }
  return text.trimEnd();
}
const frameText = (frame) => Array.from({ length: 25 }, (_, r) => frameRow(frame, r)).join('\n');

// The page's frames so far equal the headless run's, frame by frame: all of them once the
// run has ended, else all but the headless run's last (its end of input).
async function expectHeadlessFrames(session, picture, keys) {
  const expected = headlessFrames(picture, keys);
  const shown = await pageFrames(session.page);
  const ended = await session.page.evaluate(() => kestrim.ended);
  const want = ended ? expected : expected.slice(0, -1);
  for (let i = 0; i < Math.min(shown.length, want.length); i++) {
    assert.equal(shown[i], want[i], `frame ${i} differs:\n${frameText(shown[i])}\n---- headless:\n${frameText(want[i])}`);
  }
  assert.equal(shown.length, want.length, 'number of frames');
  assert.deepEqual(session.errors, []);
  return shown;
}

async function playAndCompare({ browser, url, picture }, keys) {
  const session = await openPage(browser, url);
  try {
    await play(session, keys.map((k) => k.browser));
    return { session, frames: await expectHeadlessFrames(session, picture, keys) };
  } catch (error) {
    await session.page.close();
    throw error;
  }
}

async function scenario(context, keys, check = async () => {}) {
  const { session, frames } = await playAndCompare(context, keys);
  try {
    await check(session, frames);
  } finally {
    await session.page.close();
  }
}

const paths = [
  ['aaa', 'DormBathrooms'], ['aab', 'PoisonControl'], ['aba', 'SuperTarget'],
  ['abb', 'FingernailPolish'], ['baa', 'LittleTeapot'], ['bab', 'CalledToServe'],
  ['bba', 'HappyBirthday'], ['bbb', 'ProfessionalBowler'],
];

const pathCases = paths.map(([answers, ending]) => [`path ${answers} reaches ${ending}`,
  (context) => {
    const roommate = answers === 'aba' ? [...typed('Pat'), key('Enter'), ...typed(' ')] : [];
    return scenario(context, [...introduction, ...typed(answers), ...roommate], async (s, frames) => {
      assert.equal(await s.page.evaluate(() => kestrim.ended), true, 'the story ended');
      assert.equal(await s.page.evaluate(() => kestrim.exitCode), 0);
      // Every ending plays the tune; one of them stops a note short (53 ticks, not 62).
      expectTune(await s.page.evaluate(() => kestrim.tones), true, answers === 'abb' ? 5 : 6);
      // "THE END" 24 columns into the window's inside.
      assert.ok(frames.some((f) => /^. {24}THE END /m.test(frameText(f))),
        'THE END is shown');
    });
  }]);

const failFrame = (frames) => frameText(frames.at(-1));

const failureCases = [
  ['an invalid key brings the OOPS window, and the scene again', (context) =>
    scenario(context, [...introduction, ...typed('x'), ...typed('q'), ...typed('a')],
      async (s, frames) => {
        assert.match(frameText(frames[4]), /OOPS!!!!!/);
        assert.match(frameText(frames[4]), /You need to type an a or b!/);
        assert.match(frameText(frames[5]), /Do you want to:/);
        assert.equal(await s.page.evaluate(() => kestrim.ended), false);
      })],
  ['an arrow key at a question is an invalid key', (context) =>
    scenario(context, [...introduction, key('ArrowUp'), ...typed('q'), ...typed('b')],
      async (s, frames) => {
        assert.match(frameText(frames[4]), /OOPS!!!!!/);
      })],
  ['Ctrl-Z at a question ends with the fail message and no story after it', (context) =>
    scenario(context, [...introduction, ctrl('z')], async (s, frames) => {
      assert.equal(await s.page.evaluate(() => kestrim.ended), true);
      assert.equal(frames.length, 5, 'the question, then the last screen');
      assert.match(failFrame(frames), /Program terminated with fail/);
      assert.doesNotMatch(failFrame(frames), /OOPS/);
    })],
];

const toNameLine = [...introduction, ...typed('aba')];

const nameCases = [
  ['the name line edits with Home, End, Del, Backspace, Left and Right and ends with F10',
    (context) => scenario(context, [...toNameLine, ...typed('Pzt'), key('ArrowLeft'),
      key('ArrowLeft'), key('Delete'), ...typed('a'), key('Home'), key('Delete'), ...typed('P'),
      key('End'), foreign('é', 'Quote', 0x82), key('Backspace'), ...typed('!'), key('ArrowLeft'),
      key('ArrowRight'), key('F10'), ...typed(' ')], async (s, frames) => {
      assert.equal(await s.page.evaluate(() => kestrim.ended), true);
      const named = frames.find((f) => /Pat!/.test(frameText(f)));
      assert.ok(named, 'the roommate is named Pat!');
      // é is the PC's 0x82 on the name line.
      assert.ok(frames.some((f) => frameText(f).includes('\x82')), 'é shows as 0x82');
    })],
  ['Esc at the name ends the story with the fail message', (context) =>
    scenario(context, [...toNameLine, ...typed('Pat'), key('Escape')], async (s, frames) => {
      assert.equal(await s.page.evaluate(() => kestrim.ended), true);
      assert.match(failFrame(frames), /Program terminated with fail/);
    })],
];

// The tune's notes as the page scheduled them: frequencies, lengths, one right after another.
function expectTune(tones, onAudioClock, notes = tune.length) {
  assert.equal(tones.length, notes, 'number of notes');
  tones.forEach((t, i) => {
    const [frequency, ticks] = tune[i];
    assert.equal(t.frequency, frequency, `note ${i}`);
    assert.equal(t.audio, onAudioClock, `note ${i} on the audio clock: ${onAudioClock}`);
    assert.ok(Math.abs(t.end - t.start - ticks / ticksPerSecond) < 0.002, `note ${i} lasts ${ticks} ticks`);
    if (i > 0) assert.ok(Math.abs(t.start - tones[i - 1].end) < 0.002, `note ${i} follows at once`);
  });
  const ticks = tune.slice(0, notes).reduce((sum, [, t]) => sum + t, 0);
  const total = tones.at(-1).end - tones[0].start;
  assert.ok(Math.abs(total - ticks / ticksPerSecond) < 0.002, `the tune lasts ${ticks} ticks: ${total}`);
}

const noAudio = () => {
  delete window.AudioContext;
  delete window.webkitAudioContext;
};

const tuneCases = [
  ['the tune: six notes back to back on the audio clock, in pitch', async ({ browser, url }) => {
    const session = await openPage(browser, url);
    try {
      await play(session, [...introduction, ...typed('aa')].map((k) => k.browser));
      // The last answer starts the tune; the analyser listens meanwhile.
      const listening = session.page.evaluate(measurePitch);
      await press(session, 'a');
      const pitch = await listening;
      await session.page.waitForFunction(() => kestrim.ended, { timeout: 30_000 });
      expectTune(await session.page.evaluate(() => kestrim.tones), true);
      assert.ok(Math.abs(pitch - 523) < 2, `the first note sounds at ${pitch} Hz`);
    } finally {
      await session.page.close();
    }
  }],
  ['without Web Audio the tune passes in silence, in the same time', async ({ browser, url }) => {
    const session = await openPage(browser, url, noAudio);
    try {
      await play(session, [...introduction, ...typed('aaa')].map((k) => k.browser));
      expectTune(await session.page.evaluate(() => kestrim.tones), false);
      assert.deepEqual(session.errors, []);
    } finally {
      await session.page.close();
    }
  }],
];

// In the page: the first note's pitch from the analyser, once a whole analysis window of it
// has played.
async function measurePitch() {
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  while (kestrim.tones.length === 0) await wait(5);
  const analyser = kestrim.analyser;
  const window = analyser.fftSize / analyser.context.sampleRate;
  const { start, end } = kestrim.tones[0];
  while (analyser.context.currentTime < start + window + 0.03) await wait(5);
  if (analyser.context.currentTime > end) return NaN;
  const bins = new Float32Array(analyser.frequencyBinCount);
  analyser.getFloatFrequencyData(bins);
  let peak = 1;
  for (let i = 2; i < bins.length - 1; i++) if (bins[i] > bins[peak]) peak = i;
  const [a, b, c] = [bins[peak - 1], bins[peak], bins[peak + 1]];
  const offset = (a - c) / (2 * (a - 2 * b + c));
  return (peak + offset) * analyser.context.sampleRate / analyser.fftSize;
}

const pictureCases = [
  ['a screenshot of the first scene is the picture tool\'s picture, pixel for pixel',
    async ({ browser, url, picture }) => {
      const session = await openPage(browser, url + '?still');
      const dir = mkdtempSync(join(tmpdir(), 'kestrim-picture-'));
      try {
        await play(session, introduction.map((k) => k.browser));
        const canvas = await session.page.$('#screen');
        const shot = readPng(await canvas.screenshot({ type: 'png' }));
        const file = join(dir, 'scene.ppm');
        execFileSync(picture, ['--ppm', '--keys', introduction.map((k) => k.headless).join(''),
          '--output', file]);
        const drawn = readPpm(readFileSync(file));
        assert.deepEqual([shot.width, shot.height], [drawn.width, drawn.height]);
        const differing = [];
        for (let i = 0; i < drawn.rgb.length && differing.length < 5; i += 3) {
          if (shot.rgb.compare(drawn.rgb, i, i + 3, i, i + 3) !== 0) {
            differing.push(`(${(i / 3) % 640},${Math.floor(i / 3 / 640)})`);
          }
        }
        assert.deepEqual(differing, [], 'pixels that differ');
      } finally {
        rmSync(dir, { recursive: true, force: true });
        await session.page.close();
      }
    }],
];

const pageCases = [
  ['a screen reader hears each window: the live region and the canvas\'s name', async ({ browser, url }) => {
    const session = await openPage(browser, url);
    try {
      const start = await session.page.evaluate(() => ({
        lang: document.documentElement.lang,
        focused: document.activeElement?.id,
        role: document.getElementById('log').getAttribute('role'),
        live: document.getElementById('log').getAttribute('aria-live'),
      }));
      assert.deepEqual(start, { lang: 'en', focused: 'screen', role: 'log', live: 'polite' });
      await play(session, introduction.map((k) => k.browser));
      const heard = await session.page.evaluate(() => document.getElementById('log').innerText);
      assert.match(heard, /Good morning/);
      assert.match(heard, /BZZZT! BZZZT! BZZZT! Your alarm clock is going off like a fire drill\./);
      assert.match(heard, /Do you want to: a\. go to breakfast or b\. press snooze/);
      const name = await session.page.$eval('#screen', (c) => c.getAttribute('aria-label'));
      assert.match(name, /Do you want to: a\. go to breakfast or b\. press snooze/);
      await press(session, 'x');
      assert.match(await session.page.evaluate(() => document.getElementById('log').innerText),
        /OOPS!!!!!\nYou need to type an a or b!/);
    } finally {
      await session.page.close();
    }
  }],
  ['Stop and Ctrl+Break end the story silently; the last screen stays; Play again starts over',
    async ({ browser, url, picture }) => {
      const session = await openPage(browser, url);
      try {
        await play(session, introduction.map((k) => k.browser));
        const question = (await pageFrames(session.page)).at(-1);
        await session.page.click('#stop');
        await session.page.waitForFunction(() => kestrim.ended, { timeout: 15_000 });
        assert.equal(await session.page.evaluate(() => kestrim.exitCode), 0);
        const cells = await session.page.evaluate(() => Array.from(kestrim.cells, (b) => b.toString(16).padStart(2, '0')).join(''));
        assert.equal(cells, question.split(' ')[0], 'the last screen stays');
        assert.equal(await session.page.$eval('#again', (b) => b.hidden), false);

        await session.page.click('#again');
        await settle(session.page, 0);
        const first = headlessFrames(picture, [])[0];
        assert.equal((await pageFrames(session.page))[0], first, 'a new run from its first screen');
        await session.page.focus('#screen');
        await press(session, 'Control+Pause');
        await session.page.waitForFunction(() => kestrim.ended, { timeout: 15_000 });
        const afterBreak = await pageFrames(session.page);
        assert.equal(afterBreak.length, 2, 'the first screen, then the same screen at the end');
        assert.equal(afterBreak[1], afterBreak[0], 'nothing changes after the break');
        assert.equal(await session.page.evaluate(() => kestrim.runs), 2);
      } finally {
        await session.page.close();
      }
    }],
  ['keys the story uses are taken from the browser; its own shortcuts are left to it',
    async ({ browser, url }) => {
      const session = await openPage(browser, url);
      try {
        const taken = await session.page.evaluate(() => {
          const keys = [['Backspace', 'Backspace'], ['Tab', 'Tab'], ['F10', 'F10'],
            ['ArrowUp', 'ArrowUp'], ['PageDown', 'PageDown'], ['a', 'KeyA'], ['z', 'KeyZ', 'Ctrl+'],
            ['F5', 'F5'], ['r', 'KeyR', 'Ctrl+'], ['w', 'KeyW', 'Ctrl+'], ['F11', 'F11'],
            ['F12', 'F12'], ['Shift', 'ShiftLeft'], ['@', 'KeyQ', 'AltGr+'], ['x', 'KeyX', 'Alt+']];
          return Object.fromEntries(keys.map(([key, code, chord = '']) => {
            const event = new KeyboardEvent('keydown', {
              key, code, cancelable: true,
              ctrlKey: chord === 'Ctrl+' || chord === 'AltGr+', altKey: chord.startsWith('Al'),
            });
            dispatchEvent(event);
            return [chord + key, event.defaultPrevented];
          }));
        });
        assert.deepEqual(taken, {
          Backspace: true, Tab: true, F10: true, ArrowUp: true, PageDown: true, a: true,
          'Ctrl+z': true, F5: false, 'Ctrl+r': false, 'Ctrl+w': false, F11: false, F12: false,
          Shift: false, 'AltGr+@': true, 'Alt+x': false,
        });
      } finally {
        await session.page.close();
      }
    }],
];

export const cases = [
  ...pathCases, ...failureCases, ...nameCases, ...tuneCases, ...pictureCases, ...pageCases,
];
