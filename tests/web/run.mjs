// The web page's browser tests: Debian's chromium, headless, plays the served site and each
// case checks what it shows and plays against the headless devices and the picture tool. The
// site is served from a sub-path, with the strict Content-Security-Policy a careful host sets.
//
//   node run.mjs --site build/web/site --picture build/ci/tools/kestrim_picture [--only NAME]
//
// Prints one line per case (a skipped one with its reason) and then "N passed, N failed";
// exits non-zero on a failure.
import { parseArgs } from 'node:util';
import { serve, strictPolicy } from './lib/server.mjs';
import { launch } from './lib/browser.mjs';
import { Skip } from './lib/page.mjs';
import { cases } from './cases.mjs';

const { values: options } = parseArgs({
  options: { site: { type: 'string' }, picture: { type: 'string' }, only: { type: 'string' } },
});
if (!options.site || !options.picture) {
  console.error('usage: node run.mjs --site DIR --picture KESTRIM_PICTURE [--only NAME]');
  process.exit(2);
}

const server = await serve(options.site, {
  prefix: '/games/kestrim/', headers: { 'content-security-policy': strictPolicy },
});
const chromium = await launch();
let passed = 0;
let failed = 0;
let skipped = 0;
try {
  for (const [name, test] of cases) {
    if (options.only && !name.includes(options.only)) continue;
    const started = Date.now();
    try {
      await test({ browser: chromium.browser, url: server.url, site: options.site, picture: options.picture });
      passed += 1;
      console.log(`ok    ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      if (error instanceof Skip) {
        skipped += 1;
        console.log(`skip  ${name}: ${error.message}`);
        continue;
      }
      failed += 1;
      console.log(`FAIL  ${name}\n      ${(error.stack ?? String(error)).split('\n').join('\n      ')}`);
    }
  }
} finally {
  await chromium.close();
  await server.close();
}
if (skipped) console.log(`web: ${skipped} skipped`);
console.log(`web: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
