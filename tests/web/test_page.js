// The page as a screen-reader user, a switch or touch user and a player on a
// slow or broken connection meet it: where the focus is, what is announced,
// what starts the trainer and what stays the browser's, what a failed or slow
// load does; and axe-core's audit before the first key and while it runs.
//
// Run by scripts/test-web.sh:  node tests/web/test_page.js SITE [chromium|firefox]
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { dirname } from 'node:path';

import { TONES_HZ, VOICES_HZ } from './listen.js';
import { serve } from './server.js';
import { Session, sleep } from './session.js';

const SITE = process.argv[2];
assert.ok(SITE, 'usage: node test_page.js SITE [chromium|firefox]');
const BROWSER = process.argv[3] || 'chromium';
const CHROMIUM = BROWSER === 'chromium';
const HERE = dirname(fileURLToPath(import.meta.url));
const DE = VOICES_HZ.de;
const EN = VOICES_HZ.en;

function noViolations(violations) {
  assert.deepEqual(violations, [], `axe-core: ${JSON.stringify(violations, null, 1)}`);
}

// Whether the page has made its AudioContext, i.e. has tried to start.
function started(s) {
  return s.page.evaluate(() => window.__ct.context !== null);
}

describe(`a screen-reader user at the page (${BROWSER})`, () => {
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

  it('finds the focus at load on the application that holds the keys, named and described in the page\'s language', { timeout: 60000 }, async () => {
    const focus = await s.focus();
    assert.equal(focus.id, 'trainer');
    assert.equal(focus.application.name, 'Akkordtrainer');
    assert.match(focus.application.description, /^Leertaste oder Eingabetaste startet/);
    assert.match(focus.application.description, /Escape beendet eine sprechende Stimme, sonst den Trainer/);
    assert.equal(await s.page.evaluate(() => document.documentElement.lang), 'de');
    assert.match(await s.page.title(), /^Akkordtrainer/);
    const line = await s.line();
    assert.equal(line.role, 'status');
    assert.ok(line.visible);
    const button = await s.button();
    assert.deepEqual(button, { text: 'Start', visible: true, focused: false });
    if (CHROMIUM) {
      // What a screen reader is handed: the tree as the browser exposes it.
      const tree = await s.page.accessibility.snapshot();
      const focused = [];
      const walk = (n) => {
        if (n.focused) focused.push(n);
        (n.children || []).forEach(walk);
      };
      walk(tree);
      assert.equal(focused.length, 1, JSON.stringify(tree));
      assert.equal(focused[0].role, 'application');
      assert.equal(focused[0].name, 'Akkordtrainer');
      assert.match(focused[0].description, /^Leertaste oder Eingabetaste startet/);
    }
  });

  it('passes axe-core before the first key, with no violation of any impact', { timeout: 60000 }, async () => {
    noViolations(await s.axe());
  });

  it('leaves Tab and F5 to the browser before the start: Tab moves to the Start button, F5 reloads', { timeout: 60000 }, async () => {
    await s.tap('Tab');
    assert.equal((await s.button()).focused, true, 'Tab moves the focus on');
    const [tab] = (await s.keys()).filter((k) => k.code === 'Tab' && k.type === 'keydown');
    assert.equal(tab.prevented, false);
    assert.equal(await started(s), false, 'Tab does not start the trainer');
    // F5: the browser reloads the page, which then knows nothing of the key.
    // (Headless Chromium has no reload shortcut; there the key is only seen
    // to be left to the browser.)
    await s.page.evaluate(() => { window.__beforeF5 = true; });
    const reloaded = s.page.waitForNavigation({ timeout: 3000 }).then(() => true, () => false);
    await s.tap('F5');
    if (await reloaded) {
      assert.equal(await s.page.evaluate(() => window.__beforeF5), undefined);
      assert.equal((await s.focus()).id, 'trainer', 'the focus is back on the keys after the reload');
    } else {
      const [f5] = (await s.keys()).filter((k) => k.code === 'F5' && k.type === 'keydown');
      assert.equal(f5.prevented, false, 'F5 is left to the browser');
      assert.equal(await started(s), false, 'F5 does not start the trainer');
    }
  });

  it('hears "started" when a key starts it; axe-core finds nothing while it runs; Esc ends it with "ended"', { timeout: 60000 }, async () => {
    await s.tap('Space');
    const spoken = await s.waitForTone(DE.instructions, 0, 8000);
    assert.equal(await s.waitForLine(/^Gestartet\.$/), 'Gestartet.');
    const line = await s.line();
    assert.equal(line.visible, false, 'nothing on screen while the trainer runs');
    assert.equal(line.role, 'status', 'the live region stays');
    assert.equal((await s.button()).visible, false);
    assert.equal((await s.focus()).id, 'trainer');
    noViolations(await s.axe());
    if (CHROMIUM) {
      const tree = JSON.stringify(await s.page.accessibility.snapshot());
      assert.match(tree, /"role":"status","name":"Gestartet\."|"name":"Gestartet\.","role":"status"|Gestartet\./);
    }
    const rate = await s.rate();
    await s.waitFrame(spoken + Math.round(0.3 * rate));
    await s.tap('Escape');  // cuts the instructions
    await sleep(300);
    await s.tap('Escape');  // ends the trainer
    assert.equal(await s.waitForLine(/^Beendet/), 'Beendet. Eine Taste startet erneut.');
    assert.ok((await s.line()).visible);
    assert.equal((await s.button()).visible, true);
    assert.equal((await s.focus()).id, 'trainer');
    noViolations(await s.axe());
  });

  it('starts with a click on the Start button, which is big and says what it does', { timeout: 60000 }, async () => {
    const box = await s.page.$eval('#start', (b) => {
      const r = b.getBoundingClientRect();
      return { width: r.width, height: r.height };
    });
    assert.ok(box.width >= 120 && box.height >= 48, JSON.stringify(box));
    const heard = (await s.listen()).end;
    await s.page.click('#start');
    await s.waitForTone(DE.instructions, heard, 8000);
    assert.equal((await s.focus()).id, 'trainer', 'the keys keep the focus');
    assert.equal((await s.button()).visible, false);
  });

  it('says nothing on the console in a normal run', () => {
    assert.deepEqual(s.console.filter((m) => /^(error|pageerror)/.test(m)), []);
  });
});

