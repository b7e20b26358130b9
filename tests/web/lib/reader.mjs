// A real screen reader plays the page: Orca on a desktop of the run's own (Xvfb), Chromium
// in a window with its accessibility on, and the keys typed on the X server, so that Orca
// hears them first, as it hears a player's. No key of Orca's own is pressed: the page must
// work in the reader's default mode. What Orca spoke is read from its debug log.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { chromiumFlags, findBrowser } from './browser.mjs';
import { startDesktop, timeOfDayAt } from './desktop.mjs';

// What must be heard, and the keys that bring it (after those of the rows above).
export const readerItems = [
  { name: 'the welcome window', keys: [], heard: /Welcome to Trellan/ },
  { name: 'a scene, after x x x', keys: ['x', 'x', 'x'], heard: /BZZZT! BZZZT! BZZZT!/ },
  { name: 'the OOPS text, after an invalid key', keys: ['q'], heard: /You need to type an a or b!/ },
  { name: 'the question again, after the key that closes the OOPS window', keys: ['x'], heard: /Do you want to: a\. go to breakfast/ },
  // The window as narrow as a phone's: the page shows the reading view.
  { name: 'a question in the reading view, after a', reading: true, keys: ['a'], heard: /This morning, do you want to: a\. sit with/ },
  { name: 'an ending, after a a', keys: ['a', 'a'], heard: /THE END/ },
  { name: 'the result, once the tune has played', keys: [], atEnd: true, heard: /The story is over\. Play again/ },
];
const spokenWithin = 5000; // ms from a key to its window's speech: a loose bound
const takenWithin = 1500; // ms: a key the story has not taken by then, the reader kept
const silence = 1000; // ms without speech: Orca has finished what it had to say

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const squeeze = (text) => text.replace(/\s+/g, ' ').trim();
const excerpt = (text, length = 70) => {
  const line = squeeze(text);
  return line.length > length ? `${line.slice(0, length)}...` : line;
};

// The windows the page has put in its live region so far.
const pageNews = (page) => page.$$eval('#log p', (entries) => entries.map((p) => p.textContent));

// Waits for Orca to say each window's text that the page announced after `from` (the news
// it had then), or for `within` ms; returns what it said meanwhile, and when.
async function heardSince(desktop, page, from, since, within) {
  const deadline = Date.now() + within;
  for (;;) {
    const news = (await pageNews(page)).slice(from);
    const said = desktop.speech.read().filter((s) => s.at >= since);
    const heard = news.map((n) => said.find((s) => squeeze(s.text).includes(squeeze(n).slice(0, 40))));
    if ((news.length > 0 && heard.every(Boolean)) || Date.now() > deadline) {
      return { news, said, heard };
    }
    await sleep(20);
  }
}

// Waits until Orca has said nothing for `ms`, so that what it says next is the next key's.
async function quietFor(desktop, ms, within = 15_000) {
  const deadline = Date.now() + within;
  while (Date.now() < deadline) {
    const last = desktop.speech.read().at(-1)?.at ?? 0;
    if (timeOfDayAt() - last >= ms) return;
    await sleep(50);
  }
}

// Types a key on the X server. Returns what Orca said after it, and how soon it spoke each
// window the key brought.
async function pressKey(desktop, page, key, log) {
  // As a player, when the story asks for a key: not while the tune plays.
  await page.waitForFunction(() => kestrim.waiting || kestrim.ended, { timeout: 30_000, polling: 10 });
  const from = (await pageNews(page)).length;
  const waits = await page.evaluate(() => kestrim.waits);
  const at = timeOfDayAt();
  const typed = spawnSync('xdotool', ['key', '--clearmodifiers', key], { env: desktop.env });
  if (typed.status !== 0) throw new Error(`xdotool failed: ${typed.stderr}`);
  // A key that reaches the story soon ends its wait; one the reader keeps never does.
  const taken = await page.waitForFunction(
    (before) => kestrim.ended || !kestrim.waiting || kestrim.waits > before,
    { timeout: takenWithin, polling: 10 }, waits).then(() => true, () => false);
  const result = await heardSince(desktop, page, from, at, taken ? spokenWithin : 0);
  const others = result.said.filter((s) => squeeze(s.text) !== key && !result.heard.includes(s));
  const delays = [];
  if (!taken) {
    log(`key ${key}: the page had no key; Orca said: ${others.map((s) => `"${excerpt(s.text)}"`).join(', ') || 'nothing'}`);
  } else if (result.news.length === 0) {
    log(`key ${key}: the story took it; no new window to read`);
  }
  for (const [i, n] of result.news.entries()) {
    const spoken = result.heard[i];
    if (spoken) delays.push(spoken.at - at);
    log(`key ${key}: "${excerpt(n, 50)}" ${spoken ? `spoken ${Math.round(spoken.at - at)} ms after the key` : 'not spoken'}`);
  }
  return { said: result.said, delays };
}

