// The web page's benchmarks, in headless chromium on the served site:
//   - navigation to the first frame on the canvas (goal: under 200 ms);
//   - a key press to its frame: drawn into the canvas, and shown at the next animation frame
//     (goal: within one frame, 16 ms);
//   - the CPU the page costs while it waits for a key, once the first key has started its
//     audio: the renderer's and the audio service's together (goal: under 0.5% of a core),
//     while the cursor blinks and once it has stopped (10 s after the frame);
//   - the heap after 10,000 invalid keys against the heap after 10 (goal: within 1 MB);
//   - the gzipped size of everything the page downloads (goal: under 40 KB).
//
//   node bench.mjs --site build/web/site [--runs N]
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { gzipSync } from 'node:zlib';
import { serve, strictPolicy } from './lib/server.mjs';
import { launch } from './lib/browser.mjs';
import { audioAtRest, openPage, play, press } from './lib/page.mjs';
import { cpuShares, processTimes } from './lib/cpu.mjs';

const { values: options } = parseArgs({
  options: { site: { type: 'string' }, runs: { type: 'string', default: '10' } },
});
if (!options.site) {
  console.error('usage: node bench.mjs --site DIR [--runs N]');
  process.exit(2);
}
const runs = Number(options.runs);
const introduction = ['a', 'b', 'Control+c'];

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const verdict = (value, goal, unit) => `(goal < ${goal}${unit}: ${value < goal ? 'met' : 'missed'})`;
const line = (name, text) => console.log(`${name.padEnd(44)} ${text}`);
const report = (name, values, unit, goal) => {
  const m = median(values);
  const worst = Math.max(...values);
  line(name, `median ${m.toFixed(1)} ${unit}, worst ${worst.toFixed(1)} ${unit}  ${verdict(m, goal, ` ${unit}`)}`);
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A first visit per run: a fresh page, the files served without caching.
async function firstFrame(browser, url) {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const session = await openPage(browser, url);
    times.push(await session.page.evaluate(() => kestrim.firstFrameAt));
    await session.page.close();
  }
  report('navigation to first frame', times, 'ms', 200);
}

// The invalid-key loop: each key brings a window or takes it away, a frame each.
async function keyToFrame(browser, url) {
  const session = await openPage(browser, url);
  await play(session, introduction);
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
}

// The page's processes' CPU over `seconds`, as a line: the renderer and the audio service
// against the goal, the GPU and the browser's own process beside them.
async function idleShare(root, seconds) {
  const before = processTimes(root);
  await sleep(seconds * 1000);
  const shares = cpuShares(before, processTimes(root), seconds);
  const sum = (test) => Object.entries(shares).filter(([kind]) => test(kind))
    .reduce((total, [, share]) => total + share, 0);
  const renderer = sum((kind) => kind === 'renderer');
  const audio = sum((kind) => kind.includes('AudioService'));
  const total = renderer + audio;
  return `${total.toFixed(2)}% of a core (renderer ${renderer.toFixed(2)}%, audio ${audio.toFixed(2)}%; ` +
    `gpu ${sum((kind) => kind === 'gpu-process').toFixed(2)}%, browser ` +
    `${sum((kind) => kind === 'browser').toFixed(2)}%)  ${verdict(total, 0.5, '%')}`;
}

async function idleCpu(chromium, url) {
  const root = chromium.browser.process()?.pid;
  if (!root) {
    line('idle at a key wait', 'not measured: the browser\'s processes are out of reach');
    return;
  }
  const session = await openPage(chromium.browser, url, { record: false });
  await play(session, introduction);
  const waitFrom = Date.now();
  // The first key started the audio; it is suspended a few seconds later.
  await audioAtRest(session.page);
  await sleep(500);
  const blinking = Math.max(2, 9.5 - (Date.now() - waitFrom) / 1000);
  line('idle at a key wait, the cursor blinking', await idleShare(root, blinking));
  await sleep(Math.max(0, waitFrom + 10_500 - Date.now()));
  line('idle at a key wait, the cursor steady', await idleShare(root, 10));
  await session.page.close();
}

// The heap after a garbage collection, through the DevTools protocol.
async function heap(page) {
  const cdp = await page.createCDPSession();
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  await cdp.detach();
  return usedSize;
}

async function invalidKeys(page, count) {
  await page.evaluate(async (n) => {
    const tick = () => new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = resolve;
      channel.port2.postMessage(0);
    });
    for (let i = 0; i < n; i++) {
      const before = kestrim.waits;
      const key = i % 2 ? 'q' : 'x';
      dispatchEvent(new KeyboardEvent('keydown', { key, code: `Key${key.toUpperCase()}`, cancelable: true }));
      while (kestrim.waits === before) await tick();
    }
  }, count);
}

async function heapGrowth(browser, url) {
  const session = await openPage(browser, url, { record: false });
  await play(session, introduction);
  await invalidKeys(session.page, 10);
  const after10 = await heap(session.page);
  await invalidKeys(session.page, 10_000 - 10);
  const after10000 = await heap(session.page);
  await session.page.close();
  const grown = (after10000 - after10) / 1024;
  line('heap after 10,000 invalid keys', `${(after10000 / 1024).toFixed(0)} KB, after 10: ` +
    `${(after10 / 1024).toFixed(0)} KB, grown ${grown.toFixed(0)} KB  ${verdict(grown, 1024, ' KB')}`);
}

function downloadSize() {
  const files = readdirSync(options.site).sort();
  const sizes = files.map((f) => gzipSync(readFileSync(join(options.site, f)), { level: 9 }).length);
  const total = sizes.reduce((a, b) => a + b);
  line('gzipped download', `${total} bytes  ${verdict(total, 40_000, ' bytes')}`);
  line('', files.map((f, i) => `${f} ${sizes[i]}`).join(', '));
}

const server = await serve(options.site, { headers: { 'content-security-policy': strictPolicy } });
const chromium = await launch();
try {
  await firstFrame(chromium.browser, server.url);
  await keyToFrame(chromium.browser, server.url);
  await idleCpu(chromium, server.url);
  await heapGrowth(chromium.browser, server.url);
} finally {
  await chromium.close();
  await server.close();
}
downloadSize();
