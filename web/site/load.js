// Loading the module, with a plain reason for each way it can fail. Its glue (kestrim.js,
// emscripten's) is joined into the page's script by the build; the failure line itself is
// failure.js's, which the page runs before any module.
import { createKestrim } from './kestrim.js';

// The module's file stands beside the page's script, wherever the site is mounted; the page
// asks for it early (index.html's preload), with the same request as this one's.
const wasmUrl = new URL('kestrim.wasm', import.meta.url).href;

// Says why KESTRIM cannot go on; the first reason stays.
export function fail(message) {
  dispatchEvent(new CustomEvent('kestrim-failure', { detail: message }));
}

async function fetched() {
  let response;
  try {
    response = await fetch(wasmUrl, { credentials: 'same-origin' });
  } catch (error) {
    throw new Error(`kestrim.wasm could not be fetched from ${wasmUrl}: ${error.message}.`);
  }
  if (!response.ok) {
    throw new Error(`kestrim.wasm could not be loaded: the server answered ${response.status}` +
      `${response.statusText ? ' ' + response.statusText : ''} for ${wasmUrl}.`);
  }
  return response;
}

// Compiled while it downloads where the server says it is WebAssembly (browsers stream only
// then), else once it has come.
async function compiled(response) {
  if (/^application\/wasm\b/.test(response.headers.get('content-type') ?? '')) {
    return WebAssembly.compileStreaming(response);
  }
  return WebAssembly.compile(await response.arrayBuffer());
}

// Where WebAssembly stops, with a plain reason.
function started(step) {
  return step.catch((error) => {
    if (/Content.Security.Policy|CSP|unsafe-eval/i.test(error.message)) {
      throw new Error('The browser refused to run kestrim.wasm: the site\'s Content-Security-' +
        'Policy must allow WebAssembly (script-src \'wasm-unsafe-eval\').');
    }
    throw new Error(`kestrim.wasm could not be started: ${error.message}.`);
  });
}

// The module compiled here rather than by the runtime, so that every way it can fail has a
// plain reason, and from the moment this script runs, beside the rest of the page's start.
const compiling = typeof WebAssembly === 'object' ? fetched().then((r) => started(compiled(r))) : null;
compiling?.catch(() => {}); // told where it is awaited

async function instantiate(imports) {
  const module = await compiling;
  return { module, instance: await started(WebAssembly.instantiate(module, imports)) };
}

// `devices` are the page's sides of the module's devices, which it calls by these names.
function moduleOptions({ show, showWindow, expect, keyWait, tone }) {
  return {
    kestrimShow: show, kestrimWindow: showWindow, kestrimExpect: expect, kestrimKeyWait: keyWait,
    kestrimTone: tone,
    instantiateWasm(imports, done) {
      instantiate(imports).then((result) => done(result.instance, result.module),
        (error) => fail(error.message));
      return {};
    },
    onAbort: (what) => fail(`KESTRIM stopped with an internal error: ${what}`),
  };
}

// Loads the module and hands it to `ready`, or says why it cannot.
export function load(devices, ready) {
  if (typeof WebAssembly !== 'object') {
    fail('This browser cannot run WebAssembly, which KESTRIM needs.');
    return;
  }
  let loading;
  try {
    loading = createKestrim(moduleOptions(devices));
  } catch (error) {
    fail(`KESTRIM could not start: ${error.message}`);
    return;
  }
  loading.then(ready, (error) => fail(`KESTRIM could not start: ${error.message ?? error}`));
}
