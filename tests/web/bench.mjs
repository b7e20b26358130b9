// The web page's benchmarks, in headless chromium on the served site, each figure beside its
// goal:
//   - a first visit to the first frame on the canvas (goal: under 200 ms), and against a bare
//     page that only puts one picture on a canvas (goal: within 10 ms of it);
//   - a first visit on a slow link, 400 kbit/s with a round trip of 400 ms (Chromium's
//     network emulation), the site served gzipped as the hosting guide has it (goal: the
//     first frame within 1.8 s);
//   - a key press to its frame: drawn into the canvas, and shown at the next animation frame
//     (goal: within one frame, 16 ms);
//   - an invalid key's cost in the page's own time, its script and the module's, from the
//     keydown to the run asleep again, keys given as fast as the page takes them (goal: under
//     50 µs), beside the bare page putting the OOPS window's rectangle on its canvas; and, for
//     the record, the same with a frame between keys, as a player types;
//   - the CPU the page costs while it waits for a key, once the first key has started its
//     audio: the renderer's and the audio service's together (goal: under 0.5% of a core),
//     while the cursor blinks and once it has stopped (10 s after the frame);
//   - the heap after 10,000 invalid keys against the heap after 10 (goal: within 1 MB);
//   - the gzipped size of everything a player downloads, the page and what its service worker
//     keeps, but the icon's pictures for a home screen, which are listed apart (goal: under
//     40 KB).
//
//   node bench.mjs --site build/web/site [--runs N]
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { gzipSync } from 'node:zlib';
import { serve, strictPolicy } from './lib/server.mjs';
import { launch } from './lib/browser.mjs';
import { audioAtRest, openPage, play, press, withoutServiceWorker } from './lib/page.mjs';
import { cpuShares, processTimes } from './lib/cpu.mjs';
import { readDeployment } from '../../web/deployment.mjs';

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
const spread = (values, unit, digits = 1) =>
  `median ${median(values).toFixed(digits)} ${unit}, worst ${Math.max(...values).toFixed(digits)} ${unit}`;
const report = (name, values, unit, goal) => {
  line(name, `${spread(values, unit)}  ${verdict(median(values), goal, ` ${unit}`)}`);
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A page that only puts pictures on a canvas, as the page's own does (with window.kestrim's
// few readings the bench takes): the whole screen at load, the OOPS window's rectangle at a
// key. Its script is a file of its own, for the strict policy.
const bareScript = `
const canvas = document.getElementById('screen');
const context = canvas.getContext('2d', { alpha: false, desynchronized: true });
const picture = new ImageData(640, 400);
picture.data.fill(0xaa);
window.kestrim = { waits: 0, waiting: true, firstFrameAt: null };
context.putImageData(picture, 0, 0);
kestrim.firstFrameAt = performance.now();
addEventListener('keydown', () => {
  context.putImageData(picture, 0, 0, 176, 80, 304, 208);
  kestrim.waits += 1;
});
`;

function bareSite() {
  const dir = mkdtempSync(join(tmpdir(), 'kestrim-bare-'));
  writeFileSync(join(dir, 'index.html'), '<!doctype html><html lang="en"><title>bare</title>' +
    '<canvas id="screen" width="640" height="400"></canvas><script src="bare.js"></script></html>\n');
  writeFileSync(join(dir, 'bare.js'), bareScript);
  return dir;
}

// A first visit: a browser context of its own (no cache, no service worker), the page opened
// on `url`, and `before` applied to it first (the network's emulation); gives the first
// frame's time from the navigation's start. The service worker, which a page registers after
// its first frame, stays out of it.
async function firstVisit(browser, url, before = async () => {}) {
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    await withoutServiceWorker(page);
    await before(page);
    await page.goto(`${url}?record`, { waitUntil: 'load', timeout: 60_000 });
    await page.waitForFunction(() => window.kestrim?.firstFrameAt !== null && window.kestrim?.waiting,
      { timeout: 60_000, polling: 20 });
    return await page.evaluate(() => kestrim.firstFrameAt);
  } finally {
    await context.close();
  }
}

async function firstFrame(browser, url, bareUrl) {
  const page = [];
  const bare = [];
  for (let i = 0; i < runs; i++) {
    page.push(await firstVisit(browser, url));
    bare.push(await firstVisit(browser, bareUrl));
  }
  report('navigation to first frame', page, 'ms', 200);
  const behind = median(page) - median(bare);
  line('  against a bare canvas page', `${median(bare).toFixed(1)} ms there, ${behind.toFixed(1)} ms behind  ${verdict(behind, 10, ' ms')}`);
}

