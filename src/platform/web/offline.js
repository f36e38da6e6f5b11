// The page's side of working offline: registers the service worker (sw.js),
// which keeps the site in a cache named by the build, and asks it to keep the
// voices of the page's language too.
//
// A new build is found by the browser when the page loads (sw.js differs);
// the new worker takes over at once (skipWaiting, clients.claim), and the
// page, if nobody has touched it yet, reloads itself from the new cache. So
// a fresh build served by scripts/serve-web.sh shows on the first reload,
// and a stale worker never hides it for longer than that.

export function keepOffline(urls, untouched) {
  if (!('serviceWorker' in navigator)) {
    return;
  }
  const hadWorker = navigator.serviceWorker.controller !== null;
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (hadWorker && untouched()) {
      location.reload();
    }
  });
  navigator.serviceWorker.register('sw.js')
    .then(() => navigator.serviceWorker.ready)
    .then((registration) => registration.active.postMessage({ type: 'keep', urls }))
    .catch((error) => console.warn(`chordtrainer: works online only (${error.message})`));
}
