// Serves the built site on 127.0.0.1 until interrupted: node serve.mjs SITE [PORT]. Without a
// port it tries 8080 and takes any free one when that is in use.
import { serve } from './lib/server.mjs';

const [site = 'build/web/site', port] = process.argv.slice(2);
let server;
try {
  server = await serve(site, Number(port ?? 8080));
} catch (error) {
  if (port !== undefined || error.code !== 'EADDRINUSE') throw error;
  server = await serve(site, 0);
}
console.log(`KESTRIM is at ${server.url} (Ctrl-C stops the server)`);
