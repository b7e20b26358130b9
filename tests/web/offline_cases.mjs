// The page kept for play offline and installable: its web app manifest, its service worker
// serving it without a network once it has been visited, and a new deployment on the server
// taken whole by the next visit. Each case serves a copy of the site of its own, on a server of
// its own, so that no other case meets its worker.
import assert from 'node:assert/strict';
import { appendFileSync, cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { closeKeeping, needCdp, openPage, play } from './lib/page.mjs';
import { serve, strictPolicy } from './lib/server.mjs';
import { introduction } from './lib/keys.mjs';
import { readDeployment, writeDeployment } from '../../web/deployment.mjs';

// `test` on a page that keeps the site offline, a copy of the site of its own served from a
// sub-path of a server of its own; given the page and the copy's folder.
async function withOwnSite(context, test) {
  const site = mkdtempSync(join(tmpdir(), 'kestrim-site-'));
  cpSync(context.site, site, { recursive: true });
  const server = await serve(site, { prefix: '/kept/', headers: { 'content-security-policy': strictPolicy } });
  try {
    const session = await openPage(context.browser, server.url, { offline: true });
    try {
      return await test({ ...session, url: server.url }, site);
    } finally {
      await closeKeeping(session.page);
    }
  } finally {
    await server.close();
    rmSync(site, { recursive: true, force: true });
  }
}

// Resolves once the page's service worker is active: the site is kept.
const kept = (page) => page.evaluate(async () => {
  const registration = await navigator.serviceWorker.ready;
  return registration.active.state;
});

// A new deployment of the site in `site`: its page, style sheet and script each changed, and
// the worker that lists them with their new hashes.
function deployAnew(site) {
  const { files } = readDeployment(site);
  const page = join(site, 'index.html');
  writeFileSync(page, readFileSync(page, 'utf8').replace('<title>KESTRIM', '<title>KESTRIM, again'));
  appendFileSync(join(site, 'page.css'), '#hint { letter-spacing: 1px; }\n');
  appendFileSync(join(site, 'page.js'), 'window.deployedAnew = true;\n');
  writeDeployment(site, Object.keys(files));
}

// What the page has of each deployment: its title, its style and its script's mark.
const whichDeployment = (page) => page.evaluate(() => [
  document.title.startsWith('KESTRIM, again'),
  getComputedStyle(document.getElementById('hint')).letterSpacing === '1px',
  window.deployedAnew === true,
]);

export const offlineCases = [
  ['the manifest makes the page installable: its name, icons of 192 and 512 px, standalone', (context) => {
    needCdp(context.browser, 'installability is read through the Chrome DevTools Protocol');
    return withOwnSite(context, async (s) => {
      await kept(s.page);
      const cdp = await s.page.createCDPSession();
      const { errors, data } = await cdp.send('Page.getAppManifest');
      const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
      await cdp.detach();
      assert.deepEqual([errors, installabilityErrors], [[], []]);
      const manifest = JSON.parse(data);
      assert.deepEqual([manifest.short_name, manifest.display], ['KESTRIM', 'standalone']);
      for (const icon of manifest.icons.filter((i) => i.type === 'image/png')) {
        const size = await s.page.evaluate(async (src) => {
          const picture = await createImageBitmap(await (await fetch(src)).blob());
          return `${picture.width}x${picture.height}`;
        }, icon.src);
        assert.equal(size, icon.sizes, `${icon.src} is the size the manifest says`);
      }
    });
  }],
  ['offline after a first visit, a reload plays the story from the service worker', (context) => {
    needCdp(context.browser, 'the network is turned off through the Chrome DevTools Protocol');
    return withOwnSite(context, async (s) => {
      await kept(s.page);
      await s.page.setOfflineMode(true);
      await s.page.reload({ waitUntil: 'load' });
      await s.page.waitForFunction(() => window.kestrim?.waiting, { timeout: 15_000 });
      await play(s, introduction.map((k) => k.browser));
      assert.match(await s.page.$eval('#screen', (c) => c.getAttribute('aria-label')), /Do you want to:/);
      assert.deepEqual(s.errors, []);
    });
  }],
  ['a new deployment on the server is taken whole on the next visit', (context) =>
    withOwnSite(context, async (s, site) => {
      await kept(s.page);
      assert.deepEqual(await whichDeployment(s.page), [false, false, false]);
      // Away from the site, the tab plays nothing of it; then it comes back.
      await s.page.goto('about:blank');
      deployAnew(site);
      await s.page.goto(`${s.url}?record`, { waitUntil: 'load' });
      await s.page.waitForFunction(() => window.kestrim?.waiting, { timeout: 15_000 });
      assert.deepEqual(await whichDeployment(s.page), [true, true, true], 'title, style, script');
      await play(s, introduction.map((k) => k.browser));
      assert.deepEqual(s.errors, []);
    })],
];
