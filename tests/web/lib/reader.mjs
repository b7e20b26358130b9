// A real screen reader plays the page: Orca on a desktop of the run's own (Xvfb), the browser
// in a window with its accessibility on, and the keys typed on the X server, so that Orca
// hears them first, as it hears a player's. No key of Orca's own is pressed: the page must
// work in the reader's default mode. What Orca spoke is read from its debug log.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { chromiumFlags, findBrowser } from './browser.mjs';
import { startDesktop, timeOfDayAt } from './desktop.mjs';
import { firefoxPrefs } from './firefox_prefs.mjs';
import { questionPaths, questions } from './story.mjs';

const squeeze = (text) => text.replace(/\s+/g, ' ').trim();
const literally = (text) => new RegExp(squeeze(text).replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));

// What a step must bring Orca to say.
const oopsText = /You need to type an a or b!/;
const endText = /The story is over|The end\. Play again/;

// A question's OOPS window and, after the key that closes it, the question again, whole.
const oops = (path) => [
  { name: `the OOPS text at question "${path}"`, keys: ['q'], heard: oopsText },
  { name: `question "${path}" whole, after its OOPS window`, keys: ['x'], heard: literally(questions[path]) },
];
const answer = (letters) => [{ keys: [...letters] }];
// Tab from the story at the end, to Play again, which starts the next run.
const again = [
  { name: 'Tab at the end names Play again', keys: ['Tab'], control: true, heard: /Play again push button/ },
  { name: 'Play again starts the story from its first window', keys: ['Return'], control: true, heard: /Welcome to Trellan/ },
  { keys: ['x', 'x', 'x'] },
];

// What Orca must say, step by step: the keys typed (X key names), whether they are for a
// control rather than the story (`control`), what must be heard after them (`heard`, and
// only once with `once`), or the story's end awaited first (`atEnd`), in the reading view
// from the step marked `reading` on (the window as narrow as a phone's). Steps without a name
// only take the story on.
const tabOutAndBack = [
  { name: 'Tab from the story names Stop', keys: ['Tab'], control: true, heard: /Stop push button/ },
  { name: 'Shift+Tab back names the story', keys: ['shift+Tab'], control: true, heard: /a story played with the keys/ },
  { name: 'a key typed back in the story reaches it: the OOPS text', keys: ['q'], heard: oopsText },
  { name: 'the question again, after the key that closes the OOPS window', keys: ['x'], heard: literally(questions['']) },
];
const opening = [
  { name: 'the welcome window', keys: [], heard: /Welcome to Trellan/ },
  { name: 'a scene, after x x x', keys: ['x', 'x', 'x'], heard: /BZZZT! BZZZT! BZZZT!/ },
  ...tabOutAndBack,
];
const failed = (name) => ({ name, keys: ['ctrl+z'], heard: endText, once: true });

// The seven questions' OOPS windows come on four ways through the story (questionPaths):
// each question's once, the ending after the first way, Ctrl+Z ending the others.
const [first, second, third, fourth] = questionPaths;
export const readerSteps = {
  chromium: [
    ...opening,
    ...answer(first[0]), ...oops(first[0]), ...answer(first[1]), ...oops(first),
    { name: 'an ending, after its last answer', keys: ['a'], heard: /THE END/ },
    { name: 'the end, once the tune has played, spoken once', keys: [], atEnd: true, heard: endText, once: true },
    ...again, ...answer(second), ...oops(second), failed('the end after Ctrl+Z, spoken once'),
    ...again, ...answer(third[0]), ...oops(third[0]), ...answer(third[1]), ...oops(third), { keys: ['ctrl+z'] },
    ...again,
    { name: `a question in the reading view, after ${fourth[0]}`, reading: true, keys: [fourth[0]], heard: literally(questions[fourth[0]]) },
    ...answer(fourth[1]), ...oops(fourth),
  ],
  firefox: [...opening, failed('the end after Ctrl+Z, spoken once'), again[0]],
};

const spokenWithin = 5000; // ms from a key to what it must bring: a loose bound
const takenWithin = 1500; // ms: a key the story has not taken by then, the reader kept
const silence = 1000; // ms without speech: Orca has finished what it had to say

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const excerpt = (text, length = 70) => {
  const line = squeeze(text);
  return line.length > length ? `${line.slice(0, length)}...` : line;
};

