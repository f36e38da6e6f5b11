// The page as a person meets it: the browser itself (not headless) on an X
// display with a window manager, a fresh profile, the address typed into its
// address bar, keys typed through the X server (XTest), and the sound taken
// from the sound server it plays into. Nothing in the page or the browser is
// replaced; puppeteer only reads the page's line and counts its loads.
//
// Run by scripts/test-web.sh:  node tests/web/test_desk.js SITE [chromium|firefox]
// Prints the key-to-sound delays of the trainer and of a bare oscillator
// page measured in the same browser and run (docs/performance.md).
import assert from 'node:assert/strict';
import { performance } from 'node:perf_hooks';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

import { TONES_HZ, VOICES_HZ } from './listen.js';
import { serve } from './server.js';
import { Desk, RATE, launch, sleep } from './desk.js';

const SITE = process.argv[2];
assert.ok(SITE, 'usage: node test_desk.js SITE [chromium|firefox]');
const BROWSER = process.argv[3] || 'chromium';
const HERE = dirname(fileURLToPath(import.meta.url));
// English throughout, the browser's own language here: a page in another
// language would bring Chromium's translation offer up.
const EN = VOICES_HZ.en;
const INSTRUCTIONS = 3.0;  // seconds: the test voice's length
const sec = (s) => Math.round(s * RATE);

let server;
let desk;
before(async () => {
  server = await serve([SITE, join(HERE, 'pages')]);
  desk = await Desk.open();
  desk.record();
});
after(() => {
  server.close();
  desk.close();
});

// The piano tones heard throughout start..end.
function tonesIn(start, end) {
  return desk.sound.heard(start, end, TONES_HZ);
}

// The piano notes heard from `from` on (start frame and tone of each).
function notesFrom(from) {
  return desk.sound.notes(from, desk.sound.end, 0.2);
}

// A browser of its own with a fresh profile, the trainer's page opened by
// typing its address. `url` defaults to the English voices.
async function visit(url = `${server.url}?voices=en`) {
  const b = await launch(desk, BROWSER, { language: 'en-US' });
  b.loads = 0;
  b.page.on('load', () => { b.loads += 1; });
  b.window = await desk.open(b.windowClass, url);
  await ready(b, url);
  return b;
}

// Waits until the page at `url` has loaded and its application holds the
// keyboard focus.
async function ready(b, url) {
  await b.page.waitForFunction((u) => location.href === u && document.readyState === 'complete'
    && document.hasFocus() && document.activeElement
    && document.activeElement.id === 'trainer', { timeout: 30000, polling: 50 }, url);
}

async function reopen(b, url = `${server.url}?voices=en`) {
  await desk.typeAddress(url);
  // The page before may still be there with the same address: wait for a load.
  const loads = b.loads;
  const end = Date.now() + 30000;
  while (b.loads === loads && Date.now() < end) await sleep(50);
  await ready(b, url);
}

// No prompt, bubble or window of the browser's own came up: the browser
// shows the windows it had, and the page still has the keyboard (a
// permission bubble, drawn inside the browser's window, takes it).
async function noBrowserUi(b, windows) {
  assert.deepEqual(desk.windows(b.windowClass), windows, 'a window of its own appeared');
  assert.equal(await b.page.evaluate(() => document.hasFocus()), true,
    'the page lost the keyboard to the browser');
}

async function line(b) {
  return b.page.$eval('#line', (p) => p.textContent);
}

// Starts the trainer with Space; returns the frame the instructions start at.
async function startWithSpace(b) {
  const from = desk.now();
  await desk.tap('space');
  return desk.waitForTone(EN.instructions, from, 20000);
}

