// A real screen reader plays the page (lib/reader.mjs): Orca on a desktop of the run's own,
// Chromium in a window with its accessibility on, keys typed on the X server, no key of
// Orca's own.
//
//   node screen_reader.mjs --site build/web/site
//
// Prints, for every key, how soon the window it brought was spoken (or what Orca said
// instead), then pass or FAIL for each window that must be heard, and "screen reader: N
// passed, N failed"; exits non-zero on a failure, or when Orca cannot start.
import { parseArgs } from 'node:util';
import { readerRun } from './lib/reader.mjs';
import { address } from './lib/page.mjs';
import { serve, strictPolicy } from './lib/server.mjs';

const { values: options } = parseArgs({ options: { site: { type: 'string' } } });
if (!options.site) {
  console.error('usage: node screen_reader.mjs --site DIR');
  process.exit(2);
}

// Served as the browser cases serve it, and with the page's records on (?record), for the
// time of its first frame.
const server = await serve(options.site, {
  prefix: '/games/kestrim/', headers: { 'content-security-policy': strictPolicy },
});
let failed = 0;
try {
  const { results } = await readerRun(address(server.url));
  for (const r of results) {
    if (!r.spoken) failed += 1;
    console.log(r.spoken ? `pass  ${r.name}: "${r.spoken}"` : `FAIL  ${r.name}: not spoken; Orca said: ${r.said}`);
  }
  console.log(`screen reader: ${results.length - failed} passed, ${failed} failed`);
} catch (error) {
  failed += 1;
  console.log(`FAIL  ${error.stack ?? error}`);
} finally {
  await server.close();
}
process.exit(failed === 0 ? 0 : 1);
