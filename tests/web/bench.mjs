// The web page's benchmarks, in headless chromium on the served site:
//   - navigation to the first frame on the canvas (goal: under 200 ms);
//   - a key press to its frame: drawn into the canvas, and shown at the next animation frame
//     (goal: within one frame, 16 ms);
//   - the gzipped size of the module and the scripts together (goal: under 40 KB).
//
//   node bench.mjs --site build/web/site [--runs N]
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { gzipSync } from 'node:zlib';
import { serve } from './lib/server.mjs';
import { launch } from './lib/browser.mjs';
import { openPage, press } from './lib/page.mjs';

const { values: options } = parseArgs({
  options: { site: { type: 'string' }, runs: { type: 'string', default: '10' } },
});
if (!options.site) {
  console.error('usage: node bench.mjs --site DIR [--runs N]');
  process.exit(2);
}
const runs = Number(options.runs);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const report = (name, values, unit, goal) => {
  const m = median(values);
  const worst = Math.max(...values);
  console.log(`${name.padEnd(34)} median ${m.toFixed(1)} ${unit}, worst ${worst.toFixed(1)} ${unit}` +
    `  (goal < ${goal} ${unit}: ${m < goal ? 'met' : 'missed'})`);
};

const server = await serve(options.site);
const chromium = await launch();
try {
  // A first visit per run: a fresh page, the files served without caching.
  const firstFrame = [];
  for (let i = 0; i < runs; i++) {
    const session = await openPage(chromium.browser, server.url);
    firstFrame.push(await session.page.evaluate(() => kestrim.firstFrameAt));
    await session.page.close();
  }
  report('navigation to first frame', firstFrame, 'ms', 200);

  // The invalid-key loop: each key brings a window or takes it away, a frame each.
  const session = await openPage(chromium.browser, server.url);
  for (const k of ['a', 'b', 'Control+c']) await press(session, k);
  const drawn = [];
  const shown = [];
  for (let i = 0; i < 4 * runs; i++) {
    await press(session, i % 2 ? 'q' : 'x');
    await session.page.waitForFunction(() => kestrim.paintedAt >= kestrim.frameAt, { polling: 'raf' });
    const t = await session.page.evaluate(() => [kestrim.keyAt, kestrim.frameAt, kestrim.paintedAt]);
    drawn.push(t[1] - t[0]);
    shown.push(t[2] - t[0]);
  }
  await session.page.close();
  report('key press to frame drawn', drawn, 'ms', 16);
  report('key press to frame shown', shown, 'ms', 16);
} finally {
  await chromium.close();
  await server.close();
}

const files = ['kestrim.wasm', 'kestrim.js', 'page.js'];
const sizes = files.map((f) => gzipSync(readFileSync(join(options.site, f)), { level: 9 }).length);
console.log(`gzipped ${files.join(' + ')}: ${sizes.join(' + ')} = ${sizes.reduce((a, b) => a + b)} bytes` +
  ` (${(sizes.reduce((a, b) => a + b) / 1024).toFixed(1)} KiB; goal < 40 KiB)`);