// 400 kbit/s each way and 400 ms from a request to its answer.
const slowLink = { offline: false, latency: 400, downloadThroughput: 400_000 / 8, uploadThroughput: 400_000 / 8 };

async function slowFirstFrame(browser, url) {
  const times = [];
  for (let i = 0; i < Math.min(runs, 5); i++) {
    times.push(await firstVisit(browser, url, async (page) => {
      const cdp = await page.createCDPSession();
      await cdp.send('Network.enable');
      await cdp.send('Network.emulateNetworkConditions', slowLink);
    }));
  }
  report('first frame at 400 kbit/s, 400 ms, gzipped', times, 'ms', 1800);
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

// In the page: `count` invalid keys at a question, each from its keydown to the run asleep
// again (the wait count has moved on: the page's script and the module run to the next wait
// without yielding), one after another or with a frame between them; the times of the keys
// that bring the OOPS window, in ms.
async function keyTimes([count, spaced]) {
  const frame = () => new Promise(requestAnimationFrame);
  const times = [];
  for (let i = 0; i < count; i++) {
    if (spaced) await frame();
    const before = kestrim.waits;
    const key = i % 2 ? 'q' : 'x';
    const start = performance.now();
    dispatchEvent(new KeyboardEvent('keydown', { key, code: `Key${key.toUpperCase()}`, cancelable: true }));
    while (kestrim.waits === before) await null;
    if (i % 2 === 0) times.push(performance.now() - start);
  }
  return times;
}

// The page's own time for a key, and the bare page's, on pages isolated from other origins,
// whose clocks tell microseconds.
async function keyCost(browser, url, bareUrl) {
  const session = await openPage(browser, url, { record: false });
  await play(session, introduction);
  const bare = await browser.newPage();
  await bare.goto(bareUrl, { waitUntil: 'load' });
  const cost = async (page, spaced, count) => {
    await page.evaluate(keyTimes, [40, spaced]); // the script warmed up
    return (await page.evaluate(keyTimes, [count, spaced])).map((ms) => ms * 1000);
  };
  const hot = await cost(session.page, false, 2000);
  const bareHot = await cost(bare, false, 2000);
  line('an invalid key, the page\'s own time', `${spread(hot, 'µs')} (bare page ${median(bareHot).toFixed(1)} µs)  ${verdict(median(hot), 50, ' µs')}`);
  // A frame comes to the tab in front alone.
  await session.page.bringToFront();
  const spaced = await cost(session.page, true, 200);
  await bare.bringToFront();
  const bareSpaced = await cost(bare, true, 200);
  line('  a frame between keys, as typed', `${spread(spaced, 'µs')} (bare page ${median(bareSpaced).toFixed(1)} µs)`);
  await session.page.close();
  await bare.close();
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

// What a player downloads: the files the service worker keeps, and the worker.
function downloadSize() {
  const gzipped = (f) => gzipSync(readFileSync(join(options.site, f)), { level: 9 }).length;
  const files = [...Object.keys(readDeployment(options.site).files), 'service-worker.js'].sort();
  const icons = files.filter((f) => f.endsWith('.png'));
  const counted = files.filter((f) => !icons.includes(f));
  const total = counted.reduce((sum, f) => sum + gzipped(f), 0);
  line('gzipped download', `${total} bytes  ${verdict(total, 40_000, ' bytes')}`);
  line('', counted.map((f) => `${f} ${gzipped(f)}`).join(', '));
  line('  and the home screen\'s icons', icons.map((f) => `${f} ${gzipped(f)}`).join(', '));
}

// Isolated from other origins, a page's clock tells microseconds rather than tenths of a
// millisecond; nothing else on the site changes for it.
const isolated = { 'cross-origin-opener-policy': 'same-origin', 'cross-origin-embedder-policy': 'require-corp' };
const headers = { 'content-security-policy': strictPolicy, ...isolated };
const bareDir = bareSite();
const server = await serve(options.site, { headers });
const gzipped = await serve(options.site, { headers, gzip: true });
const bare = await serve(bareDir, { headers });
const chromium = await launch();
try {
  await firstFrame(chromium.browser, server.url, bare.url);
  await slowFirstFrame(chromium.browser, gzipped.url);
  await keyToFrame(chromium.browser, server.url);
  await keyCost(chromium.browser, server.url, bare.url);
  await idleCpu(chromium, server.url);
  await heapGrowth(chromium.browser, server.url);
} finally {
  await chromium.close();
  await Promise.all([server.close(), gzipped.close(), bare.close()]);
  rmSync(bareDir, { recursive: true, force: true });
}
downloadSize();
