// The page under test: opened on the served site, played one key at a time, each key sent
// only when the story waits for one, as a player would.
import { cdpSession, pressCharacter } from './browser.mjs';

export const keyTimeout = 15_000;

// `before`, if given, runs in the page before its own scripts.
export async function openPage(browser, url, before) {
  const page = await browser.newPage();
  if (before) await page.evaluateOnNewDocument(before);
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(url, { waitUntil: 'load', timeout: 60_000 });
  await page.waitForFunction(() => window.kestrim?.waiting, { timeout: 60_000 });
  return { page, errors, cdp: await cdpSession(page) };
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
  const { page, cdp } = session;
  const before = await page.evaluate(() => kestrim.waits);
  if (typeof key === 'object') {
    await pressCharacter(page, cdp, key);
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

export const pageFrames = (page) => page.evaluate(() => kestrim.frames);
