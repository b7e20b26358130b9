// The browsers the page is tested in, each with a fresh profile and no network of its own:
// Debian's chromium, headless, over CDP, and Debian's firefox-esr, headless, over WebDriver
// BiDi. Each is found on PATH, or named by a setting (KESTRIM_CHROMIUM, KESTRIM_FIREFOX), and
// plays into a sound server of the run's own where one is asked for or needed.
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import puppeteer, { UnsupportedOperation } from 'puppeteer-core';
import { firefoxPrefs } from './firefox_prefs.mjs';
import { startSoundServer } from './sound_server.mjs';

// A case that needs what only one engine offers (a Chrome DevTools Protocol call) throws this
// on the others; the runner prints it as skipped, with the reason.
export class Skip extends Error {}

export function needCdp(browser, reason) {
  if (browser.protocol !== 'cdp') throw new Skip(reason);
}

// Why a case cannot run on this engine, when its error says so: a call that only CDP has,
// ours or puppeteer's own. Elsewhere the error is a failure.
export function skipReason(error, browser) {
  if (error instanceof Skip) return error.message;
  if (browser.protocol !== 'cdp' && error instanceof UnsupportedOperation) {
    return `puppeteer has no WebDriver BiDi form of it: ${error.message}`;
  }
  return null;
}

const asRoot = process.getuid?.() === 0;
const viewport = { width: 800, height: 600, deviceScaleFactor: 1 };

// Chromium with a fresh profile and none of its own connections.
export function chromiumFlags(profile) {
  return [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
    // The sandbox refuses to start as root.
    ...(asRoot ? ['--no-sandbox'] : []),
  ];
}

export const engines = {
  chromium: {
    setting: 'KESTRIM_CHROMIUM',
    names: ['chromium', 'chromium-browser', 'google-chrome'],
    // puppeteer mutes chromium's audio unless the run has a sound server to play it into.
    options: async (profile, sound) => ({
      protocol: 'cdp', args: ['--headless', ...chromiumFlags(profile)],
      ...(sound ? { env: { ...process.env, ...sound.env }, ignoreDefaultArgs: ['--mute-audio'] } : {}),
    }),
  },
  firefox: {
    setting: 'KESTRIM_FIREFOX',
    names: ['firefox-esr', 'firefox'],
    // Without a sound server Firefox's AudioContext never starts.
    needsSound: true,
    options: async (profile, sound) => ({
      browser: 'firefox', product: 'firefox', protocol: 'webDriverBiDi',
      // Firefox's sandbox starts as root too: no flag to turn it off.
      userDataDir: profile, extraPrefsFirefox: firefoxPrefs,
      // MOZ_DISABLE_NONLOCAL_CONNECTIONS: Firefox refuses every connection beyond this
      // machine, and honours the remote settings address of its preferences (which a
      // release build otherwise ignores).
      env: { ...process.env, ...sound.env, MOZ_DISABLE_NONLOCAL_CONNECTIONS: '1' },
    }),
  },
};

export function findBrowser(name) {
  const engine = engines[name];
  if (!engine) throw new Error(`no engine ${name}: one of ${Object.keys(engines).join(', ')}`);
  const named = process.env[engine.setting];
  if (named) return named;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const candidate of engine.names.map((n) => join(dir, n))) {
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error(`${name} not found: install it or set ${engine.setting}`);
}

// The engine, with a sound server of its own where it needs one or `sound` asks for one
// (to hear what it plays): `sound` on what this returns.
export async function launch(name = 'chromium', { sound: wanted = false } = {}) {
  const executablePath = findBrowser(name);
  const profile = mkdtempSync(join(tmpdir(), `kestrim-${name}-`));
  const cleanup = [() => rmSync(profile, { recursive: true, force: true })];
  const close = async () => {
    for (const step of cleanup.splice(0).reverse()) await step();
  };
  try {
    let sound = null;
    if (wanted || engines[name].needsSound) {
      sound = await startSoundServer();
      cleanup.push(sound.stop);
    }
    const browser = await puppeteer.launch({
      executablePath, headless: true, protocolTimeout: 120_000, defaultViewport: viewport,
      ...await engines[name].options(profile, sound),
    });
    cleanup.push(() => browser.close());
    return { browser, name, version: await browser.version(), sound, close };
  } catch (error) {
    await close();
    throw error;
  }
}

// A character of another keyboard layout as a key press. CDP sends the key with its code;
// WebDriver BiDi types the character alone and the browser gives it no code, which the page
// reads only for Ctrl and a letter.
export async function pressCharacter(page, cdp, { key, code }) {
  if (page.browser().protocol !== 'cdp') {
    await page.keyboard.press(key);
    return;
  }
  const event = { key, code, text: key, unmodifiedText: key };
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', ...event });
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key, code });
}

// A finger's tap on an element. Firefox refuses the pen angle that puppeteer gives a touch
// (altitudeAngle), so over WebDriver BiDi the tap is a plain touch action of its own.
export async function tap(page, selector) {
  if (page.browser().protocol === 'cdp') {
    await page.tap(selector);
    return;
  }
  const element = await page.$(selector);
  if (!element) throw new Error(`nothing to tap at ${selector}`);
  const { x, y } = await element.clickablePoint();
  await element.dispose();
  // puppeteer's WebDriver BiDi frame holds its browsing context, which takes the actions.
  await page.mainFrame().browsingContext.performActions([{
    type: 'pointer', id: 'finger', parameters: { pointerType: 'touch' },
    actions: [
      { type: 'pointerMove', x: Math.round(x), y: Math.round(y) },
      { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
    ],
  }]);
}
