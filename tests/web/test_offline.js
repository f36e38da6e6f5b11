// The page as an app: its manifest and icons, its service worker, the trainer
// played with the server gone, and a new build taking over from an old one.
//
// Run by scripts/test-web.sh:  node tests/web/test_offline.js SITE [chromium|firefox]
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { cp, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';

import { waitFor } from './desk.js';
import { VOICES_HZ } from './listen.js';
import { serve } from './server.js';
import { Session, sleep } from './session.js';

const SITE = process.argv[2];
assert.ok(SITE, 'usage: node test_offline.js SITE [chromium|firefox]');
const BROWSER = process.argv[3] || 'chromium';
const CHROMIUM = BROWSER === 'chromium';
const HERE = dirname(fileURLToPath(import.meta.url));
const DE = VOICES_HZ.de;

// The build's version, as it wrote it into sw.js.
async function versionOf(site) {
  const sw = await readFile(join(site, 'sw.js'), 'utf8');
  return sw.match(/^const SITE = \{ hash: '([0-9a-f]{16})'/m)[1];
}

// The page's evaluate, again after a navigation has destroyed its context.
async function evaluateAcrossReloads(s, fn, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      const value = await s.page.evaluate(fn);
      if (value) return value;
    } catch {
      // the page was reloading
    }
    if (Date.now() > end) throw new Error(`not within ${timeoutMs} ms: ${fn}`);
    await sleep(100);
  }
}

