// The web page's browser tests: each engine (Debian's chromium and firefox-esr, headless)
// plays the served site and each case checks what it shows and plays against the headless
// devices and the picture tool; then a real screen reader (orca: Orca with a chromium window
// on Xvfb) plays it and must speak each window it has to. The site is served from a
// sub-path, with the strict Content-Security-Policy a careful host sets.
//
//   node run.mjs --site build/web/site --picture build/ci/tools/kestrim_picture
//                [--engine chromium,firefox,orca] [--instances N] [--only NAME]
//
// The engines and the reader run side by side, and each engine in `--instances` browsers of
// its own (each with its own profile and sound server, so that no case sees another's), which
// take the next case as they come free; a case marked alone waits until nothing else runs,
// and nothing starts while it waits or runs.
//
// Prints one line per case and engine, a case that needs what an engine lacks as skipped
// with the reason, and then "N passed, N failed, N skipped"; exits non-zero on a failure.
import { parseArgs } from 'node:util';
import { serve, strictPolicy } from './lib/server.mjs';
import { engines, launch, skipReason } from './lib/browser.mjs';
import { BesideOrca } from './lib/desktop.mjs';
import { address } from './lib/page.mjs';
import { readerItems, readerRun } from './lib/reader.mjs';
import { cases } from './cases.mjs';

const { values: options } = parseArgs({
  options: {
    site: { type: 'string' }, picture: { type: 'string' }, only: { type: 'string' },
    engine: { type: 'string', default: [...Object.keys(engines), 'orca'].join(',') },
    instances: { type: 'string', default: '2' },
  },
});
const instances = Number(options.instances);
if (!options.site || !options.picture || !(instances >= 1)) {
  console.error('usage: node run.mjs --site DIR --picture KESTRIM_PICTURE [--engine LIST] [--instances N] [--only NAME]');
  process.exit(2);
}

const server = await serve(options.site, {
  prefix: '/games/kestrim/', headers: { 'content-security-policy': strictPolicy },
});
const count = { passed: 0, failed: 0, skipped: 0 };

// Lets any number of cases run together, or one alone; one waiting to run alone goes first,
// so that the others' stream of cases cannot hold it back until the end.
class Gate {
  #together = 0;
  #alone = false;
  #waitingAlone = 0;
  #wakes = [];

  async enter(alone) {
    if (alone) this.#waitingAlone += 1;
    while (alone ? this.#together > 0 || this.#alone : this.#alone || this.#waitingAlone > 0) {
      await new Promise((wake) => this.#wakes.push(wake));
    }
    if (alone) {
      this.#waitingAlone -= 1;
      this.#alone = true;
    } else {
      this.#together += 1;
    }
  }

  leave(alone) {
    if (alone) this.#alone = false;
    else this.#together -= 1;
    for (const wake of this.#wakes.splice(0)) wake();
  }
}
const gate = new Gate();

async function runCase(engine, [title, test, { alone = false } = {}]) {
  await gate.enter(alone);
  const started = Date.now();
  try {
    await test({
      engine: engine.name, browser: engine.browser, sound: engine.sound, url: server.url,
      site: options.site, picture: options.picture,
    });
    count.passed += 1;
    console.log(`ok    ${engine.name}: ${title} (${Date.now() - started} ms)`);
  } catch (error) {
    const reason = skipReason(error, engine.browser);
    if (reason) {
      count.skipped += 1;
      console.log(`skip  ${engine.name}: ${title}: ${reason}`);
      return;
    }
    count.failed += 1;
    console.log(`FAIL  ${engine.name}: ${title}\n      ${(error.stack ?? String(error)).split('\n').join('\n      ')}`);
  } finally {
    gate.leave(alone);
  }
}

// Rejects with the first of the errors once every promise has settled.
async function allSettled(promises) {
  const failure = (await Promise.allSettled(promises)).find((r) => r.status === 'rejected');
  if (failure) throw failure.reason;
}

async function runEngine(name) {
  const queue = cases.filter(([title]) => !options.only || title.includes(options.only));
  const browse = async (first) => {
    const engine = await launch(name, { sound: true });
    if (first) console.log(`== ${engine.version}`);
    try {
      while (queue.length > 0) await runCase(engine, queue.shift());
    } finally {
      await engine.close();
    }
  };
  await allSettled(Array.from({ length: Math.min(instances, queue.length) }, (_, i) => browse(i === 0)));
}

// The reader's items as cases: each passes when Orca spoke it. Its log is held back until its
// results, so that it reads in one piece beside the engines' lines.
async function runReader() {
  const items = readerItems.filter((item) => !options.only || item.name.includes(options.only));
  if (items.length === 0) return;
  const log = [];
  await gate.enter(false);
  try {
    const { results } = await readerRun(address(server.url), (line) => log.push(`      ${line}`));
    console.log(['== orca', ...log].join('\n'));
    for (const r of results.filter((result) => items.some((item) => item.name === result.name))) {
      count[r.spoken ? 'passed' : 'failed'] += 1;
      console.log(r.spoken ? `ok    orca: ${r.name} is spoken` : `FAIL  orca: ${r.name} is not spoken; Orca said: ${r.said}`);
    }
  } catch (error) {
    if (log.length > 0) console.log(['== orca', ...log].join('\n'));
    if (!(error instanceof BesideOrca)) throw error;
    count.skipped += items.length;
    for (const item of items) console.log(`skip  orca: ${item.name}: ${error.message}`);
  } finally {
    gate.leave(false);
  }
}

try {
  await Promise.all(options.engine.split(',').map(async (name) => {
    try {
      await (name === 'orca' ? runReader() : runEngine(name));
    } catch (error) {
      count.failed += 1;
      console.log(`FAIL  ${name}: ${error.message}`);
    }
  }));
} finally {
  await server.close();
}
console.log(`web: ${count.passed} passed, ${count.failed} failed, ${count.skipped} skipped`);
process.exit(count.failed === 0 ? 0 : 1);
