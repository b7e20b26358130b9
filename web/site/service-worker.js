// Keeps the site for play offline, one deployment at a time. A deployment (self.deployment,
// which the build writes before this code, so that each deployment is a worker of its own)
// lists the site's files with their hashes: they are fetched whole into the deployment's
// cache, each checked against its hash so that a deployment half replaced on the server is
// never kept, and a page is served from one deployment's cache alone.
//
// Before a page loads, the server is asked for its worker: where that is another deployment,
// its files are kept now and the page loads from them, unless another page still plays from
// this one (never a page of both). Offline, or where the server does not answer in time, the
// page loads from the cache at once, and the new deployment's files go on coming for the next
// visit. The browser installs the new worker in its own time; it finds its files kept.
'use strict';

const scope = self.registration.scope;
// Other deployments of the same origin, under other paths, keep caches of their own.
const prefix = `kestrim ${scope} `;
const askWithin = 3000; // ms for the server to say what it deploys, and to send it
// The deployment pages are served from, and its cache: this worker's, or a newer one's once a
// page loaded from it (for the pages after it, which would otherwise go back to the older).
let serving = { ...self.deployment, cache: prefix + self.deployment.version };

// A file's hash as the deployment gives it: the first 16 bytes of its SHA-256, in base 64.
async function digest(body) {
  const sha256 = new Uint8Array(await crypto.subtle.digest('SHA-256', body));
  return btoa(String.fromCharCode(...sha256.subarray(0, 16)));
}

async function keepFile(cache, name, hash) {
  const url = new URL(name, scope);
  if (await cache.match(url)) return; // kept before, checked then
  const response = await fetch(url, { cache: 'no-cache' });
  // Either way the deployment is not kept, and no one reads why.
  if (!response.ok || await digest(await response.clone().arrayBuffer()) !== hash) throw new Error(name);
  await cache.put(url, response);
}

// Keeps a deployment's files in its cache; gives the deployment, and the cache's name.
async function keep(deployment) {
  const name = prefix + deployment.version;
  const cache = await caches.open(name);
  try {
    await Promise.all(Object.entries(deployment.files).map(([file, hash]) => keepFile(cache, file, hash)));
  } catch (error) {
    await caches.delete(name);
    throw error;
  }
  return { ...deployment, cache: name };
}

async function dropOthers() {
  const names = await caches.keys();
  await Promise.all(names.filter((n) => n.startsWith(prefix) && n !== serving.cache).map((n) => caches.delete(n)));
}

const timeout = (ms) => new Promise((resolve) => { setTimeout(resolve, ms, null); });

// The deployment the server's worker lists, or null where there is no answer in time.
async function served() {
  try {
    const response = await fetch(new URL('service-worker.js', scope), {
      cache: 'no-cache', signal: AbortSignal.timeout(askWithin),
    });
    const listed = /^self\.deployment=(.*);\n/.exec(await response.text());
    return response.ok && listed ? JSON.parse(listed[1]) : null;
  } catch {
    return null;
  }
}

// A newer deployment on the server, kept for the page now loading where no other page plays
// from this worker's; null where there is none, or not in time.
async function newer(event) {
  const deployment = await served();
  if (!deployment || deployment.version === serving.version) return null;
  if ((await self.clients.matchAll({ type: 'window' })).length > 1) return null;
  const keeping = keep(deployment);
  event.waitUntil(keeping.catch(() => {}));
  return Promise.race([keeping, timeout(askWithin)]).catch(() => null);
}

async function answer(event, name) {
  const cache = await caches.open(serving.cache);
  return (await cache.match(new URL(name, scope))) ?? fetch(event.request);
}

async function answerPage(event) {
  serving = (await newer(event)) ?? serving;
  return answer(event, 'index.html');
}

self.addEventListener('install', (event) => event.waitUntil(keep(self.deployment)));
self.addEventListener('activate', (event) => event.waitUntil(dropOthers()));
self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || !request.url.startsWith(scope)) return;
  // The folder's own address (with any query, ?record among them) is its page.
  const name = new URL(request.url).pathname.slice(new URL(scope).pathname.length) || 'index.html';
  if (request.mode === 'navigate' && name === 'index.html') event.respondWith(answerPage(event));
  else if (Object.hasOwn(serving.files, name)) event.respondWith(answer(event, name));
});