describe(`a first visit with real keys (${BROWSER})`, () => {
  let b;
  let windows;
  before(async () => {
    b = await visit();
    windows = desk.windows(b.windowClass);
  });
  after(async () => b && b.browser.close());

  it('Space starts the instructions and no prompt or bubble appears', { timeout: 90000 }, async () => {
    assert.equal(windows.length, 1, `the browser shows ${windows.length} windows at load`);
    const spoken = await startWithSpace(b);
    await desk.waitSeconds(0.5);
    await noBrowserUi(b, windows);
  });

  it('Esc cuts the instructions short', { timeout: 60000 }, async () => {
    const cut = desk.frameAt(await desk.tap('Escape'));
    await desk.waitSeconds(0.6);
    assert.ok(desk.sound.level(EN.instructions, cut + sec(0.25), sec(0.3)) < 0.005,
      'the instructions go on after Esc');
  });

  it('A sounds 441 Hz while held', { timeout: 60000 }, async () => {
    const pressed = desk.frameAt(desk.down('a'));
    await sleep(800);
    const released = desk.frameAt(performance.now());
    desk.up('a');
    await desk.waitSeconds(0.8);
    desk.judgeHeld(441, pressed, released);
  });

  it('a digit plays a melody, and still no window of its own appeared', { timeout: 60000 }, async () => {
    const from = desk.frameAt(await desk.tap('2', 100));
    await desk.waitSeconds(3);
    const notes = notesFrom(from);
    assert.ok(notes.length >= 2, `melody notes: ${JSON.stringify(notes)}`);
    assert.ok(notes[0][0] - from < sec(0.4), 'the melody starts at once');
    await noBrowserUi(b, windows);
  });

  const midiSkip = BROWSER !== 'chromium'
    && 'Firefox gives Web MIDI only through a site-permission add-on prompt';
  it('the MIDI button is the one thing that asks: its prompt takes the keys from the page', { timeout: 60000, skip: midiSkip }, async () => {
    await desk.tap('Escape');
    await b.page.waitForFunction(() => !document.getElementById('midi').hidden,
      { timeout: 10000 });
    const name = await b.page.$eval('#midi', (m) => m.textContent);
    assert.equal(name, 'Use a MIDI keyboard');
    // Tab from the application: Start, then the MIDI button; Space presses it.
    await desk.tap('Tab');
    await desk.tap('Tab');
    assert.equal(await b.page.evaluate(() => document.activeElement.id), 'midi');
    await desk.tap('space');
    // The bubble is drawn inside the browser's window and takes the keys.
    await b.page.waitForFunction(() => !document.hasFocus(), { timeout: 10000 });
  });
});

// The rules for keys pressed while a voice speaks: Enter and the piano keys
// by presses, the digits by their state when it has ended.
describe(`keys during the instructions (${BROWSER})`, () => {
  let b;
  before(async () => {
    b = await visit();
  });
  after(async () => b && b.browser.close());

  const cases = [
    { what: 'Enter tapped during them starts a melody when they end', melody: true,
      keys: async () => { await desk.tap('Return', 80); } },
    { what: 'a digit held across their end starts a melody when they end', melody: true,
      keys: async (spoken) => {
        desk.down('1');
        await waitUntil(spoken + sec(INSTRUCTIONS + 0.5));
        desk.up('1');
      } },
    { what: 'a digit tapped during them starts nothing', melody: false,
      keys: async () => { await desk.tap('1', 80); } },
  ];
  for (const c of cases) {
    it(c.what, { timeout: 90000 }, async () => {
      await reopen(b);
      const spoken = await startWithSpace(b);
      await waitUntil(spoken + sec(1));
      await c.keys(spoken);
      await waitUntil(spoken + sec(INSTRUCTIONS + 3));
      const ended = spoken + sec(INSTRUCTIONS);
      assert.deepEqual(tonesIn(spoken, ended - sec(0.1)), [], 'nothing sounds during them');
      const notes = notesFrom(ended - sec(0.1));
      if (c.melody) {
        assert.ok(notes.length >= 2, `melody notes: ${JSON.stringify(notes)}`);
        assert.ok(notes[0][0] - ended < sec(0.4),
          `the melody starts ${(notes[0][0] - ended) / RATE} s after they end`);
      } else {
        assert.deepEqual(notes, []);
      }
    });
  }
});

async function waitUntil(frame) {
  while (desk.now() < frame) await sleep(20);
}

