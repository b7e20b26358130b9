// The browsers the page is tested in, each with a fresh profile and no network of its own:
// Debian's chromium, headless, over CDP, and Debian's firefox-esr, headless, over WebDriver
// BiDi. Each is found on PATH, or named by a setting (KESTRIM_CHROMIUM, KESTRIM_FIREFOX), and
// plays into a sound server of the run's own where one is asked for or needed. A browser
// leaves nothing in the user's home: its profile, and the home it is given (where its
// configuration, caches and downloads folder go), are in a temporary folder it removes.
import {
  accessSync, constants, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, delimiter, dirname, join } from 'node:path';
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

// Where the requests go that a browser makes of its own accord and that no setting turns off:
// a closed port on this machine.
const nowhere = 'http://127.0.0.1:9/';

// Chromium with a fresh profile and none of its own connections. The flags for background
// work leave some on: autofill asks a server about the page's name field, the network time
// service and the component updater ask theirs, and the sign-in code lists the accounts. The
// first two are turned off; the others lead nowhere; and no name but 127.0.0.1 resolves at
// all, whatever a later version adds.
export function chromiumFlags(profile) {
  return [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
    '--disable-features=AutofillServerCommunication,NetworkTimeServiceQuerying',
    `--gaia-url=${nowhere}`, `--google-apis-url=${nowhere}`, `--lso-url=${nowhere}`,
    `--component-updater=url-source=${nowhere}`,
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    // The sandbox refuses to start as root.
    ...(asRoot ? ['--no-sandbox'] : []),
  ];
}

