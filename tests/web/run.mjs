// The web page's browser tests: Debian's chromium, headless, plays the served site and each
// case checks what it shows and plays against the headless devices and the picture tool.
//
//   node run.mjs --site build/web/site --picture build/ci/tools/kestrim_picture [--only NAME]
//
// Prints one line per case and then "N passed, N failed"; exits non-zero on a failure.
import { parseArgs } from 'node:util';
import { serve } from './lib/server.mjs';
import { launch } from './lib/browser.mjs';
import { cases } from './cases.mjs';

const { values: options } = parseArgs({
  options: { site: { type: 'string' }, picture: { type: 'string' }, only: { type: 'string' } },
});
if (!options.site || !options.picture) {
  console.error('usage: node run.mjs --site DIR --picture KESTRIM_PICTURE [--only NAME]');
  process.exit(2);
}

const server = await serve(options.site);
const chromium = await launch();
let passed = 0;
let failed = 0;
try {
  for (const [name, test] of cases) {
    if (options.only && !name.includes(options.only)) continue;
    const started = Date.now();
    try {
      await test({ browser: chromium.browser, url: server.url, picture: options.picture });
      passed += 1;
      console.log(`ok    ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      failed += 1;
      console.log(`FAIL  ${name}\n      ${(error.stack ?? String(error)).split('\n').join('\n      ')}`);
    }
  }
} finally {
  await chromium.close();
  await server.close();
}
console.log(`web: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
