// A MIDI keyboard at the page, in a real browser. Chromium's own Web MIDI
// needs an ALSA sequencer device, which these machines lack, so a stand-in
// for navigator.requestMIDIAccess is put into the page before its scripts
// run: one input that delivers the note messages the test sends, and that
// can be unplugged. The permission the browser holds is the real one
// (navigator.permissions): granted through the DevTools protocol, the page
// opens MIDI at the start without a word; otherwise only its MIDI button
// asks. The sound is heard and judged as in test_web.js.
//
// Run by scripts/test-web.sh:  node tests/web/test_midi.js SITE [chromium|firefox]
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { dirname } from 'node:path';

import { TONES_HZ, VOICES_HZ } from './listen.js';
import { loudestTone } from './melody.js';
import { serve } from './server.js';
import { Session, sleep } from './session.js';

const SITE = process.argv[2];
assert.ok(SITE, 'usage: node test_midi.js SITE [chromium|firefox]');
const BROWSER = process.argv[3] || 'chromium';
const HERE = dirname(fileURLToPath(import.meta.url));
const DE = VOICES_HZ.de;
const A4 = 69;

let server;
before(async () => {
  server = await serve([SITE, HERE]);
});
after(() => server.close());

// Installed into the page before its own scripts. `refuse` makes the request
// fail, as a browser does when the player says no.
function standIn(refuse) {
  const input = { id: 'test-1', name: 'Test keyboard', manufacturer: 'Test', type: 'input',
    state: 'connected', connection: 'closed', onmidimessage: null };
  const inputs = new Map([[input.id, input]]);
  const access = { inputs, outputs: new Map(), sysexEnabled: false, onstatechange: null };
  const midi = { asked: [], sent: [] };
  window.__midi = midi;
  // The frame of the page's audio clock, as the recorder hook keeps it.
  const frame = () => {
    const c = window.__ct && window.__ct.context;
    return c ? Math.round(c.currentTime * c.sampleRate) : -1;
  };
  midi.send = (bytes) => {
    midi.sent.push(frame());
    if (input.state === 'connected' && input.onmidimessage) {
      input.onmidimessage({ data: new Uint8Array(bytes), timeStamp: performance.now() });
    }
    return frame();
  };
  midi.unplug = () => {
    input.state = 'disconnected';
    inputs.delete(input.id);
    if (access.onstatechange) {
      access.onstatechange({ port: input });
    }
  };
  navigator.requestMIDIAccess = () => {
    midi.asked.push(window.__ct ? window.__ct.keys.length : -1);
    return refuse ? Promise.reject(new DOMException('refused', 'NotAllowedError'))
      : Promise.resolve(access);
  };
}

async function send(s, ...bytes) {
  return s.page.evaluate((b) => window.__midi.send(b), bytes);
}

// Starts the trainer with a piano key (which only starts it) and cuts the
// instructions with Esc.
async function startAndCut(s) {
  await s.tap('KeyA');
  const spoken = await s.waitForTone(DE.instructions, 0, 5000);
  const rate = await s.rate();
  await s.waitFrame(spoken + Math.round(0.3 * rate));
  await s.tap('Escape');
  await s.waitSeconds(0.4);
  return rate;
}

async function midiButton(s) {
  return s.page.$eval('#midi', (b) => ({ text: b.textContent, shown: !b.hidden }));
}

// Chromium grants MIDI through the DevTools protocol (Browser.grantPermissions);
// Firefox's WebDriver BiDi cannot, so there the player's button opens it.
const GRANTED = BROWSER === 'chromium';

