// The page as a host serves it: from a sub-path, under a strict Content-Security-Policy, and
// what the player reads while it loads and when it cannot.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launch } from './lib/browser.mjs';
import { needCdp, play, problems } from './lib/page.mjs';
import { serve, strictPolicy } from './lib/server.mjs';
import { introduction, key, typed } from './lib/keys.mjs';
import { withPage } from './lib/story.mjs';

const servingCases = [
  ['the page runs unchanged from a sub-path under a strict Content-Security-Policy', (context) =>
    withPage(context, {}, async (s) => {
      const { page } = s;
      const response = await page.goto(page.url(), { waitUntil: 'load' });
      assert.equal(response.headers()['content-security-policy'], strictPolicy);
      assert.notEqual(new URL(page.url()).pathname, '/', 'served from a sub-path');
      await page.waitForFunction(() => kestrim.waiting);
      await play(s, introduction.map((k) => k.browser));
      const looks = await page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        return {
          background: getComputedStyle(document.body).backgroundColor,
          screen: box('screen').width >= 640 && box('screen').width / box('screen').height,
          log: [box('log').width, box('log').height],
        };
      });
      // The style sheet applies: black page, the screen at its picture's shape and no smaller,
      // the live region unseen.
      assert.deepEqual(looks, { background: 'rgb(0, 0, 0)', screen: 1.6, log: [1, 1] });
      assert.deepEqual(await problems(s), [], 'nothing refused, no unhandled rejection');
      assert.deepEqual(s.errors, []);
    })],
  ['while the module loads, the page says so', async (context) => {
    const server = await serve(context.site, { prefix: '/slow/', slow: { 'kestrim.wasm': 1500 } });
    try {
      await withPage({ ...context, url: server.url }, { ready: false }, async (s) => {
        const loading = await s.page.evaluate(() => ({
          hint: document.getElementById('hint').textContent,
          busy: document.getElementById('story').getAttribute('aria-busy'),
        }));
        assert.deepEqual(loading, { hint: 'KESTRIM is loading…', busy: 'true' });
        await s.page.waitForFunction(() => kestrim.waiting, { timeout: 15_000 });
        assert.equal(await s.page.$eval('#story', (e) => e.getAttribute('aria-busy')), 'false');
      });
    } finally {
      await server.close();
    }
  }],
];

// [what, how the site is served (or 'file'), what the player must read]
const failureRows = [
  ['opened from a file, the page says to serve it with scripts/web.sh', 'file',
    /served?.*scripts\/web\.sh/],
  ['without kestrim.wasm, the page says the server answered 404', { missing: ['kestrim.wasm'] },
    /kestrim\.wasm could not be loaded: the server answered 404/],
  ['without page.js, the page says the server answered 404', { missing: ['page.js'] },
    /page\.js could not be loaded: the server answered 404/],
  ['under a policy that refuses WebAssembly, the page names what the policy must allow',
    { headers: { 'content-security-policy': "default-src 'self'" } },
    /Content-Security-Policy must allow WebAssembly \(script-src 'wasm-unsafe-eval'\)/],
];

const failureCases = failureRows.map(([what, hosting, message]) => [what, async (context) => {
  const server = hosting === 'file' ? null : await serve(context.site, { prefix: '/broken/', ...hosting });
  const url = server ? server.url : pathToFileURL(resolve(context.site, 'index.html')).href;
  try {
    await withPage({ ...context, url }, { ready: false }, async (s) => {
      // A page opened from a file runs no module in Chromium: only the failure line shows it.
      await s.page.waitForFunction(() => !document.getElementById('failure').hidden, { timeout: 15_000 });
      const shown = await s.page.evaluate(() => ({
        text: document.getElementById('failure').textContent,
        visible: document.getElementById('failure').getBoundingClientRect().height > 0,
        role: document.getElementById('failure').getAttribute('role'),
        name: document.getElementById('screen').getAttribute('aria-label'),
      }));
      assert.match(shown.text, message);
      assert.deepEqual([shown.visible, shown.role, shown.name], [true, 'alert', 'KESTRIM could not start']);
      const unhandled = (await problems(s)).filter((p) => p.startsWith('unhandled'));
      assert.deepEqual([...s.errors, ...unhandled], [], 'no uncaught error or rejection');
    });
  } finally {
    await server?.close();
  }
}]);

const noscriptCases = [
  ['without JavaScript the page says what it needs, and a screen reader finds that alone', (context) => {
    needCdp(context.browser, 'JavaScript is turned off through the Chrome DevTools Protocol');
    return withPage(context, { ready: false }, async (s) => {
      await s.page.setJavaScriptEnabled(false);
      await s.page.reload({ waitUntil: 'load' });
      const text = await s.page.evaluate(() => document.body.innerText);
      assert.match(text, /^KESTRIM needs JavaScript and WebAssembly[^]*in a terminal\.$/);
      // No Stop or Mute that cannot work, no screen that says it is loading.
      const nodes = [];
      const walk = (node) => {
        if (!['none', 'generic', 'paragraph', 'InlineTextBox'].includes(node.role)) {
          nodes.push([node.role, node.name.replace(/\s+/g, ' ')]);
        }
        (node.children ?? []).forEach(walk);
      };
      walk(await s.page.accessibility.snapshot({ interestingOnly: false }));
      assert.deepEqual(nodes, [['RootWebArea', 'KESTRIM — a day at computer camp'],
        ['StaticText', 'KESTRIM needs JavaScript and WebAssembly to run in a browser. Turn ' +
          'JavaScript on for this site, or play the story in a terminal.']]);
    });
  }],
];

// A browser of its own that logs its network use, through the page's name field (which
// autofill would ask a server about) to the story's end.
const networkCases = [
  ['the page and the browser reach no host but 127.0.0.1 (the browser\'s own network log)',
    async (context) => {
      const dir = mkdtempSync(join(tmpdir(), 'kestrim-net-log-'));
      try {
        const engine = await launch(context.engine, { netLog: join(dir, 'net-log') });
        try {
          await withPage({ ...context, browser: engine.browser }, {}, async (s) => {
            await play(s, [...introduction, ...typed('aba'), ...typed('Bob'), key('Enter'), ...typed('k')]
              .map((k) => k.browser));
            await s.page.waitForFunction(() => kestrim.ended, { timeout: 30_000 });
          });
        } finally {
          await engine.close();
        }
        assert.deepEqual(engine.netLogHosts(), ['127.0.0.1'].concat(
          context.engine === 'firefox' ? ['localhost'] : []));
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    }],
];

export const hostingCases = [...servingCases, ...failureCases, ...noscriptCases, ...networkCases];
