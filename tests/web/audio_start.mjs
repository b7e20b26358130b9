// How soon the page's sound starts after the first key, per engine, and what a fast player
// hears: the introduction and the answers sent as soon as the story waits for each, so that
// the tune begins well within a second of the first key. Prints, for each of a few fresh
// pages, the milliseconds from the first key to the AudioContext's "running", how many of
// the tune's notes were scheduled on the audio clock, and what came out of the sound server
// the browser plays through: when the tune was heard after the last key, for how long
// against the tune's own length, and the first note's pitch.
//
// With --suspended the sound has started and the page has suspended it again (as it does
// when no key or tone has come for a few seconds) before the answers: the tune then waits on
// a resume instead. With --slow-output the sound server takes up to two seconds to start a
// stream, as a wireless headset or a sound server waking its card may.
//
//   node audio_start.mjs --site build/web/site [--engine firefox] [--pages 4] [--suspended]
//                        [--slow-output]
import { parseArgs } from 'node:util';
import { serve } from './lib/server.mjs';
import { launch } from './lib/browser.mjs';
import { quickOutput, slowOutput, soundIn } from './lib/sound_server.mjs';
import { audioAtRest, openPage, play } from './lib/page.mjs';
import { introduction, typed } from './lib/keys.mjs';
import { ticksPerSecond, tune } from './lib/story.mjs';

const { values: options } = parseArgs({
  options: {
    site: { type: 'string' }, engine: { type: 'string', default: 'firefox' },
    pages: { type: 'string', default: '4' }, suspended: { type: 'boolean', default: false },
    'slow-output': { type: 'boolean', default: false },
  },
});
if (!options.site) {
  console.error('usage: node audio_start.mjs --site DIR [--engine NAME] [--pages N] [--suspended] [--slow-output]');
  process.exit(2);
}

// The tune of the answers a a a, in ms.
const tuneLength = (tune.reduce((sum, [, ticks]) => sum + ticks, 0) / ticksPerSecond) * 1000;

// In the page, before its scripts: the time (ms since 1970) of the first and the last key,
// and of every state the AudioContext takes (the page makes it at a key or a touch).
function watchAudio() {
  const watch = { firstKey: null, lastKey: null, states: [] };
  window.audioWatch = watch;
  const at = () => performance.timeOrigin + performance.now();
  addEventListener('keydown', () => {
    watch.firstKey ??= at();
    watch.lastKey = at();
  }, { capture: true });
  const Context = window.AudioContext;
  window.AudioContext = class extends Context {
    constructor(...args) {
      super(...args);
      const note = () => watch.states.push([this.state, at()]);
      note();
      this.addEventListener('statechange', note);
    }
  };
}

const ms = (t) => `${Math.round(t)} ms`;

const server = await serve(options.site);
const engine = await launch(options.engine, { sound: true });
await engine.sound.setOutput(options['slow-output'] ? slowOutput : quickOutput);
console.log(`== ${engine.version}${options['slow-output'] ? ', a slow output' : ''}` +
  `${options.suspended ? ', the audio suspended before the answers' : ''}`);
try {
  for (let i = 0; i < Number(options.pages); i++) {
    const session = await openPage(engine.browser, server.url, { before: watchAudio });
    await play(session, introduction.map((k) => k.browser));
    if (options.suspended) {
      await audioAtRest(session.page);
      await session.page.evaluate(() => { audioWatch.firstKey = null; });
    }
    const recording = engine.sound.record();
    await play(session, typed('aaa').map((k) => k.browser));
    await session.page.waitForFunction(() => kestrim.ended, { timeout: 30_000 });
    // The story ends as its last note is queued; the note and the output's latency follow.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const { watch, tones } = await session.page.evaluate(() => ({
      watch: audioWatch, tones: kestrim.tones,
    }));
    const sound = soundIn(await recording.stop(), watch.lastKey);
    const running = watch.states.find(([state, at]) => state === 'running' && at >= watch.firstKey);
    const onClock = tones.filter((t) => t.audio).length;
    const what = sound
      ? `heard ${ms(sound.begin - watch.lastKey)} after the last key for ${ms(sound.end - sound.begin)}` +
        ` (the tune: ${ms(tuneLength)}), the longest gap ${sound.gap.toFixed(1)} ms, first at` +
        ` ${Math.round(sound.pitch)} Hz`
      : 'nothing heard';
    console.log(`page ${i + 1}: running ${running ? ms(running[1] - watch.firstKey) : 'never'}` +
      ` after the first key (the tune's key came ${ms(watch.lastKey - watch.firstKey)} after it);` +
      ` ${onClock} of ${tones.length} notes on the audio clock; ${what}`);
    await session.page.close();
  }
} finally {
  await engine.close();
  await server.close();
}
