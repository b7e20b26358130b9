// A real screen reader plays the page (lib/reader.mjs): Orca on a desktop of the run's own,
// the browser in a window with its accessibility on (chromium, then firefox), keys typed on
// the X server, no key of Orca's own.
//
//   node screen_reader.mjs --site build/web/site [--engine chromium|firefox]
//
// Prints, for every key, how soon what it brought was spoken (or what Orca said instead),
// then pass or FAIL for each step that must be heard, with its delay after its key, and
// "screen reader: N passed, N failed"; exits non-zero on a failure, or when Orca cannot start.
import { parseArgs } from 'node:util';
import { readerRun, readerSteps } from './lib/reader.mjs';
import { address } from './lib/page.mjs';
import { serve, strictPolicy } from './lib/server.mjs';

const { values: options } = parseArgs({ options: { site: { type: 'string' }, engine: { type: 'string' } } });
if (!options.site || (options.engine && !readerSteps[options.engine])) {
  console.error('usage: node screen_reader.mjs --site DIR [--engine chromium|firefox]');
  process.exit(2);
}

// Served as the browser cases serve it, and with the page's records on (?record), for the
// time of its first frame.
const server = await serve(options.site, {
  prefix: '/games/kestrim/', headers: { 'content-security-policy': strictPolicy },
});
let passed = 0;
let failed = 0;
try {
  for (const engine of options.engine ? [options.engine] : Object.keys(readerSteps)) {
    const { results } = await readerRun(address(server.url), engine);
    for (const r of results) {
      if (r.spoken) passed += 1;
      else failed += 1;
      console.log(r.spoken ? `pass  ${engine}: ${r.name}: "${r.spoken}", ${r.delay} ms after ${r.after}`
        : `FAIL  ${engine}: ${r.name}: ${r.reason}; Orca said: ${r.said}`);
    }
  }
} catch (error) {
  failed += 1;
  console.log(`FAIL  ${error.stack ?? error}`);
} finally {
  await server.close();
}
console.log(`screen reader: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