// What the page has put in its live region so far.
const pageNews = (page) => page.$$eval('#log p', (entries) => entries.map((p) => p.textContent));

// Waits until Orca has said each piece of news the page announced after `from` (the count it
// had then) and, where given, something that matches `heard`, or for `within` ms; returns
// what it said since `since` and which utterance spoke each piece of news.
async function heardSince(desktop, page, { from, since, heard, within }) {
  const deadline = Date.now() + within;
  for (;;) {
    const news = (await pageNews(page)).slice(from);
    const said = desktop.speech.read().filter((s) => s.at >= since);
    const spoke = news.map((n) => said.find((s) => squeeze(s.text).includes(squeeze(n).slice(0, 40))));
    const done = spoke.every(Boolean) && (heard ? said.some((s) => heard.test(squeeze(s.text))) : news.length > 0);
    if (done || Date.now() > deadline) return { news, said, spoke };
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

function typeKey(desktop, key) {
  const typed = spawnSync('xdotool', ['key', '--clearmodifiers', key], { env: desktop.env });
  if (typed.status !== 0) throw new Error(`xdotool failed: ${typed.stderr}`);
}

// Types a key on the X server and waits for what it brings. A story key is typed when the
// story asks for one (not while the tune plays) and must end its wait. Returns when it was
// typed, what Orca said after it, and whether the story took it.
async function pressKey(desktop, page, key, { control, heard }, log) {
  if (!control) {
    await page.waitForFunction(() => kestrim.waiting || kestrim.ended, { timeout: 30_000, polling: 10 });
  }
  const from = (await pageNews(page)).length;
  const waits = await page.evaluate(() => kestrim.waits);
  const at = timeOfDayAt();
  typeKey(desktop, key);
  const taken = control || await page.waitForFunction(
    (before) => kestrim.ended || !kestrim.waiting || kestrim.waits > before,
    { timeout: takenWithin, polling: 10 }, waits).then(() => true, () => false);
  const result = await heardSince(desktop, page, { from, since: at, heard, within: taken ? spokenWithin : 0 });
  const others = result.said.filter((s) => squeeze(s.text) !== key && !result.spoke.includes(s));
  if (!taken) {
    log(`key ${key}: the page had no key; Orca said: ${others.map((s) => `"${excerpt(s.text)}"`).join(', ') || 'nothing'}`);
  }
  for (const [i, n] of result.news.entries()) {
    const spoken = result.spoke[i];
    log(`key ${key}: "${excerpt(n, 50)}" ${spoken ? `spoken ${Math.round(spoken.at - at)} ms after the key` : 'not spoken'}`);
  }
  if (control && result.news.length === 0) {
    log(`key ${key}: Orca said ${others.map((s) => `"${excerpt(s.text, 50)}" ${Math.round(s.at - at)} ms after the key`).join(', ') || 'nothing'}`);
  }
  return { at, said: result.said, taken };
}

// Waits for the story to end of itself (its tune played); returns when it ended and what
// Orca said of its news.
async function storyEnd(desktop, page, heard, log) {
  const from = (await pageNews(page)).length;
  await page.waitForFunction(() => kestrim.ended, { timeout: 30_000, polling: 10 });
  const at = timeOfDayAt();
  const result = await heardSince(desktop, page, { from, since: at - 20, heard, within: spokenWithin });
  for (const [i, n] of result.news.entries()) {
    const spoken = result.spoke[i];
    log(`the end: "${excerpt(n, 50)}" ${spoken ? `spoken ${Math.round(spoken.at - at)} ms after the story ended` : 'not spoken'}`);
  }
  return { at: at - 20, said: result.said, taken: true };
}

// The browser in a window on the desktop, its accessibility on, with the page as its first
// tab, as a player opens it: the keys go to the page, not to the address bar that a page
// opened later leaves with the focus.
function launchBrowser(engine, desktop, url) {
  const common = { headless: false, env: desktop.env, defaultViewport: null, protocolTimeout: 60_000 };
  if (engine === 'chromium') {
    return puppeteer.launch({
      ...common, executablePath: findBrowser('chromium'),
      args: [...chromiumFlags(join(desktop.dir, 'chromium')), '--force-renderer-accessibility',
        '--window-position=0,0', '--window-size=1280,1024', url],
    });
  }
  return puppeteer.launch({
    ...common, browser: 'firefox', product: 'firefox', protocol: 'webDriverBiDi',
    executablePath: findBrowser('firefox'), userDataDir: join(desktop.dir, 'firefox'),
    extraPrefsFirefox: firefoxPrefs, args: ['--width=1280', '--height=1024', url],
    env: { ...desktop.env, MOZ_DISABLE_NONLOCAL_CONNECTIONS: '1' },
  });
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

// A step played: its keys, or the end awaited; what Orca said meanwhile, and how soon after
// the step's last key it said what the step must bring.
async function playStep(desktop, page, step, log) {
  const start = timeOfDayAt();
  const said = [];
  let last = null;
  if (step.atEnd) {
    last = await storyEnd(desktop, page, step.heard, log);
    said.push(...last.said);
  }
  for (const [i, key] of step.keys.entries()) {
    const heard = i === step.keys.length - 1 ? step.heard : undefined;
    last = await pressKey(desktop, page, key, { control: step.control, heard }, log);
    said.push(...last.said);
  }
  // Spoken once: nothing more comes once Orca has fallen silent.
  if (step.once) await quietFor(desktop, silence);
  const all = step.once ? desktop.speech.read().filter((s) => s.at >= start) : said;
  return { said: all, at: last.at, taken: last.taken };
}

function stepResult(step, { said, at, taken }) {
  const matching = said.filter((s) => step.heard.test(squeeze(s.text)));
  const spoken = matching[0];
  const reason = !taken ? 'the story never had its key'
    : !spoken ? 'not spoken'
      : step.once && matching.length > 1 ? `spoken ${matching.length} times` : null;
  return {
    name: step.name,
    spoken: reason ? null : excerpt(spoken.text),
    delay: spoken ? Math.round(spoken.at - at) : null,
    after: step.atEnd ? 'the story ended' : step.keys.length === 0 ? 'the page showed it' : 'its key',
    reason,
    said: said.map((s) => `"${excerpt(s.text, 40)}"`).join(', ') || 'nothing',
  };
}

// Plays the page at `url` (with its records on, ?record) in `engine` with Orca, writing a line
// through `log` for each key: how soon what it brought was spoken, or what Orca said instead.
// Resolves to the run's versions and, for each named step of readerSteps[engine], what Orca
// said of it (`spoken` and how soon, `delay`, after its key or what else it followed, `after`;
// or null with `reason` and all it said). Throws BesideOrca where Orca cannot start.
export async function readerRun(url, engine, log = console.log) {
  let desktop = null;
  let browser = null;
  try {
    desktop = await startDesktop();
    const version = spawnSync('orca', ['--version'], { env: desktop.env, encoding: 'utf8' })
      .stdout.trim().replace(/^orca /i, '');
    const loaded = timeOfDayAt();
    browser = await launchBrowser(engine, desktop, url);
    const title = `Orca ${version}, ${await browser.version()} on Xvfb ${desktop.env.DISPLAY}`;
    log(`== ${title}`);
    const page = await waitForPage(browser, url);
    await page.waitForFunction(() => window.kestrim?.waiting, { timeout: 60_000 });
    const welcome = await heardSince(desktop, page, { from: 0, since: loaded, within: spokenWithin });
    const shown = timeOfDayAt(await page.evaluate(() => performance.timeOrigin + kestrim.firstFrameAt));
    if (welcome.spoke[0]) {
      log(`the welcome window: spoken ${Math.round(welcome.spoke[0].at - shown)} ms after the page showed it`);
    }
    await quietFor(desktop, silence);
    const results = [];
    for (const step of readerSteps[engine]) {
      if (step.reading) await readingView(page);
      const played = step.keys.length === 0 && !step.atEnd
        ? { said: welcome.said, at: shown, taken: true }
        : await playStep(desktop, page, step, log);
      if (step.name) results.push(stepResult(step, played));
    }
    const delays = results.map((r) => r.delay).filter((d) => d !== null).sort((a, b) => a - b);
    if (delays.length > 0) {
      log(`spoken ${delays[0]} to ${delays.at(-1)} ms after their keys` +
        ` (median ${delays[Math.floor(delays.length / 2)]} ms, ${delays.length} items)`);
    }
    return { title, results };
  } finally {
    await browser?.close();
    await desktop?.stop();
  }
}
