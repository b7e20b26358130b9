// The site kept for play offline and for installing, by its service worker
// (service-worker.js): registered once the story runs, so that it takes nothing from the
// first frame, and looked for anew on every visit, so that a new deployment is never missed.
export function keepOffline() {
  navigator.serviceWorker?.register(new URL('service-worker.js', import.meta.url), { updateViaCache: 'none' })
    // Where the browser keeps nothing (a private window, storage refused), the page goes on as it is.
    .catch(() => {});
}