describe(`a slow load (${BROWSER})`, () => {
  it('Esc and Enter tapped while it loads both count: the instructions are cut, a melody plays', { timeout: 120000 }, async () => {
    let release;
    server.answers['/chordtrainer.wasm'] = { hold: new Promise((r) => { release = r; }) };
    const b = await visit();
    try {
      const from = desk.now();
      await desk.tap('space');
      await b.page.waitForFunction(() => /…/.test(document.getElementById('line').textContent),
        { timeout: 10000 });
      await desk.tap('Escape', 80);
      await sleep(200);
      await desk.tap('Return', 80);
      await sleep(300);
      release();
      await b.page.waitForFunction(() => document.body.classList.contains('running'),
        { timeout: 30000 });
      const started = desk.now();
      await desk.waitSeconds(3.5);
      assert.ok(desk.sound.level(EN.instructions, from, started + sec(3.5) - from) < 0.02,
        'the instructions were not cut');
      assert.ok(notesFrom(from).length >= 2, 'Enter played no melody');
    } finally {
      delete server.answers['/chordtrainer.wasm'];
      await b.browser.close();
    }
  });
});

describe(`an update (${BROWSER})`, () => {
  it('a new build waits: a key pressed after the page loaded starts the trainer and is never lost', { timeout: 180000 }, async () => {
    const b = await visit();
    try {
      await b.page.waitForFunction(() => navigator.serviceWorker.controller !== null,
        { timeout: 30000 });
      // A new build: a service worker of another version.
      const sw = readFileSync(join(SITE, 'sw.js'), 'utf8');
      server.answers['/sw.js'] = [200, sw.replace(/hash: '([0-9a-f]+)'/, "hash: 'f$1'")];
      for (const delay of [100, 500, 1000, 1500]) {
        await reopen(b);
        const loads = b.loads;
        await sleep(delay);
        const spoken = await startWithSpace(b);
        await desk.waitSeconds(1);
        assert.equal(b.loads, loads, `the page loaded again after a key ${delay} ms in`);
        assert.ok(desk.sound.level(EN.instructions, spoken, sec(0.8)) > 0.05);
        assert.match(await line(b), /Started/);
      }
    } finally {
      delete server.answers['/sw.js'];
      await b.browser.close();
    }
  });
});

describe(`key to sound (${BROWSER})`, () => {
  // A taps at irregular gaps; each delay runs from the keydown given to the X
  // server to the onset of 441 Hz in the recording.
  async function delays(count) {
    const found = [];
    for (let i = 0; i < count; ++i) {
      await sleep(150 + ((i * 37) % 100));
      const at = desk.down('a');
      await sleep(120);
      desk.up('a');
      await desk.waitSeconds(0.25);
      const key = desk.frameAt(at);
      const onset = desk.sound.onset(441, key - sec(0.05), key + sec(0.4));
      assert.ok(onset > 0, 'no tone');
      found.push(desk.timeOf(onset) - at);
    }
    return found.sort((x, y) => x - y);
  }
  const median = (v) => v[Math.floor(v.length / 2)];
  const p95 = (v) => v[Math.ceil(v.length * 0.95) - 1];

  it('the trainer against a bare oscillator page in the same browser', { timeout: 240000 }, async () => {
    const count = Number(process.env.CT_KEY_COUNT || 20);
    const b = await visit();
    try {
      await startWithSpace(b);
      await desk.tap('Escape');
      await desk.waitSeconds(0.5);
      const trainer = await delays(count);
      const bare = `${server.url}bare.html`;
      await desk.typeAddress(bare);
      await b.page.waitForFunction((u) => location.href === u && document.hasFocus(),
        { timeout: 30000 }, bare);
      await desk.tap('space');
      await sleep(500);
      const oscillator = await delays(count);
      const say = (v) => `median ${median(v).toFixed(1)}, p95 ${p95(v).toFixed(1)}, `
        + `min ${v[0].toFixed(1)}, max ${v[v.length - 1].toFixed(1)} ms (${v.length})`;
      console.log(`# key to sound, ${BROWSER}: trainer ${say(trainer)}; `
        + `bare oscillator ${say(oscillator)}`);
    } finally {
      await b.browser.close();
    }
  });
});