// A home of its own in `dir`: the variables by which a browser finds its configuration,
// caches, data and downloads folder.
function homeIn(dir) {
  const home = join(dir, 'home');
  mkdirSync(home, { recursive: true });
  return {
    HOME: home, XDG_CONFIG_HOME: join(home, '.config'), XDG_CACHE_HOME: join(home, '.cache'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
  };
}

export const engines = {
  chromium: {
    setting: 'KESTRIM_CHROMIUM',
    names: ['chromium', 'chromium-browser', 'google-chrome'],
    // puppeteer mutes chromium's audio unless the run has a sound server to play it into.
    options: async (profile, sound, env, netLog) => ({
      protocol: 'cdp', env,
      args: ['--headless', ...chromiumFlags(profile), ...(netLog ? [`--log-net-log=${netLog}`] : [])],
      ...(sound ? { ignoreDefaultArgs: ['--mute-audio'] } : {}),
    }),
    netLogEnv: () => ({}),
    netLogHosts: chromiumNetLogHosts,
  },
  firefox: {
    setting: 'KESTRIM_FIREFOX',
    names: ['firefox-esr', 'firefox'],
    // Without a sound server Firefox's AudioContext never starts.
    needsSound: true,
    options: async (profile, sound, env) => ({
      browser: 'firefox', product: 'firefox', protocol: 'webDriverBiDi',
      // Firefox's sandbox starts as root too: no flag to turn it off.
      userDataDir: profile, extraPrefsFirefox: firefoxPrefs,
      // MOZ_DISABLE_NONLOCAL_CONNECTIONS: Firefox refuses every connection beyond this
      // machine, and honours the remote settings address of its preferences (which a
      // release build otherwise ignores).
      env: { ...env, MOZ_DISABLE_NONLOCAL_CONNECTIONS: '1' },
    }),
    // Its log of the names it resolves and the sockets it opens, a file per process.
    netLogEnv: (netLog) => ({
      MOZ_LOG: 'nsHostResolver:5,nsSocketTransport:5', MOZ_LOG_FILE: netLog,
    }),
    netLogHosts: firefoxNetLogHosts,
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

// The host of a URL, of "host:port" or of an address; none for a URL without one (data:).
function hostOf(text) {
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(text)) return new URL(text).hostname.replace(/^\[(.*)\]$/, '$1');
  if (/^[a-z][a-z0-9+.-]*:[^0-9]/i.test(text)) return null;
  return text.replace(/:\d+$/, '').replace(/^\[(.*)\]$/, '$1');
}

// Chromium's net log (--log-net-log): the hosts of every request it started, every name it
// resolved and every connection it made. A UDP socket connected elsewhere that sent nothing
// is no connection: Chromium's probe of whether IPv6 reaches the world, which only asks the
// kernel for a route.
function chromiumNetLogHosts(path) {
  const log = JSON.parse(readFileSync(path, 'utf8'));
  const type = Object.fromEntries(Object.entries(log.constants.logEventTypes).map(([k, v]) => [v, k]));
  const sent = new Set(log.events.filter((e) => type[e.type] === 'UDP_BYTES_SENT').map((e) => e.source.id));
  const reached = log.events.map(({ type: t, params = {}, source }) => {
    const name = type[t];
    if (name === 'URL_REQUEST_START_JOB') return params.url;
    if (name === 'HOST_RESOLVER_MANAGER_REQUEST') return params.host;
    if (name === 'TCP_CONNECT_ATTEMPT') return params.address;
    if (name === 'UDP_CONNECT' && sent.has(source.id)) return params.address;
    return undefined;
  });
  return [...new Set(reached.filter(Boolean).map(hostOf).filter(Boolean))].sort();
}

// Firefox's log (MOZ_LOG): the names it resolved and the hosts of the sockets it opened.
// "localhost" is the name puppeteer's WebDriver BiDi session uses for this machine.
function firefoxNetLogHosts(path) {
  const hosts = new Set();
  const dir = dirname(path);
  for (const file of readdirSync(dir).filter((f) => f.startsWith(basename(path)))) {
    const text = readFileSync(join(dir, file), 'latin1');
    for (const [, host] of text.matchAll(/Resolving host \[([^\]]*)\]/g)) hosts.add(host);
    for (const [, host] of text.matchAll(/nsSocketTransport::Init \[[^\]]* host=(\S+):\d+ /g)) {
      hosts.add(host);
    }
  }
  return [...hosts].sort();
}

// The engine, with a sound server of its own where it needs one or `sound` asks for one
// (to hear what it plays): `sound` on what this returns. With `netLog` (a path in a folder of
// its own), the browser logs its network use there, and `netLogHosts()` reads, once it has
// closed, the hosts it reached.
export async function launch(name = 'chromium', { sound: wanted = false, netLog = null } = {}) {
  const executablePath = findBrowser(name);
  const dir = mkdtempSync(join(tmpdir(), `kestrim-${name}-`));
  const profile = join(dir, 'profile');
  mkdirSync(profile);
  const cleanup = [() => rmSync(dir, { recursive: true, force: true })];
  const close = async () => {
    for (const step of cleanup.splice(0).reverse()) await step();
  };
  try {
    let sound = null;
    if (wanted || engines[name].needsSound) {
      sound = await startSoundServer();
      cleanup.push(sound.stop);
    }
    const env = {
      ...process.env, ...sound?.env, ...homeIn(dir), ...(netLog ? engines[name].netLogEnv(netLog) : {}),
    };
    const browser = await puppeteer.launch({
      executablePath, headless: true, protocolTimeout: 120_000, defaultViewport: viewport,
      ...await engines[name].options(profile, sound, env, netLog),
    });
    cleanup.push(() => browser.close());
    const netLogHosts = () => engines[name].netLogHosts(netLog);
    return { browser, name, version: await browser.version(), sound, close, netLogHosts };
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

// A finger's tap on the middle of an element, wherever it stands: on the page as it is, as a
// finger lands (puppeteer's own tap first waits for the element to be seen, and Chromium shows
// only the page in front, so that pages side by side would take turns). Firefox refuses the
// pen angle that puppeteer gives a touch (altitudeAngle), so over WebDriver BiDi the tap is a
// plain touch action of its own.
export async function tap(page, selector) {
  const point = await page.evaluate((name) => {
    const r = document.querySelector(name)?.getBoundingClientRect();
    return r && r.width > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
  }, selector);
  if (!point) throw new Error(`nothing to tap at ${selector}`);
  const { x, y } = point;
  if (page.browser().protocol === 'cdp') {
    await page.touchscreen.tap(x, y);
    return;
  }
  // puppeteer's WebDriver BiDi frame holds its browsing context, which takes the actions.
  await page.mainFrame().browsingContext.performActions([{
    type: 'pointer', id: 'finger', parameters: { pointerType: 'touch' },
    actions: [
      { type: 'pointerMove', x: Math.round(x), y: Math.round(y) },
      { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 },
    ],
  }]);
}
