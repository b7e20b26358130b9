// The web page's browser tests: each engine (Debian's chromium and firefox-esr, headless)
// plays the served site and each case checks what it shows and plays against the headless
// devices and the picture tool; then a real screen reader (orca: Orca with a chromium window,
// then a firefox one, on Xvfb) plays it and must speak what each key brings. The site is
// served from a sub-path, with the strict Content-Security-Policy a careful host sets.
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
import { readerRun, readerSteps } from './lib/reader.mjs';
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

// The reader's steps as cases, engine by engine: each passes when Orca spoke it (once, where
// it must be once). Each run's log is held back until its results, so that it reads in one
// piece beside the engines' lines.
const readerName = (engine, step) => `orca ${engine}: ${step.name}`;

async function readerEngine(engine, url) {
  const steps = readerSteps[engine].filter((s) => s.name && (!options.only || readerName(engine, s).includes(options.only)));
  if (steps.length === 0) return;
  const log = [];
  try {
    const { results } = await readerRun(url, engine, (line) => log.push(`      ${line}`));
    console.log([`== orca ${engine}`, ...log].join('\n'));
    for (const r of results.filter((result) => steps.some((s) => s.name === result.name))) {
      count[r.spoken ? 'passed' : 'failed'] += 1;
      const name = readerName(engine, r);
      console.log(r.spoken ? `ok    ${name} is spoken ${r.delay} ms after ${r.after}`
        : `FAIL  ${name}: ${r.reason}; Orca said: ${r.said}`);
    }
  } catch (error) {
    if (log.length > 0) console.log([`== orca ${engine}`, ...log].join('\n'));
    if (!(error instanceof BesideOrca)) throw error;
    count.skipped += steps.length;
    for (const s of steps) console.log(`skip  ${readerName(engine, s)}: ${error.message}`);
  }
}

// Orca reads one desktop at a time: the engines one after the other.
async function runReader() {
  await gate.enter(false);
  try {
    for (const engine of Object.keys(readerSteps)) await readerEngine(engine, address(server.url));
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
