// Serves the built site on 127.0.0.1 until interrupted: node serve.mjs SITE [PORT]. Without a
// port it tries 8080 and takes any free one when that is in use. It serves with the strict
// Content-Security-Policy the page is made for, so that anything that breaks it shows here.
import { serve, strictPolicy } from './lib/server.mjs';

const [site = 'build/web/site', port] = process.argv.slice(2);
const headers = { 'content-security-policy': strictPolicy };
let server;
try {
  server = await serve(site, { port: Number(port ?? 8080), headers });
} catch (error) {
  if (port !== undefined || error.code !== 'EADDRINUSE') throw error;
  server = await serve(site, { headers });
}
console.log(`KESTRIM is at ${server.url} (Ctrl-C stops the server)`);