describe(`a MIDI keyboard at the page (${BROWSER}, ${GRANTED ? 'granted before' : 'chosen by its button'})`, () => {
  let s;
  let rate;
  before(async () => {
    s = await Session.open(server.url, { browser: BROWSER, language: 'de-DE',
      beforeLoad: async (page) => {
        if (GRANTED) {
          await page.browser().defaultBrowserContext().overridePermissions(server.url, ['midi']);
        }
        await page.evaluateOnNewDocument(standIn, false);
      } });
  });
  after(async () => s && s.close());

  it(GRANTED ? 'opens MIDI at the start without a click or a button, and says the keyboard is there'
    : 'opens MIDI from its button only, and says the keyboard is there', { timeout: 60000 }, async () => {
    await sleep(500);
    assert.deepEqual(await s.page.evaluate(() => window.__midi.asked), [], 'asked at load');
    if (GRANTED) {
      assert.equal((await midiButton(s)).shown, false, 'a MIDI button though MIDI is granted');
    } else {
      assert.deepEqual(await midiButton(s), { text: 'MIDI-Keyboard verwenden', shown: true });
      await s.page.click('#midi');
      assert.equal((await s.page.evaluate(() => window.__midi.asked)).length, 1);
      await s.waitForLine(/MIDI-Keyboard verbunden: Test keyboard/);
      assert.equal((await s.focus()).id, 'trainer', 'the keys have the focus again');
    }
    rate = await startAndCut(s);
    assert.equal((await s.page.evaluate(() => window.__midi.asked)).length, 1, 'asked once');
    await s.waitForMessage(/chordtrainer: MIDI keyboard connected: Test keyboard/);
  });

  it('sounds 441 Hz for note 69 until its note-off', { timeout: 60000 }, async () => {
    const on = await send(s, 0x90, A4, 100);
    await sleep(800);
    const off = await send(s, 0x80, A4, 0);
    await s.waitFrame(off + Math.round(0.3 * rate));
    const sound = await s.listen();
    const runs = sound.sounding(441, on - 0.2 * rate, sound.end);
    assert.equal(runs.length, 1, JSON.stringify(runs));
    const hz = sound.frequency(441, on + 0.15 * rate, off - 0.1 * rate);
    assert.ok(Math.abs(hz - 441) < 0.001, `${hz} Hz`);
    assert.ok(runs[0][1] < off + 0.1 * rate, 'ends with the note-off');
  });

  it('praises a level-1 melody answered on the MIDI keyboard', { timeout: 60000 }, async () => {
    await s.tap('Digit1', 80);
    const asked = (await s.now()).frame;
    // Three notes, one a second, the last held 1.9 s.
    await s.waitFrame(asked + Math.round(4.3 * rate));
    let sound = await s.listen();
    const heard = sound.notes(asked - 0.1 * rate, sound.end, 0.2);
    assert.ok(heard.length, 'no melody heard');
    const first = heard[0][0];
    const melody = [0, 1, 2].map((k) => {
      const at = first + Math.round((k + 0.25) * rate);
      return loudestTone(sound, at, at + Math.round(0.5 * rate));
    });
    assert.ok(!melody.includes(-1), `a note of the melody was not heard: ${melody}`);
    let last = 0;
    for (const tone of melody) {
      // The low tones an octave below: the page folds them as the desktop does.
      const note = tone < 12 ? A4 + tone - 12 : A4 + tone;
      last = await send(s, 0x90 | (tone % 16), note, 90);
      await sleep(150);
      await send(s, 0x80 | (tone % 16), note, 0);
      await sleep(250);
    }
    await s.waitFrame(last + Math.round(2.5 * rate));
    sound = await s.listen();
    const praise = sound.sounding(DE.bravo, last - 0.3 * rate, last + 2.5 * rate);
    assert.equal(praise.length, 1, `the praise voice speaks once (melody ${melody})`);
    assert.ok(sound.level(DE.error, last - 1.3 * rate, 3.5 * rate) < 0.01, 'no error voice');
  });

  it('lets go of a held key when the keyboard is unplugged, and says so', { timeout: 60000 }, async () => {
    await s.waitSeconds(2.5);  // the reward song is over
    const on = await send(s, 0x90, A4 + 12, 100);
    await sleep(500);
    await s.page.evaluate(() => window.__midi.unplug());
    const gone = (await s.now()).frame;
    await s.waitFrame(gone + Math.round(0.4 * rate));
    const sound = await s.listen();
    assert.ok(sound.level(TONES_HZ[12], on + 0.1 * rate, 0.3 * rate) > 0.05, 'tone 12 sounds');
    assert.ok(sound.level(TONES_HZ[12], gone + 0.15 * rate, 0.2 * rate) < 0.005, 'and ends');
    await s.waitForMessage(/chordtrainer: MIDI keyboard disconnected: Test keyboard/);
  });

  it('says nothing wrong on the console', () => {
    assert.deepEqual(s.console.filter((m) => /^(error|pageerror)/.test(m)), []);
  });
});

describe(`MIDI not granted (${BROWSER})`, () => {
  it('no key asks for it: the keys start and play, and the button stays on offer', { timeout: 60000 }, async () => {
    const s = await Session.open(server.url, { browser: BROWSER, language: 'de-DE',
      beforeLoad: (page) => page.evaluateOnNewDocument(standIn, true) });
    try {
      assert.deepEqual(await midiButton(s), { text: 'MIDI-Keyboard verwenden', shown: true });
      await startAndCut(s);
      assert.equal((await midiButton(s)).shown, false, 'the button goes while the trainer runs');
      await s.down('KeyA');
      await sleep(500);
      await s.up('KeyA');
      await s.waitSeconds(0.3);
      const sound = await s.listen();
      assert.equal(sound.sounding(441, 0, sound.end).length, 1, 'A plays');
      await s.tap('Escape');
      await s.waitForLine(/^Beendet/);
      assert.equal((await midiButton(s)).shown, true, 'offered again once it has ended');
      assert.deepEqual(await s.page.evaluate(() => window.__midi.asked), [], 'a key asked');
      assert.deepEqual(s.console.filter((m) => /MIDI|^(error|pageerror)/.test(m)), []);
    } finally {
      await s.close();
    }
  });

  it('refused at its button, the page says so and plays on its keys', { timeout: 60000 }, async () => {
    const s = await Session.open(server.url, { browser: BROWSER, language: 'de-DE',
      beforeLoad: (page) => page.evaluateOnNewDocument(standIn, true) });
    try {
      await s.page.click('#midi');
      await s.waitForLine(/^MIDI wurde abgelehnt/);
      assert.equal((await midiButton(s)).shown, false, 'asked once, not again');
      await startAndCut(s);
      await s.down('KeyA');
      await sleep(500);
      await s.up('KeyA');
      await s.waitSeconds(0.3);
      const sound = await s.listen();
      assert.equal(sound.sounding(441, 0, sound.end).length, 1, 'A still plays');
      assert.equal((await s.page.evaluate(() => window.__midi.asked)).length, 1);
    } finally {
      await s.close();
    }
  });
});
