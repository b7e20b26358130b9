// Writes the site's service worker: the deployment, which lists the files the worker keeps for
// play offline, each with its hash (the first 16 bytes of its SHA-256: enough to tell one
// deployment's file from another's, at half the bytes), and the deployment's version, a hash
// of them all, which names the worker's cache; then the worker's code. The build names every
// file of the site but the worker (which the browser keeps itself, and checks for a new
// deployment, which is a new worker) and the source maps (for the browser's tools, which no
// player fetches).
//
//   node deployment.mjs SITE WORKER_CODE FILE...
import { createHash } from 'node:crypto';
import { readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const hash = (bytes) => createHash('sha256').update(bytes).digest().subarray(0, 16);
const worker = 'service-worker.js';
const line = /^self\.deployment=(.*);\n/;

// The files of the site in `site` named, with their hashes, and the version they make.
export function deployment(site, named) {
  const names = [...named].sort();
  const files = Object.fromEntries(names.map((n) => [n, hash(readFileSync(join(site, n))).toString('base64')]));
  const version = hash(names.map((n) => `${n} ${files[n]}\n`).join('')).toString('hex');
  return { version, files };
}

// The site's worker with the deployment of the files named: the worker's code is `code`, or
// the site's worker's own.
export function writeDeployment(site, names, code = readFileSync(join(site, worker), 'utf8').replace(line, '')) {
  writeFileSync(join(site, worker), `self.deployment=${JSON.stringify(deployment(site, names))};\n${code}`);
}

// The deployment the site's worker keeps.
export function readDeployment(site) {
  return JSON.parse(line.exec(readFileSync(join(site, worker), 'utf8'))[1]);
}

// Run, not imported (by the tests, which make deployments of their own).
if (realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [site, code, ...names] = process.argv.slice(2);
  writeDeployment(site, names, readFileSync(code, 'utf8'));
}