// Chromium's view of the site's workers, from the DevTools protocol: the
// returned function waits until the waiting worker has taken over. A page
// left by its last tab does not hand over at once: the old worker is stopped
// first, and a visit that comes while it stops (a few ms after about:blank
// has loaded, on a busy machine) is served by the old worker again, which
// then keeps it for that page's whole life. A player's next visit comes
// later than that; the test's must too.
async function workerHandover(s, timeoutMs = 20000) {
  const versions = new Map();
  s.cdp.on('ServiceWorker.workerVersionUpdated', (event) => {
    for (const v of event.versions) versions.set(v.versionId, v);
  });
  const until = (what, check) => waitFor(check, what, timeoutMs).catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify([...versions.values()])}`);
  });
  // The versions come as events after enable's answer.
  await s.cdp.send('ServiceWorker.enable');
  const waiting = () => [...versions.values()].filter((v) => v.status === 'installed');
  await until('a waiting worker', () => waiting().length > 0);
  assert.equal(waiting().length, 1, JSON.stringify([...versions.values()]));
  const id = waiting()[0].versionId;
  return () => until('the new worker\'s taking over',
    () => versions.get(id).status === 'activated');
}

// The caches' names, and the paths kept in the trainer's one cache.
function cached(s) {
  return s.page.evaluate(async () => {
    const names = await caches.keys();
    const paths = [];
    for (const name of names) {
      const cache = await caches.open(name);
      for (const request of await cache.keys()) paths.push(new URL(request.url).pathname);
    }
    return { names, paths };
  });
}

describe(`the page as an app, online and off (${BROWSER})`, () => {
  let server;
  let s;
  before(async () => {
    server = await serve([SITE, HERE]);
    s = await Session.open(server.url, { browser: BROWSER, language: 'de-DE' });
  });
  after(async () => {
    if (s) await s.close();
    server.close();
  });

  it('has a valid manifest, and its icons load at their sizes', { timeout: 60000 }, async () => {
    const href = await s.page.$eval('link[rel="manifest"]', (l) => l.href);
    const manifest = await s.page.evaluate((url) => fetch(url).then((r) => r.json()), href);
    assert.equal(manifest.name, 'Chord trainer');
    assert.ok(manifest.short_name && manifest.description && manifest.lang);
    assert.equal(new URL(manifest.start_url, href).href, server.url);
    assert.ok(['fullscreen', 'standalone'].includes(manifest.display));
    assert.equal(manifest.theme_color, '#000000');
    assert.equal(manifest.background_color, '#000000');
    const icons = await s.page.evaluate(async (list, base) => Promise.all(list.map(async (icon) => {
      const image = new Image();
      image.src = new URL(icon.src, base).href;
      await image.decode();
      return { sizes: icon.sizes, purpose: icon.purpose, type: icon.type,
        got: `${image.naturalWidth}x${image.naturalHeight}` };
    })), manifest.icons, href);
    for (const icon of icons) {
      assert.equal(icon.got, icon.sizes, JSON.stringify(icon));
      assert.equal(icon.type, 'image/png');
    }
    const sizes = (purpose) => icons.filter((i) => i.purpose.split(' ').includes(purpose))
      .map((i) => i.sizes).sort();
    assert.deepEqual(sizes('any'), ['192x192', '512x512']);
    assert.deepEqual(sizes('maskable'), ['512x512']);
    if (CHROMIUM) {
      // The browser's own reading of it, and whether it would install the page.
      const read = await s.cdp.send('Page.getAppManifest', {});
      assert.deepEqual(read.errors, [], JSON.stringify(read.errors));
      assert.equal(read.url, href);
      const { installabilityErrors } = await s.cdp.send('Page.getInstallabilityErrors');
      assert.deepEqual(installabilityErrors, []);
    }
  });

  it('is controlled by a service worker after a reload, which keeps the site and the voices of its language in a cache named by the build', { timeout: 60000 }, async () => {
    await s.page.evaluate(() => navigator.serviceWorker.ready.then(() => true));
    await s.page.reload({ waitUntil: 'load' });
    assert.equal(await s.page.evaluate(() => navigator.serviceWorker.controller !== null), true);
    const version = await versionOf(SITE);
    await evaluateAcrossReloads(s, async () => {
      const cache = await caches.open((await caches.keys())[0]);
      return (await cache.match('snd/Bravo.ogg')) !== undefined;
    });
    const { names, paths } = await cached(s);
    assert.deepEqual(names, [`chordtrainer-${version}`]);
    for (const path of ['/', '/index.html', '/page.js', '/texts.js', '/languages.js', '/worklet.js',
      '/chordtrainer.js', '/chordtrainer.wasm', '/manifest.webmanifest', '/icon-192.png',
      '/snd/Anleitung.ogg', '/snd/Fehler.ogg', '/snd/Bravo.ogg']) {
      assert.ok(paths.includes(path), `${path} is kept: ${paths}`);
    }
    assert.ok(!paths.some((p) => p.startsWith('/snd/en/')), 'no other language before it is used');
  });

  it('keeps another language\'s voices once they are used', { timeout: 60000 }, async () => {
    await s.page.goto(`${server.url}?voices=en`, { waitUntil: 'load' });
    await evaluateAcrossReloads(s, async () => {
      const cache = await caches.open((await caches.keys())[0]);
      return (await cache.match('snd/en/Bravo.ogg')) !== undefined;
    });
    await s.page.goto(server.url, { waitUntil: 'load' });
  });

  it('loads and plays A at 441 Hz with the server stopped', { timeout: 60000 }, async () => {
    // The test's own recorder worklet is no part of the site: fetched once
    // here, the worker keeps it like any other file.
    await s.page.evaluate(() => fetch('/recorder.js').then((r) => r.ok));
    server.close();
    await assert.rejects(fetch(server.url), 'the server is gone');
    await s.page.reload({ waitUntil: 'load' });
    assert.equal(await s.page.evaluate(() => fetch('/').then(() => 'served', () => 'no server')
      .then((how) => (navigator.serviceWorker.controller ? how : 'uncontrolled'))), 'served');
    assert.equal((await s.line()).text,
      'Leertaste, Eingabetaste oder die Schaltfläche Start startet den Akkordtrainer.');
    await s.tap('Space');
    const spoken = await s.waitForTone(DE.instructions, 0, 8000);
    const rate = await s.rate();
    await s.waitFrame(spoken + Math.round(3.3 * rate));  // the instructions have ended
    await s.down('KeyA');
    await sleep(800);
    await s.up('KeyA');
    await sleep(300);
    const sound = await s.listen();
    const runs = sound.sounding(441, spoken, sound.end);
    assert.equal(runs.length, 1, JSON.stringify(runs));
    const hz = sound.frequency(441, runs[0][0] + 0.1 * rate, runs[0][1] - 0.05 * rate);
    assert.ok(Math.abs(hz - 441) < 0.001, `${hz} Hz`);
    assert.deepEqual(s.console.filter((m) => /^(error|pageerror)/.test(m)), []);
  });
});

describe('a new build', () => {
  it('waits while a page of the old one is open, and takes over at the next visit; the old cache goes', { timeout: 150000 }, async () => {
    const site = await mkdtemp(join(tmpdir(), 'ct-site-'));
    await cp(SITE, site, { recursive: true });
    const server = await serve([site, HERE]);
    const s = await Session.open(server.url, { browser: BROWSER, language: 'en-US' });
    try {
      await s.page.evaluate(() => navigator.serviceWorker.ready.then(() => true));
      await s.page.reload({ waitUntil: 'load' });
      const old = (await cached(s)).names;
      assert.equal(old.length, 1);
      // The build: a changed page, and sw.js with the new hash.
      const page = await readFile(join(site, 'index.html'), 'utf8');
      await writeFile(join(site, 'index.html'),
        page.replace('<head>', '<head>\n<meta name="build" content="new">'));
      const sw = await readFile(join(site, 'sw.js'), 'utf8');
      await writeFile(join(site, 'sw.js'), sw.replace(/hash: '[0-9a-f]{16}'/, "hash: '0123456789abcdef'"));
      let loads = 0;
      s.page.on('load', () => { loads += 1; });
      await s.page.reload({ waitUntil: 'load' });
      // The old worker answers this load; the new one is installed and waits.
      await evaluateAcrossReloads(s, async () => {
        const registration = await navigator.serviceWorker.getRegistration();
        return registration && registration.waiting !== null;
      });
      await sleep(1000);
      assert.equal(loads, 1, 'the page loaded again by itself');
      assert.equal(await s.page.evaluate(() => document.querySelector('meta[name="build"]')), null);
      // The next visit, after the old page has been left, has the new build.
      const handover = CHROMIUM ? await workerHandover(s) : null;
      await s.page.goto('about:blank');
      if (handover) await handover();
      await s.page.goto(server.url, { waitUntil: 'load' });
      await evaluateAcrossReloads(s, () => document.querySelector('meta[name="build"]') !== null);
      await evaluateAcrossReloads(s, async () => {
        const names = await caches.keys();
        return names.length === 1 && names[0] === 'chordtrainer-0123456789abcdef';
      });
    } finally {
      await s.close();
      server.close();
      await rm(site, { recursive: true, force: true });
    }
  });
});
