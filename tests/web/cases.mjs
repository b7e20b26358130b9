// The browser cases, as [name, test] pairs, or [name, test, { alone: true }] for one that must
// not share the machine with another case. Each opens its own page.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { audioAtRest, noAudio, openPage, play, press } from './lib/page.mjs';
import { quickOutput, slowOutput, soundIn } from './lib/sound_server.mjs';
import { ctrl, foreign, introduction, key, typed } from './lib/keys.mjs';
import { readPng, readPpm } from './lib/png.mjs';
import {
  expectHeadlessFrames, expectTune, frameText, notesOf, paths, ticksPerSecond, tune,
} from './lib/story.mjs';
import { touchCases } from './touch_cases.mjs';
import { pageCases } from './page_cases.mjs';
import { hostingCases } from './hosting_cases.mjs';
import { viewCases } from './view_cases.mjs';
import { offlineCases } from './offline_cases.mjs';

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

const pathCases = paths.map(([answers, ending]) => [`path ${answers} reaches ${ending}`,
  (context) => {
    const roommate = answers === 'aba' ? [...typed('Pat'), key('Enter'), ...typed(' ')] : [];
    return scenario(context, [...introduction, ...typed(answers), ...roommate], async (s, frames) => {
      assert.equal(await s.page.evaluate(() => kestrim.ended), true, 'the story ended');
      assert.equal(await s.page.evaluate(() => kestrim.exitCode), 0);
      // Every ending plays the tune; one of them stops a note short (53 ticks, not 62).
      expectTune(await s.page.evaluate(() => kestrim.tones), true, notesOf(answers));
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
    const session = await openPage(browser, url, { before: noAudio });
    try {
      await play(session, [...introduction, ...typed('aaa')].map((k) => k.browser));
      expectTune(await session.page.evaluate(() => kestrim.tones), false);
      assert.deepEqual(session.errors, []);
    } finally {
      await session.page.close();
    }
  }],
];

// A fast player on an output slow to start (a wireless headset waking, a sound server waking
// its card): the tune waits for the output and is heard whole, from the sound server the
// browser plays into, on a fresh page and after the page has rested its audio. They run alone:
// beside other browsers on a loaded machine the browser's audio thread can be kept from the
// sound server for longer than its 10 ms, a gap in what is heard that no page could prevent.
const tuneLength = (tune.reduce((sum, [, ticks]) => sum + ticks, 0) / ticksPerSecond) * 1000;
const heardCases = [[false, 'a fresh page'], [true, 'a page whose audio has rested']].map(([rested, what]) => [
  `on an output slow to start, a fast player hears the whole tune, in time, on ${what}`,
  async ({ browser, url, sound }) => {
    await sound.setOutput(slowOutput);
    const session = await openPage(browser, url);
    try {
      await play(session, introduction.map((k) => k.browser));
      if (rested) await audioAtRest(session.page);
      const recording = sound.record();
      await play(session, typed('aaa').map((k) => k.browser));
      await session.page.waitForFunction(() => kestrim.ended, { timeout: 30_000 });
      // The story ends as its last note is queued; the note and the output's delay follow.
      await sleep(outputTail);
      const { tones, keyAt } = await session.page.evaluate(() => ({
        tones: kestrim.tones, keyAt: performance.timeOrigin + kestrim.keyAt,
      }));
      expectTune(tones, true);
      const heard = soundIn(await recording.stop(), keyAt);
      assert.ok(heard, 'the tune is heard');
      const length = heard.end - heard.begin;
      assert.ok(Math.abs(length - tuneLength) < 10, `heard for ${length} ms, the tune's ${tuneLength} ms`);
      assert.ok(heard.gap < 5, `no gap inside the tune: ${heard.gap} ms`);
      assert.ok(Math.abs(heard.pitch - tune[0][0]) < 3, `the first note at ${heard.pitch} Hz`);
      assert.ok(heard.begin - keyAt < heardWithin, `heard ${heard.begin - keyAt} ms after the key`);
    } finally {
      await session.page.close();
      await sound.setOutput(quickOutput);
    }
  }, { alone: true }]);
// ms: a loose bound from the last key to the first note heard, for a loaded machine: the
// page's wait for the output, the output's own delay and the sink's.
const heardWithin = 8000;
const outputTail = 2500;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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

// The picture tool's picture of a screen, each pixel a square of `factor` device pixels.
function scaledPicture(picture, keys, factor) {
  const dir = mkdtempSync(join(tmpdir(), 'kestrim-picture-'));
  try {
    const file = join(dir, 'scene.ppm');
    execFileSync(picture, ['--ppm', '--keys', keys.map((k) => k.headless).join(''), '--output', file]);
    const drawn = readPpm(readFileSync(file));
    const width = drawn.width * factor;
    const rgb = Buffer.alloc(width * drawn.height * factor * 3);
    for (let y = 0; y < drawn.height * factor; y++) {
      for (let x = 0; x < width; x++) {
        const from = (Math.floor(y / factor) * drawn.width + Math.floor(x / factor)) * 3;
        drawn.rgb.copy(rgb, (y * width + x) * 3, from, from + 3);
      }
    }
    return { width, height: drawn.height * factor, rgb };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Where a whole number of device pixels per pixel costs only a few percent of the room, the
// screen takes it: at a device pixel ratio of 1.25, two device pixels per pixel, every one of
// them (a screen pixel that took 2 or 3 would differ here). Where the cursor moved without a
// cell changing (Left along the name), the canvas shows it only where it now stands: a line of
// its mark left behind would differ.
const moved = [...toNameLine, ...typed('Pat'), key('ArrowLeft')];
const pictureCases = [
  [{ width: 660, height: 500, deviceScaleFactor: 1 }, 1, introduction, ''],
  [{ width: 1100, height: 750, deviceScaleFactor: 1.25 }, 2, introduction, ''],
  [{ width: 660, height: 500, deviceScaleFactor: 1 }, 1, moved, ', after the cursor moved back along the name'],
].map(([viewport, factor, keys, when]) => [
  `a screenshot at ${viewport.width}x${viewport.height}, ${viewport.deviceScaleFactor} device ` +
  `pixels a pixel${when}, is the picture tool's picture at ${factor}x, pixel for pixel`,
  async ({ browser, url, picture }) => {
    const session = await openPage(browser, url, { query: 'still' });
    try {
      await session.page.setViewport(viewport);
      await play(session, keys.map((k) => k.browser));
      const canvas = await session.page.$('#screen');
      const shot = readPng(await canvas.screenshot({ type: 'png' }));
      const drawn = scaledPicture(picture, keys, factor);
      assert.deepEqual([shot.width, shot.height], [drawn.width, drawn.height]);
      const differing = [];
      for (let i = 0; i < drawn.rgb.length && differing.length < 5; i += 3) {
        if (shot.rgb.compare(drawn.rgb, i, i + 3, i, i + 3) !== 0) {
          differing.push(`(${(i / 3) % drawn.width},${Math.floor(i / 3 / drawn.width)})`);
        }
      }
      assert.deepEqual(differing, [], 'pixels that differ');
    } finally {
      await session.page.close();
    }
  }]);

// Those that run alone come last, when the screen reader's run beside the engines is over.
export const cases = [
  ...pathCases, ...failureCases, ...nameCases, ...tuneCases, ...pictureCases,
  ...viewCases, ...touchCases,
  ...pageCases, ...hostingCases, ...offlineCases, ...heardCases,
];
