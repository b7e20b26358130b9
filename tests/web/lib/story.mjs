// What the cases share about the story: the headless run's frames to compare with, the eight
// paths, the questions, the tune, and a page opened for the length of one check.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { openPage, pageFrames } from './page.mjs';

export const ticksPerSecond = 18.2065;
export const tune = [[523, 13], [523, 9], [587, 9], [523, 13], [659, 9], [698, 9]];

// The answers of each path and the ending they reach.
export const paths = [
  ['aaa', 'DormBathrooms'], ['aab', 'PoisonControl'], ['aba', 'SuperTarget'],
  ['abb', 'FingernailPolish'], ['baa', 'LittleTeapot'], ['bab', 'CalledToServe'],
  ['bba', 'HappyBirthday'], ['bbb', 'ProfessionalBowler'],
];

// Each question as the live region reads it (blanks folded), by the answers that lead to it.
export const questions = {
  '': 'Do you want to: a. go to breakfast or b. press snooze',
  a: 'This morning, do you want to: a. sit with the KESTRIM crowd or b. be outgoing',
  b: 'Do you want to: a. walk with the them or b. run to lecture on time?',
  aa: 'Do you want to: a. go to the dorm to \'chill\' or b. wait for everyone else',
  ab: 'After class, do you want to: a. do something daring or b. hang at the dorms',
  ba: 'Would you rather: a. Sing \'I\'m a Little Teapot\' to the EFYers at lunch\n' +
    'or b. Sing Called to Serve to the missionaries at breakfast the next day',
  bb: 'Do you want to: a. Go to a movie or b. Go bowling.',
};
// Four ways that between them ask all seven questions; the last is left unanswered, as its
// ending's tune would only take time.
export const questionPaths = ['aa', 'ab', 'ba', 'bb'];

// The one ending of five notes.
export const notesOf = (answers) => (answers === 'abb' ? 5 : 6);

// Every frame the headless devices show with the cursor (each key wait, and the last screen)
// for the same keys: the picture tool's --frames lines.
export function headlessFrames(picture, keys) {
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
export const frameText = (frame) => Array.from({ length: 25 }, (_, r) => frameRow(frame, r)).join('\n');
const frameWait = (frame) => frame.split(' ').slice(1).join(' ');

// The page's frames so far equal the headless run's, frame by frame, with the cursor and what
// each key was awaited for: all of them once the run has ended, else all but the headless
// run's last (its end of input). `expected`, when given, are the headless frames for `keys`.
export async function expectHeadlessFrames(session, picture, keys, expected = headlessFrames(picture, keys)) {
  const shown = await pageFrames(session.page);
  const ended = await session.page.evaluate(() => kestrim.ended);
  const want = ended ? expected : expected.slice(0, -1);
  for (let i = 0; i < Math.min(shown.length, want.length); i++) {
    assert.equal(shown[i], want[i], `frame ${i} differs (${frameWait(shown[i])} / headless ` +
      `${frameWait(want[i])}):\n${frameText(shown[i])}\n---- headless:\n${frameText(want[i])}`);
  }
  assert.equal(shown.length, want.length, 'number of frames');
  assert.deepEqual(session.errors, []);
  return shown;
}

// The tune's notes as the page scheduled them: frequencies, lengths, one right after another.
export function expectTune(tones, onAudioClock, notes = tune.length) {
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

// Opens a page (openPage's options), runs `check` on it and closes it, whatever happens. With
// `apart`, the page has a browser context of its own: Chromium takes input only on the page in
// front of its window, and pages played side by side must each be in front of one.
export async function withPage({ browser, url }, { apart = false, ...options }, check) {
  const context = apart ? await browser.createBrowserContext() : null;
  try {
    const session = await openPage(context ?? browser, url, options);
    try {
      return await check(session);
    } finally {
      await session.page.close();
    }
  } finally {
    await context?.close();
  }
}
