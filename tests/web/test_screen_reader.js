// The page with a real screen reader: Orca at its default settings on the
// desk of test_desk.js (X display, window manager, XTest keys, the page's
// sound recorded), Chromium with its accessibility tree on. In browse mode
// Orca takes letters for quick navigation (H: next heading), so the page
// must bring it into focus mode on its own for the keys to reach the
// trainer. What Orca said is read from its debug log.
//
// Run by scripts/test-web.sh:  node tests/web/test_screen_reader.js SITE
import assert from 'node:assert/strict';
import { performance } from 'node:perf_hooks';
import { writeFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

import { TONES_HZ, VOICES_HZ } from './listen.js';
import { serve } from './server.js';
import { Desk, RATE, launch, sleep } from './desk.js';

const SITE = process.argv[2];
assert.ok(SITE, 'usage: node test_screen_reader.js SITE');
const HERE = dirname(fileURLToPath(import.meta.url));
const EN = VOICES_HZ.en;
const sec = (s) => Math.round(s * RATE);

// What Orca spoke, in order, from its debug log.
function spoken(log) {
  return [...log.matchAll(/SPEECH OUTPUT: '(.*)'/g)].map((m) => m[1]);
}

describe('Orca at its default settings, Chromium', () => {
  let server;
  let desk;
  let b;
  before(async () => {
    server = await serve([SITE, join(HERE, 'pages')]);
    desk = await Desk.open();
    await desk.startScreenReader();
    desk.record();
    b = await launch(desk, 'chromium', { language: 'en-US', extraArgs: ['--force-renderer-accessibility'] });
    const url = `${server.url}?voices=en`;
    await desk.open(b.windowClass, url);
    await b.page.waitForFunction((u) => location.href === u && document.readyState === 'complete'
      && document.hasFocus() && document.activeElement.id === 'trainer',
    { timeout: 30000, polling: 50 }, url);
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
      desk.judgeHeld(hz, pressed, released, 2);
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
    const log = await desk.stopScreenReader();
    if (process.env.CT_SCREEN_READER_LOG) {
      writeFileSync(process.env.CT_SCREEN_READER_LOG, log);
    }
    const said = spoken(log);
    console.log(`# Orca spoke: ${JSON.stringify(said)}`);
    const focusMode = log.match(/WEB: Using focus mode because .*/);
    console.log(`# ${focusMode ? focusMode[0] : 'Orca never chose focus mode'}`);
    assert.ok(said.some((s) => /Chord trainer/.test(s)), 'the name was not spoken');
    assert.ok(said.some((s) => /Press Space/.test(s)), 'how to start was not spoken');
    assert.ok(focusMode, 'Orca did not enter focus mode');
  });
});
