// How soon the page's sound starts after the first key, per engine, and what a fast player
// hears: the introduction and the answers sent as soon as the story waits for each, so that
// the tune begins well within a second of the first key. Prints, for each of a few fresh
// pages, the milliseconds from the first key to the AudioContext's "running", and how many
// of the tune's notes were scheduled on the audio clock, and when the tune was heard.
//
// With --suspended the sound has started and been suspended before the answers, as on a
// page that rests its audio while idle: the tune then waits on a resume instead.
//
//   node audio_start.mjs --site build/web/site [--engine firefox] [--pages 4] [--suspended]
import { parseArgs } from 'node:util';
import { serve } from './lib/server.mjs';
import { launch } from './lib/browser.mjs';
import { openPage, play } from './lib/page.mjs';
import { introduction, typed } from './lib/keys.mjs';

const { values: options } = parseArgs({
  options: {
    site: { type: 'string' }, engine: { type: 'string', default: 'firefox' },
    pages: { type: 'string', default: '4' }, suspended: { type: 'boolean', default: false },
  },
});
if (!options.site) {
  console.error('usage: node audio_start.mjs --site DIR [--engine NAME] [--pages N]');
  process.exit(2);
}

// In the page, before its scripts: the time of the first key, and of every state the
// AudioContext takes (the page makes it on a key or a click).
function watchAudio() {
  const watch = { firstKey: null, lastKey: null, states: [], heard: [] };
  window.audioWatch = watch;
  addEventListener('keydown', () => {
    watch.firstKey ??= performance.now();
    watch.lastKey = performance.now();
  }, { capture: true });
  // When each note sounds, on the page's clock: its start on the audio clock, from now.
  const start = OscillatorNode.prototype.start;
  OscillatorNode.prototype.start = function (when = 0, ...rest) {
    const ctx = this.context;
    const ahead = ctx.state === 'running' ? Math.max(0, when - ctx.currentTime) : NaN;
    watch.heard.push(performance.now() + ahead * 1000);
    return start.call(this, when, ...rest);
  };
  const Context = window.AudioContext;
  window.AudioContext = class extends Context {
    constructor(...args) {
      super(...args);
      const note = () => watch.states.push([this.state, performance.now()]);
      note();
      this.addEventListener('statechange', note);
    }
  };
}

const server = await serve(options.site);
const engine = await launch(options.engine);
console.log(`== ${engine.version}`);
try {
  for (let i = 0; i < Number(options.pages); i++) {
    const session = await openPage(engine.browser, server.url, { before: watchAudio });
    await play(session, introduction.map((k) => k.browser));
    if (options.suspended) {
      await session.page.evaluate(async () => {
        const ctx = kestrim.analyser.context;
        while (ctx.state !== 'running') await new Promise((resolve) => setTimeout(resolve, 10));
        await ctx.suspend();
        audioWatch.firstKey = null;
      });
    }
    await play(session, typed('aaa').map((k) => k.browser));
    await session.page.waitForFunction(() => kestrim.ended, { timeout: 30_000 });
    const { watch, tones } = await session.page.evaluate(() => ({
      watch: audioWatch, tones: kestrim.tones,
    }));
    const running = watch.states.find(([state, at]) => state === 'running' && at >= watch.firstKey);
    const onClock = tones.filter((t) => t.audio).length;
    const ms = (t) => `${Math.round(t)} ms`;
    const heard = watch.heard.length && !Number.isNaN(watch.heard[0])
      ? `the first note sounded ${ms(watch.heard[0] - watch.lastKey)} after the last key`
      : 'the first note was not heard';
    console.log(`page ${i + 1}: running ${running ? ms(running[1] - watch.firstKey) : 'never'}` +
      ` after the first key (the tune's key came ${ms(watch.lastKey - watch.firstKey)} after it);` +
      ` ${onClock} of ${tones.length} notes on the audio clock; ${heard}`);
    await session.page.close();
  }
} finally {
  await engine.close();
  await server.close();
}
