// The README's picture of the page: the first scene with the OOPS window over it, at twice the
// screen's size. node screenshot.mjs --site build/web/site --output docs/web.png
import { parseArgs } from 'node:util';
import { serve } from './lib/server.mjs';
import { launch } from './lib/browser.mjs';
import { openPage, play } from './lib/page.mjs';

const { values: options } = parseArgs({
  options: { site: { type: 'string' }, output: { type: 'string' } },
});
const server = await serve(options.site);
const chromium = await launch();
try {
  const session = await openPage(chromium.browser, server.url, { query: 'still', record: false });
  await session.page.setViewport({ width: 1320, height: 900, deviceScaleFactor: 1 });
  await play(session, ['a', 'b', 'Control+c', 'x']);
  await session.page.screenshot({ path: options.output, type: 'png' });
} finally {
  await chromium.close();
  await server.close();
}
