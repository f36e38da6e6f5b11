// The page with a real screen reader: Orca at its default settings on the
// desk of test_desk.js (X display, window manager, XTest keys, the page's
// sound recorded, Orca's speech played into a sink of its own). In browse mode
// Orca takes letters for quick navigation (H: next heading), so the page
// must bring it into focus mode on its own for the keys to reach the
// trainer. What Orca said is read from its debug log.
//
// Run by scripts/test-web.sh:
//   node tests/web/test_screen_reader.js SITE [chromium|firefox]
import assert from 'node:assert/strict';
import { performance } from 'node:perf_hooks';
import { writeFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

import { TONES_HZ, VOICES_HZ } from './listen.js';
import { serve } from './server.js';
import { Desk, RATE, launch, sleep } from './desk.js';
import { ScreenReader } from './screen_reader.js';

const SITE = process.argv[2];
const BROWSER = process.argv[3] || 'chromium';
assert.ok(SITE, 'usage: node test_screen_reader.js SITE [chromium|firefox]');
const HERE = dirname(fileURLToPath(import.meta.url));
const EN = VOICES_HZ.en;
const sec = (s) => Math.round(s * RATE);

// What Orca spoke, in order, from its debug log, whose lines read
// SPEECH OUTPUT: 'Focus mode'{'established': False}
function spoken(log) {
  return [...log.matchAll(/SPEECH OUTPUT: '(.*)' ?\{'established'/g)].map((m) => m[1]);
}

describe(`Orca at its default settings, ${BROWSER}`, () => {
  let server;
  let desk;
  let reader;
  let b;

  // That a held key reached the trainer: its piano tone starts and ends with
  // it, in the screen reader's own time. An underrun of the browser's stream
  // on a busy machine may split the tone and shift its phase, so it is told by
  // which piano tone its longest run holds (test_desk.js measures its pitch
  // and timing exactly).
  function judgeTone(hz, pressed, released) {
    const { runs, longest } = desk.held(hz, pressed - sec(0.1));
    assert.ok(runs.length > 0, `no ${hz} Hz`);
    assert.ok(runs[0][0] - pressed < sec(2),
      `${hz} Hz starts ${(runs[0][0] - pressed) / RATE} s after its key`);
    assert.ok(runs[runs.length - 1][1] - released < sec(2), `${hz} Hz sounds on after its release`);
    assert.ok(longest[1] - longest[0] > sec(0.2), `${hz} Hz only in pieces: ${JSON.stringify(runs)}`);
    assert.deepEqual(desk.sound.heard(longest[0] + sec(0.05), longest[1] - sec(0.05), TONES_HZ),
      [TONES_HZ.indexOf(hz)]);
  }
  before(async () => {
    server = await serve([SITE, join(HERE, 'pages')]);
    desk = await Desk.open();
    reader = await ScreenReader.start(desk);
    desk.record();
    reader.listen();
    // No switch for accessibility: Chromium gives its page to at-spi once a
    // screen reader asks, as on a blind player's desktop.
    b = await launch(desk, BROWSER, { language: 'en-US' });
    const url = `${server.url}?voices=en`;
    await desk.open(b.windowClass, url);
    await b.page.waitForFunction((u) => location.href === u && document.readyState === 'complete'
      && document.hasFocus() && document.activeElement.id === 'trainer',
    { timeout: 30000, polling: 50 }, url);
    // A player hears the page announced before the first key.
    await reader.waitForSpeechToEnd(performance.now());
  });
  after(async () => {
    if (b) await b.browser.close();
    if (desk) desk.close();
    if (server) server.close();
  });

  it('passes H, the first key, to the page: it starts the trainer', { timeout: 60000 }, async () => {
    const from = desk.now();
    await desk.tap('h');
    const at = await desk.waitForTone(EN.instructions, from, 20000);
    assert.ok(at > from);
    assert.equal(await b.page.evaluate(() => document.activeElement.id), 'trainer',
      'the focus left the application');
    await desk.waitSeconds(0.3);
    await desk.tap('Escape');
    await desk.waitSeconds(0.4);
  });

  const tones = [['a', 441], ['k', 882]];
  for (const [key, hz] of tones) {
    it(`${key.toUpperCase()} sounds ${hz} Hz`, { timeout: 60000 }, async () => {
      const pressed = desk.frameAt(desk.down(key));
      await sleep(800);
      const released = desk.frameAt(performance.now());
      desk.up(key);
      await desk.waitSeconds(0.8);
      judgeTone(hz, pressed, released);
    });
  }

  it('1 plays a melody', { timeout: 60000 }, async () => {
    const from = desk.frameAt(await desk.tap('1', 100));
    await desk.waitSeconds(3);
    const notes = desk.sound.notes(from, desk.sound.end, 0.2);
    assert.ok(notes.length >= 2, JSON.stringify(notes));
    assert.ok(notes.every(([, , tone]) => tone >= 0 && tone < TONES_HZ.length));
  });

  it('said at load what the page is and how to start, and went into focus mode on its own', { timeout: 60000 }, async () => {
    const log = await reader.stop();
    if (process.env.CT_SCREEN_READER_LOG) {
      writeFileSync(process.env.CT_SCREEN_READER_LOG, log);
    }
    const said = spoken(log);
    console.log(`# Orca spoke: ${JSON.stringify(said)}`);
    // The trainer's H is Orca's last H: the one before it was typed into
    // the address bar.
    const h = log.lastIndexOf("vvvvv PROCESS ATSPI_KEY_PRESSED_EVENT: 'h'");
    assert.ok(h >= 0, 'Orca never saw H');
    // From the Enter that opened the page to H.
    const load = log.lastIndexOf("SPEECH OUTPUT: 'return", h);
    assert.ok(load >= 0, 'Orca never heard the address entered');
    const atLoad = spoken(log.slice(load + 1, h));
    console.log(`# at load, before H: ${JSON.stringify(atLoad)}`);
    assert.ok(atLoad.some((s) => /Chord trainer/.test(s)), 'the name was not spoken');
    assert.ok(atLoad.some((s) => /Press Space/.test(s)), 'how to start was not spoken');
    const focusMode = log.slice(0, h).match(/WEB: Using focus mode because .*/);
    console.log(`# ${focusMode ? focusMode[0] : 'Orca chose no focus mode before H'}`);
    assert.ok(focusMode, 'Orca did not enter focus mode before H');
    // Orca let the key through to the page rather than take it.
    assert.equal(log.slice(h).match(/CONSUME: +(\w+)/)?.[1], 'False', 'Orca took H for itself');
  });
});