describe('a load that fails or is slow', () => {
  it('announces a 404 on the program in words, and Try again loads it', { timeout: 150000 }, async () => {
    const server = await serve([SITE, HERE], { '/chordtrainer.wasm': [404, ''] });
    const s = await Session.open(server.url + '?voices=en', { browser: BROWSER, language: 'en-US' });
    try {
      const text = await s.waitForLine(/could not be loaded/);
      assert.equal(text, 'The chord trainer could not be loaded: chordtrainer.wasm answered HTTP 404. '
        + 'Press Space or Enter, or Try again.');
      const line = await s.line();
      assert.ok(line.visible);
      assert.equal(line.role, 'status');
      assert.equal((await s.button()).text, 'Try again');
      assert.equal((await s.focus()).id, 'trainer');
      noViolations(await s.axe());
      delete server.answers['/chordtrainer.wasm'];
      await s.page.click('#start');
      await s.waitForTone(EN.instructions, 0, 8000);
      assert.equal(await s.waitForLine(/^Started\.$/), 'Started.');
    } finally {
      await s.close();
      server.close();
    }
  });

  it('keeps the keys pressed while the program loads: an early Esc cuts the instructions, an early A sounds', { timeout: 150000 }, async () => {
    // The program comes only when the test lets it.
    let arrive;
    const hold = new Promise((resolve) => { arrive = resolve; });
    const server = await serve([SITE, HERE], { '/chordtrainer.wasm': { hold } });
    const s = await Session.open(server.url, { browser: BROWSER, language: 'en-US',
      waitUntil: 'domcontentloaded' });
    try {
      await s.tap('Space');
      assert.equal(await s.waitForLine(/^Loading…$/), 'Loading…');
      assert.ok((await s.line()).visible, 'the line says so on screen too');
      await sleep(300);
      await s.tap('Escape');
      await s.down('KeyA');
      await sleep(300);
      arrive();
      await s.waitForTone(TONES_HZ[0], 0, 15000);
      await sleep(500);
      await s.up('KeyA');
      const rate = await s.rate();
      await sleep(300);
      const sound = await s.listen();
      const spoken = sound.sounding(EN.instructions, sound.first, sound.end, { shortest: 0 });
      const total = spoken.reduce((sum, [a, b]) => sum + b - a, 0);
      assert.ok(total < 0.15 * rate, `the instructions sounded ${total / rate} s`);
      const a = sound.sounding(TONES_HZ[0], sound.first, sound.end);
      assert.equal(a.length, 1, JSON.stringify(a));
      assert.ok(a[0][1] - a[0][0] > 0.3 * rate, 'A sounds while held');
    } finally {
      arrive();
      await s.close();
      server.close();
    }
  });
});
