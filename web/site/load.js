// Loading the module, with a plain reason for each way it can fail. The failure line itself
// is failure.js's, which the page runs before any module.

// The module's files stand beside this one, wherever the site is mounted.
const here = import.meta.url;

// Says why KESTRIM cannot go on; the first reason stays.
export function fail(message) {
  dispatchEvent(new CustomEvent('kestrim-failure', { detail: message }));
}

async function fetched(name) {
  const url = new URL(name, here).href;
  let response;
  try {
    response = await fetch(url, { credentials: 'same-origin' });
  } catch (error) {
    throw new Error(`${name} could not be fetched from ${url}: ${error.message}.`);
  }
  if (!response.ok) {
    throw new Error(`${name} could not be loaded: the server answered ${response.status}` +
      `${response.statusText ? ' ' + response.statusText : ''} for ${url}.`);
  }
  return response.arrayBuffer();
}

// The module compiled here rather than by the runtime, so that every way it can fail has a
// plain reason.
async function instantiate(imports) {
  const bytes = await fetched('kestrim.wasm');
  try {
    return await WebAssembly.instantiate(bytes, imports);
  } catch (error) {
    if (/Content.Security.Policy|CSP|unsafe-eval/i.test(error.message)) {
      throw new Error('The browser refused to run kestrim.wasm: the site\'s Content-Security-' +
        'Policy must allow WebAssembly (script-src \'wasm-unsafe-eval\').');
    }
    throw new Error(`kestrim.wasm could not be started: ${error.message}.`);
  }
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

function startModule(devices, ready) {
  let loading;
  try {
    loading = createKestrim(moduleOptions(devices));
  } catch (error) {
    fail(`KESTRIM could not start: ${error.message}`);
    return;
  }
  loading.then(ready, (error) => fail(`KESTRIM could not start: ${error.message ?? error}`));
}

// Loads the module and hands it to `ready`, or says why it cannot.
export function load(devices, ready) {
  if (typeof WebAssembly !== 'object') {
    fail('This browser cannot run WebAssembly, which KESTRIM needs.');
    return;
  }
  const script = document.createElement('script');
  script.src = new URL('kestrim.js', here).href;
  script.addEventListener('load', () => {
    if (typeof createKestrim === 'function') startModule(devices, ready);
    else fail('kestrim.js loaded, but it is not KESTRIM\'s module: rebuild the site.');
  });
  script.addEventListener('error', () => {
    fetch(script.src, { method: 'HEAD' }).then(
      (r) => fail(r.ok ? 'The browser refused kestrim.js: the site\'s Content-Security-Policy ' +
        'must allow scripts from the site itself.'
        : `kestrim.js could not be loaded: the server answered ${r.status} for ${script.src}.`),
      () => fail(`kestrim.js could not be loaded from ${script.src}.`));
  });
  document.head.append(script);
}
