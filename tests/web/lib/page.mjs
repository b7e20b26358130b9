// The page under test: opened on the served site, played one key at a time, each key sent
// only when the story waits for one, as a player would.
import { pressCharacter, tap } from './browser.mjs';

export const keyTimeout = 15_000;

// A case that needs what only one engine offers throws Skip on the others (needCdp).
export { Skip, needCdp } from './browser.mjs';

// In the page before its own scripts: what the console would only print. Refused content
// (the Content-Security-Policy's reports) and promises rejected with no one to catch them.
function watchProblems() {
  window.pageProblems = [];
  addEventListener('securitypolicyviolation', (event) => {
    pageProblems.push(`refused by ${event.violatedDirective}: ${event.blockedURI}`);
  });
  addEventListener('unhandledrejection', (event) => {
    pageProblems.push(`unhandled rejection: ${event.reason?.message ?? event.reason}`);
  });
}

// In the page before its scripts: a browser without Web Audio, whose tune passes in silence.
export function noAudio() {
  delete window.AudioContext;
  delete window.webkitAudioContext;
}

// The address with the page's test records on (?record), unless `record` is false.
export function address(url, { record = true, query = '' } = {}) {
  const u = new URL(url);
  for (const [name, value] of new URLSearchParams(query)) u.searchParams.set(name, value);
  if (record) u.searchParams.set('record', '');
  return u.href;
}

// The page as in a browser without service workers, but where a case keeps the site offline:
// it runs as served, and no worker comes and goes beside the case. (puppeteer 22 attaches to a
// worker through its page, and where the page closed meanwhile, the browser's answer to a
// session gone was taken for the answer to its own next call: Target.createTarget, session
// not found.)
export function withoutServiceWorker(page) {
  return page.evaluateOnNewDocument(() => {
    Object.defineProperty(Navigator.prototype, 'serviceWorker', { get: () => undefined });
  });
}

// Closes a page that kept the site offline: its service worker goes first, while the page
// that it came through is there (see withoutServiceWorker).
export async function closeKeeping(page) {
  await page.evaluate(async () => {
    const registration = await navigator.serviceWorker.getRegistration();
    await registration?.unregister();
  });
  await page.close();
}

// Opens the page and waits for the story's first key wait. `before`, if given, runs in the
// page before its own scripts; `viewport` is puppeteer's viewport to emulate (a phone's with
// isMobile and hasTouch); `offline` lets the page keep the site for play offline (its service
// worker).
export async function openPage(browser, url, { before, viewport, record, query, ready = true, offline = false } = {}) {
  const page = await browser.newPage();
  try {
    if (viewport) await page.setViewport(viewport);
    await page.evaluateOnNewDocument(watchProblems);
    if (!offline) await withoutServiceWorker(page);
    if (before) await page.evaluateOnNewDocument(before);
    const errors = [];
    // Firefox reports a refusal of the page's policy, and a module that did not load, as
    // errors of the page's; the page's own listener (watchProblems) or failure line has them
    // already, and they are no error a script threw.
    page.on('pageerror', (error) => {
      if (!/^(Content-Security-Policy: |Loading module from )/.test(error.message)) errors.push(error.message);
    });
    await page.goto(address(url, { record, query }), { waitUntil: 'load', timeout: 60_000 });
    // Polled, not at each animation frame: a tab behind another may draw none.
    if (ready) await page.waitForFunction(() => window.kestrim?.waiting, { timeout: 60_000, polling: 20 });
    return { page, errors, cdp: null };
  } catch (error) {
    await page.close();
    throw error;
  }
}

// What went wrong in the page that it did not throw: refusals and unhandled rejections.
export const problems = (session) => session.page.evaluate(() => window.pageProblems);

// Resolves once the audio that a key started has run and been suspended again, as the page
// does when neither a key nor a tone has come for a few seconds. Its running can come a
// second or two after the key, on an output slow to start.
export async function audioAtRest(page) {
  await page.waitForFunction(() => kestrim.audioState() === 'running', { timeout: 10_000, polling: 20 });
  await page.waitForFunction(() => kestrim.audioState() === 'suspended', { timeout: 10_000, polling: 50 });
}

// Resolves when the story waits for another key, or has ended.
export async function settle(page, waitsBefore) {
  await page.waitForFunction(
    (before) => kestrim.ended || (kestrim.waiting && kestrim.waits > before),
    { timeout: keyTimeout, polling: 10 }, waitsBefore);
}

// A key as a keydown the page hears: a name puppeteer knows ('a', 'Enter', 'ArrowUp'), a
// chord ('Control+z'), or { key, code } for a character of another layout.
export async function press(session, key) {
  const { page } = session;
  const before = await page.evaluate(() => kestrim.waits);
  if (typeof key === 'object') {
    if (page.browser().protocol === 'cdp') session.cdp ??= await page.createCDPSession();
    await pressCharacter(page, session.cdp, key);
  } else if (key.includes('+') && key.length > 1) {
    const [modifier, name] = key.split('+');
    await page.keyboard.down(modifier);
    await page.keyboard.press(name);
    await page.keyboard.up(modifier);
  } else {
    await page.keyboard.press(key);
  }
  await settle(page, before);
}

export async function play(session, keys) {
  for (const key of keys) await press(session, key);
}

// A touch on the page, as a finger gives it: on an element (the screen, a button), or a
// character typed on the system keyboard into the focused field, which sends no key events.
export async function touch(session, action) {
  const { page } = session;
  const before = await page.evaluate(() => kestrim.waits);
  if (action.tap) await tap(page, action.tap);
  else await page.keyboard.sendCharacter(action.type);
  await settle(page, before);
}

export const pageFrames = (page) => page.evaluate(() => kestrim.frames);