// Waits for the story to end of itself (its tune played); returns what Orca said after,
// and how soon it spoke the page's news.
async function storyEnd(desktop, page, log) {
  const from = (await pageNews(page)).length;
  await page.waitForFunction(() => kestrim.ended, { timeout: 30_000, polling: 10 });
  const at = timeOfDayAt();
  const result = await heardSince(desktop, page, from, at - 20, spokenWithin);
  for (const [i, n] of result.news.entries()) {
    const spoken = result.heard[i];
    log(`the end: "${excerpt(n, 50)}" ${spoken ? `spoken ${Math.round(spoken.at - at)} ms after the story ended` : 'not spoken'}`);
  }
  return result;
}

// The page as a phone shows it, where the screen would be too small to read.
async function readingView(page) {
  await page.setViewport({ width: 375, height: 667 });
  await page.waitForFunction(() => document.getElementById('page').dataset.layout === 'reading',
    { timeout: 10_000 });
}

async function waitForPage(browser, url) {
  const target = await browser.waitForTarget((t) => t.url() === url, { timeout: 60_000 });
  return target.page();
}

// Plays the page at `url` (with its records on, ?record) with Orca, writing a line through
// `log` for each key: how soon the window it brought was spoken, or what Orca said instead.
// Resolves to the run's versions and, for each of readerItems, what Orca said of it
// (`spoken`, or null and all it said). Throws BesideOrca where Orca cannot start.
export async function readerRun(url, log = console.log) {
  let desktop = null;
  let browser = null;
  try {
    desktop = await startDesktop();
    const version = spawnSync('orca', ['--version'], { env: desktop.env, encoding: 'utf8' })
      .stdout.trim().replace(/^orca /i, '');
    browser = await puppeteer.launch({
      executablePath: findBrowser('chromium'), headless: false, env: desktop.env,
      defaultViewport: null, protocolTimeout: 60_000,
      args: [...chromiumFlags(join(desktop.dir, 'chromium')), '--force-renderer-accessibility',
        '--window-position=0,0', '--window-size=1280,1024',
        // The page as the window's first, as a player opens it: the keys go to the page, not
        // to the address bar that a page opened later leaves with the focus.
        url],
    });
    const loaded = timeOfDayAt();
    const title = `Orca ${version}, ${await browser.version()} on Xvfb ${desktop.env.DISPLAY}`;
    log(`== ${title}`);
    const page = await waitForPage(browser, url);
    await page.waitForFunction(() => window.kestrim?.waiting, { timeout: 60_000 });
    const welcome = await heardSince(desktop, page, 0, loaded, spokenWithin);
    const shown = timeOfDayAt(await page.evaluate(() => performance.timeOrigin + kestrim.firstFrameAt));
    if (welcome.heard[0]) {
      log(`the welcome window: spoken ${Math.round(welcome.heard[0].at - shown)} ms after the page showed it`);
    }
    await quietFor(desktop, silence);
    const results = [];
    const delays = [];
    for (const item of readerItems) {
      if (item.reading) await readingView(page);
      const said = item.atEnd ? (await storyEnd(desktop, page, log)).said
        : item.keys.length === 0 ? welcome.said : [];
      for (const key of item.keys) {
        const pressed = await pressKey(desktop, page, key, log);
        said.push(...pressed.said);
        delays.push(...pressed.delays);
      }
      const spoken = said.find((s) => item.heard.test(squeeze(s.text)));
      results.push({
        name: item.name,
        spoken: spoken ? excerpt(spoken.text) : null,
        said: said.map((s) => `"${excerpt(s.text, 40)}"`).join(', ') || 'nothing',
      });
    }
    if (delays.length > 0) {
      const sorted = delays.sort((a, b) => a - b).map(Math.round);
      log(`windows spoken ${sorted[0]} to ${sorted.at(-1)} ms after their keys` +
        ` (median ${sorted[Math.floor(sorted.length / 2)]} ms, ${sorted.length} windows)`);
    }
    return { title, results };
  } finally {
    await browser?.close();
    await desktop?.stop();
  }
}
