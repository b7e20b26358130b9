// A static file server on 127.0.0.1, on a port the system picks: the site needs nothing else.
// The site is mounted at `prefix` (a sub-path, as a host may put it); `headers` go with every
// answer (the strict Content-Security-Policy the suite serves with); the files named in
// `missing` answer 404, and those in `slow` wait that many milliseconds first; with `gzip`
// the text files and the module go compressed to a browser that takes it, as the hosting
// guide has a server send them.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { gzipSync } from 'node:zlib';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.webmanifest': 'application/manifest+json',
};

// What a server compresses (docs/hosting.md): all but the pictures, which are compressed already.
const compressed = new Set(['.html', '.js', '.mjs', '.css', '.svg', '.wasm', '.webmanifest']);

// The policy a strict host sets: the site's own files, and WebAssembly compiled from them.
export const strictPolicy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'";

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function serve(root, { port = 0, prefix = '/', headers = {}, missing = [], slow = {}, gzip = false } = {}) {
  const server = createServer(async (request, response) => {
    const pathname = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    if (!pathname.startsWith(prefix)) {
      response.writeHead(404, headers).end('not found');
      return;
    }
    const path = normalize('/' + pathname.slice(prefix.length));
    const file = join(root, path.endsWith('/') ? path + 'index.html' : path);
    const name = path.slice(1);
    if (!file.startsWith(normalize(root)) || missing.includes(name)) {
      response.writeHead(404, headers).end('not found');
      return;
    }
    if (slow[name]) await wait(slow[name]);
    try {
      const zipped = gzip && compressed.has(extname(file)) && /\bgzip\b/.test(request.headers['accept-encoding'] ?? '');
      const body = zipped ? gzipSync(await readFile(file), { level: 6 }) : await readFile(file);
      response.writeHead(200, {
        ...headers,
        'content-type': types[extname(file)] ?? 'application/octet-stream',
        'cache-control': 'no-store',
        ...(zipped ? { 'content-encoding': 'gzip', vary: 'accept-encoding' } : {}),
      });
      response.end(request.method === 'HEAD' ? undefined : body);
    } catch {
      response.writeHead(404, headers).end('not found');
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const url = `http://127.0.0.1:${server.address().port}${prefix}`;
  return {
    url,
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(resolve);
    }),
  };
}
