// The service worker: the whole site from one cache, so that after one visit
// the trainer loads and plays without the network.
//
// The build writes the site's hash and its files into SITE below. The cache
// is named by that hash, so a new build fills a cache of its own and the old
// one is dropped whole once the new worker runs: versions never mix. A new
// worker waits until no page of the old one is open, so that a page in use
// is never changed or reloaded under the player; the next visit has it. The
// voices of the page's language are kept when the page asks (offline.js);
// any other file of the site (another language's voices) is kept when first
// fetched.
const SITE = { hash: 'unbuilt', files: [] };  // written by scripts/build-web.sh
const CACHE = `chordtrainer-${SITE.hash}`;

// Straight from the server, past the browser's HTTP cache, which may still
// hold an older build's file.
function fresh(url) {
  return fetch(new Request(url, { cache: 'reload' }));
}

async function keep(cache, url) {
  if (await cache.match(url)) {
    return;
  }
  const response = await fresh(url);
  if (!response.ok) {
    throw new Error(`${url}: HTTP ${response.status}`);
  }
  await cache.put(url, response);
}

// A build whose files cannot all be had is not installed; the page then
// runs from the network, and the next visit tries again.
self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    await Promise.all(SITE.files.map((url) => keep(cache, url)));
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('chordtrainer-') && name !== CACHE) {
        await caches.delete(name);
      }
    }
    await self.clients.claim();
  })());
});

self.addEventListener('message', (event) => {
  if (event.data && event.data.type === 'keep') {
    event.waitUntil(caches.open(CACHE).then((cache) =>
      Promise.all(event.data.urls.map((url) => keep(cache, url).catch(() => {})))));
  }
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) {
    return;
  }
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    // The page is the page whatever its query (?voices=en).
    const hit = await cache.match(request, { ignoreSearch: request.mode === 'navigate' });
    if (hit) {
      return hit;
    }
    const response = await fetch(request);
    if (response.ok) {
      event.waitUntil(cache.put(request, response.clone()));
    }
    return response;
  })());
});
