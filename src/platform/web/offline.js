// The page's side of working offline: registers the service worker (sw.js),
// which keeps the site in a cache named by the build, and asks it to keep the
// voices of the page's language too.
//
// A new build is found by the browser when the page loads (sw.js differs)
// and kept in a cache of its own, but it takes over only at the next visit,
// when no page of the old build is open: a page never reloads itself, so no
// key pressed on it is lost to an update, and its files never mix with the
// new build's.

export function keepOffline(urls) {
  if (!('serviceWorker' in navigator)) {
    return;
  }
  navigator.serviceWorker.register('sw.js')
    .then(() => navigator.serviceWorker.ready)
    .then((registration) => registration.active.postMessage({ type: 'keep', urls }))
    .catch((error) => console.warn(`chordtrainer: works online only (${error.message})`));
}
