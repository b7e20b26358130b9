// The failure line: why KESTRIM cannot start or go on, in place of the hint and the controls.
// A classic script, which the page runs before its modules, because a page opened from a file
// runs no module in Chromium and must still say why, as must a page whose script did not
// load. The modules report their failures with a 'kestrim-failure' event (load.js); the first
// reason stays.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);

  function show(message) {
    const line = $('failure');
    if (!line.hidden) return;
    line.textContent = message;
    line.hidden = false;
    $('hint').hidden = true;
    $('story').setAttribute('aria-busy', 'false');
    $('screen').setAttribute('aria-label', 'KESTRIM could not start');
    $('touch').hidden = true;
    $('controls').hidden = true; // nothing to stop or to mute
  }

  addEventListener('kestrim-failure', (event) => show(event.detail));
  // The page's script that did not load (an error event reaches the window only as it goes
  // down to the element): why, as far as the server says.
  addEventListener('error', (event) => {
    const script = event.target;
    if (!(script instanceof HTMLScriptElement)) return;
    const name = new URL(script.src).pathname.split('/').pop();
    fetch(script.src, { method: 'HEAD' }).then(
      (r) => show(r.ok ? `The browser refused ${name}: the site's Content-Security-Policy must ` +
        'allow scripts from the site itself.'
        : `${name} could not be loaded: the server answered ${r.status} for ${script.src}.`),
      () => show(`${name} could not be loaded from ${script.src}.`));
  }, true);
  if (location.protocol === 'file:') {
    show('KESTRIM cannot start from a file on disk: browsers load its WebAssembly module only ' +
      'from a web server. Serve the site with scripts/web.sh (from KESTRIM\'s source tree) and ' +
      'open the address it prints.');
  }
})();
