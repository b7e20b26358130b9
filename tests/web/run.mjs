// The web page's browser tests: each engine (Debian's chromium and firefox-esr, headless)
// plays the served site and each case checks what it shows and plays against the headless
// devices and the picture tool; then a real screen reader (orca: Orca with a chromium window
// on Xvfb) plays it and must speak each window it has to. The site is served from a
// sub-path, with the strict Content-Security-Policy a careful host sets.
//
//   node run.mjs --site build/web/site --picture build/ci/tools/kestrim_picture
//                [--engine chromium,firefox,orca] [--only NAME]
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
  },
});
if (!options.site || !options.picture) {
  console.error('usage: node run.mjs --site DIR --picture KESTRIM_PICTURE [--engine LIST] [--only NAME]');
  process.exit(2);
}

const server = await serve(options.site, {
  prefix: '/games/kestrim/', headers: { 'content-security-policy': strictPolicy },
});
const count = { passed: 0, failed: 0, skipped: 0 };

async function runEngine(name) {
  // Each engine plays into a sound server of the run's own, which the cases can listen to.
  const engine = await launch(name, { sound: true });
  console.log(`== ${engine.version}`);
  try {
    for (const [title, test] of cases) {
      if (options.only && !title.includes(options.only)) continue;
      const started = Date.now();
      try {
        await test({
          browser: engine.browser, sound: engine.sound, url: server.url, site: options.site,
          picture: options.picture,
        });
        count.passed += 1;
        console.log(`ok    ${name}: ${title} (${Date.now() - started} ms)`);
      } catch (error) {
        const reason = skipReason(error, engine.browser);
        if (reason) {
          count.skipped += 1;
          console.log(`skip  ${name}: ${title}: ${reason}`);
          continue;
        }
        count.failed += 1;
        console.log(`FAIL  ${name}: ${title}\n      ${(error.stack ?? String(error)).split('\n').join('\n      ')}`);
      }
    }
  } finally {
    await engine.close();
  }
}

// The reader's items as cases: each passes when Orca spoke it.
async function runReader() {
  const items = readerItems.filter((item) => !options.only || item.name.includes(options.only));
  if (items.length === 0) return;
  try {
    const { results } = await readerRun(address(server.url), (line) => console.log(`      ${line}`));
    for (const r of results.filter((result) => items.some((item) => item.name === result.name))) {
      count[r.spoken ? 'passed' : 'failed'] += 1;
      console.log(r.spoken ? `ok    orca: ${r.name} is spoken` : `FAIL  orca: ${r.name} is not spoken; Orca said: ${r.said}`);
    }
  } catch (error) {
    if (!(error instanceof BesideOrca)) throw error;
    count.skipped += items.length;
    for (const item of items) console.log(`skip  orca: ${item.name}: ${error.message}`);
  }
}

try {
  for (const name of options.engine.split(',')) {
    try {
      await (name === 'orca' ? runReader() : runEngine(name));
    } catch (error) {
      count.failed += 1;
      console.log(`FAIL  ${name}: ${error.message}`);
    }
  }
} finally {
  await server.close();
}
console.log(`web: ${count.passed} passed, ${count.failed} failed, ${count.skipped} skipped`);
process.exit(count.failed === 0 ? 0 : 1);
