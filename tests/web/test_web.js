// The web edition as a player meets it, in a real browser: the built site
// with the test voices (pure tones, tests/fixtures/voices), keys typed as
// trusted events, the sound heard as it reaches the destination and judged
// by pitch and timing.
//
// Run by scripts/test-web.sh, which builds and assembles the site:
//   node tests/web/test_web.js SITE [chromium|firefox]
// Firefox is driven over WebDriver BiDi, which types by a US layout and
// cannot mark auto-repeats: there the keys go by a US layout (position and
// legend then agree) and the auto-repeat case is left out.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { existsSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { TONES_HZ, VOICES_HZ, toneHz } from './listen.js';
import { hearMelody, tonesIn } from './melody.js';
import { serve } from './server.js';
import { Session, sleep } from './session.js';

const SITE = process.argv[2];
assert.ok(SITE, 'usage: node test_web.js SITE [chromium|firefox]');
const BROWSER = process.argv[3] || 'chromium';
const CHROMIUM = BROWSER === 'chromium';
const HERE = dirname(fileURLToPath(import.meta.url));
const DE = VOICES_HZ.de;
const EN = VOICES_HZ.en;

// What a German layout types on the keys whose legends differ from a US one.
const GERMAN = { KeyY: 'z', KeyZ: 'y', Semicolon: 'ö', Quote: 'ä', BracketRight: '+',
  Backslash: '#' };
// The piano keys in tone order, by position.
const PIANO = ['KeyA', 'KeyW', 'KeyS', 'KeyE', 'KeyD', 'KeyF', 'KeyT', 'KeyG', 'KeyY', 'KeyH',
  'KeyU', 'KeyJ', 'KeyK', 'KeyO', 'KeyL', 'KeyP', 'Semicolon', 'Quote', 'BracketRight',
  'Backslash'];
// The reward song of level 1 (digit 2), as tone indexes per chord.
const REWARD_LEVEL_1 = [[0, 4, 7, 12, 16], [2, 5, 9, 12, 14], [7, 11, 14], [0, 4, 7, 12]];

let server;
before(async () => {
  server = await serve([SITE, HERE]);
});
after(() => server.close());

// The frame at which the page received the last `type` event of `code`.
async function keyFrame(s, code, type = 'keydown') {
  const keys = await s.keys();
  const k = keys.filter((e) => e.code === code && e.type === type).pop();
  assert.ok(k && k.frame >= 0, `no ${type} of ${code} seen with sound running`);
  return k.frame;
}

describe(`a player at the page (${BROWSER}, ${CHROMIUM ? 'German' : 'US'} layout)`, () => {
  let s;
  let rate;
  before(async () => {
    s = await Session.open(server.url, { browser: BROWSER, layout: CHROMIUM ? GERMAN : {},
      language: 'de-DE' });
  });
  after(async () => s && s.close());

  it('shows one line that a key starts the trainer, in the browser language', { timeout: 60000 }, async () => {
    const line = await s.line();
    assert.equal(line.text, 'Leertaste, Eingabetaste oder die Schaltfläche Start startet den Akkordtrainer.');
    assert.equal(line.role, 'status');
    assert.ok(line.visible);
  });

  it('starts the instructions with the first key, which does nothing else; Esc cuts them', { timeout: 60000 }, async () => {
    await s.tap('KeyA');  // a piano key: it must only start the program
    const spoken = await s.waitForTone(DE.instructions, 0, 5000);
    rate = await s.rate();
    assert.ok(!(await s.line()).visible, 'the line goes while the program runs');
    assert.ok(s.requests.some((u) => u.endsWith('/snd/Anleitung.ogg')), 'German voices');
    await s.waitFrame(spoken + rate);
    await s.tap('Escape');
    const cut = await keyFrame(s, 'Escape');
    await s.waitFrame(cut + Math.round(0.6 * rate));
    const sound = await s.listen();
    assert.ok(sound.level(DE.instructions, spoken + 0.2 * rate, 0.5 * rate) > 0.1);
    assert.ok(sound.level(DE.instructions, cut + 0.1 * rate, 0.4 * rate) < 0.005,
      'the instructions stop at Esc');
    assert.deepEqual(tonesIn(sound, spoken, sound.end), [], 'the first key sounded nothing');
  });

  it('sounds A at exactly 441 Hz while held, from the next tick on', { timeout: 60000 }, async () => {
    await s.down('KeyA');
    await sleep(1000);
    await s.up('KeyA');
    const pressed = await keyFrame(s, 'KeyA');
    const released = await keyFrame(s, 'KeyA', 'keyup');
    await s.waitFrame(released + Math.round(0.3 * rate));
    const sound = await s.listen();
    const runs = sound.sounding(441, pressed - 0.2 * rate, sound.end);
    assert.equal(runs.length, 1, JSON.stringify(runs));
    const [on, off] = runs[0];
    // The key reaches the worklet within a block or two; the tick is 16 ms.
    assert.ok(on >= pressed - 0.03 * rate && on <= pressed + 0.06 * rate, `starts ${on - pressed}`);
    assert.ok(off >= released - 0.03 * rate && off <= released + 0.06 * rate, `ends ${off - released}`);
    const hz = sound.frequency(441, pressed + 0.1 * rate, released - 0.05 * rate);
    assert.ok(Math.abs(hz - 441) < 0.001, `${hz} Hz`);
    assert.deepEqual(tonesIn(sound, pressed + 0.1 * rate, released - 0.05 * rate), [0]);
  });

  it('sounds A with K as a chord', { timeout: 60000 }, async () => {
    await s.down('KeyA');
    await sleep(50);
    await s.down('KeyK');
    await sleep(700);
    await s.up('KeyA');
    await s.up('KeyK');
    const both = await keyFrame(s, 'KeyK');
    await s.waitFrame(both + Math.round(0.8 * rate));
    const sound = await s.listen();
    assert.deepEqual(tonesIn(sound, both + 0.1 * rate, both + 0.6 * rate), [0, 12]);
  });

  it('lets go of a held key when the page loses the focus', { timeout: 60000 }, async () => {
    await s.down('KeyA');
    await sleep(400);
    const pressed = await keyFrame(s, 'KeyA');
    await s.page.evaluate(() => window.dispatchEvent(new Event('blur')));
    const lost = (await s.now()).frame;
    await sleep(400);
    await s.up('KeyA');
    await s.waitFrame(lost + Math.round(0.5 * rate));
    const sound = await s.listen();
    assert.deepEqual(tonesIn(sound, pressed + 0.1 * rate, lost - 0.05 * rate), [0]);
    assert.deepEqual(tonesIn(sound, lost + 0.1 * rate, lost + 0.35 * rate), [],
      'the tone stops though the key is still down');
  });

  it('goes by position: the key right of T (z here) is 700.04 Hz; y, left of X, is no piano key', { timeout: 60000 }, async () => {
    for (const [code, tone] of [['KeyY', 8], ['Semicolon', 16], ['KeyZ', -1]]) {
      await s.down(code);
      await sleep(500);
      await s.up(code);
      const pressed = await keyFrame(s, code);
      await s.waitFrame(pressed + Math.round(0.6 * rate));
      const sound = await s.listen();
      const heard = tonesIn(sound, pressed + 0.1 * rate, pressed + 0.45 * rate);
      assert.deepEqual(heard, tone < 0 ? [] : [tone], `${code} (${s.keyOf(code)})`);
      if (tone >= 0) {
        const hz = sound.frequency(toneHz(tone), pressed + 0.1 * rate, pressed + 0.45 * rate);
        assert.ok(Math.abs(hz - toneHz(tone)) < 0.001, `${code}: ${hz} Hz`);
      }
    }
    assert.ok(Math.abs(toneHz(8) - 700.04) < 1e-9);
  });

  it('holds one unbroken tone through auto-repeats', {
    timeout: 60000, skip: !CHROMIUM && 'WebDriver BiDi cannot send auto-repeats',
  }, async () => {
    await s.down('KeyD');
    await sleep(100);
    for (let i = 0; i < 15; ++i) {
      await s.down('KeyD', { autoRepeat: true });
      await sleep(40);
    }
    await s.up('KeyD');
    const keys = (await s.keys()).filter((k) => k.code === 'KeyD' && k.type === 'keydown');
    assert.ok(keys.filter((k) => k.repeat).length >= 15, 'the page saw the repeats');
    const pressed = keys[keys.length - 16].frame;
    const released = await keyFrame(s, 'KeyD', 'keyup');
    await s.waitFrame(released + Math.round(0.2 * rate));
    const sound = await s.listen();
    const hz = toneHz(4);
    assert.equal(sound.sounding(hz, pressed - 0.1 * rate, sound.end).length, 1);
    // Level and phase stay put: a tone started afresh would dip or jump.
    const track = sound.track(hz, pressed + 0.05 * rate, released - 0.03 * rate);
    const levels = track.map((p) => p[0]).sort((a, b) => a - b);
    const median = levels[levels.length >> 1];
    assert.ok(levels[0] > 0.9 * median, `level dips to ${levels[0]} of ${median}`);
    const phase0 = track[0][1];
    for (const [, phase] of track) {
      const d = Math.atan2(Math.sin(phase - phase0), Math.cos(phase - phase0));
      assert.ok(Math.abs(d) < 0.05, `phase jumps by ${d}`);
    }
  });

  let firstRun = null;
  it('plays a melody for a digit; a wrong note brings the error voice, the right ones praise and the reward song', { timeout: 60000 }, async () => {
    await s.down('Digit2');
    await sleep(80);
    await s.up('Digit2');
    const asked = await keyFrame(s, 'Digit2');
    const melody = await hearMelody(s, asked, 4);
    assert.ok([0, 4, 7, 12].includes(melody[0]), `the first note comes from the first chord: ${melody}`);

    const wrong = [1, 3, 6].find((t) => t !== melody[0]);
    await s.tap(PIANO[wrong], 150);
    const w = await keyFrame(s, PIANO[wrong]);
    await s.waitFrame(w + Math.round(1.0 * rate));
    let sound = await s.listen();
    assert.ok(sound.sounding(DE.error, w, w + rate).length === 1, 'the error voice speaks');
    assert.ok(sound.level(DE.bravo, w, rate) < 0.01);

    for (const tone of melody) {
      await s.tap(PIANO[tone], 150);
      await sleep(250);
    }
    const last = await keyFrame(s, PIANO[melody[melody.length - 1]]);
    await s.waitFrame(last + Math.round(2.8 * rate));
    sound = await s.listen();
    const praise = sound.sounding(DE.bravo, last - 0.3 * rate, last + 2.8 * rate);
    assert.equal(praise.length, 1, 'the praise voice speaks once');
    assert.ok(sound.level(DE.error, last - 1.3 * rate, 4.1 * rate) < 0.01, 'no error voice');
    // The reward song starts when the praise has ended: 250 ms a chord. Its
    // first chord holds tone 16, which no melody of level 1 ends on (the last
    // answered note sounds on through the praise).
    const first = sound.onset(TONES_HZ[16], praise[0][1] - 0.1 * rate, praise[0][1] + 0.3 * rate);
    assert.ok(first > 0, 'no reward song heard');
    assert.ok(Math.abs(first - praise[0][1]) < 0.1 * rate, 'the song follows the praise');
    REWARD_LEVEL_1.forEach((chord, k) => {
      const t = first + Math.round(0.25 * k * rate);
      assert.deepEqual(tonesIn(sound, t + 0.07 * rate, t + 0.18 * rate), chord, `chord ${k}`);
    });
    firstRun = melody;
  });

  it('ends with Esc while a melody plays: silence, the line again; a key starts afresh with a new melody', { timeout: 60000 }, async () => {
    await s.waitSeconds(1.3);  // the reward song is over
    await s.down('Digit5');
    await sleep(80);
    await s.up('Digit5');
    const first = await hearMelody(s, await keyFrame(s, 'Digit5'), 8);
    await s.down('Digit5');
    await sleep(80);
    await s.up('Digit5');
    const again = await keyFrame(s, 'Digit5');
    await s.waitFrame(again + Math.round(0.5 * rate));
    await s.tap('Escape');
    const esc = await keyFrame(s, 'Escape');
    let sound = await s.listen();
    await sleep(300);
    const line = await s.line();
    assert.ok(line.visible, 'the line comes back');
    assert.equal(line.text, 'Beendet. Eine Taste startet erneut.');
    sound = await s.listen();
    assert.ok(sound.rms(esc + 0.06 * rate, sound.end) < 1e-4, 'all sound stops');

    await s.tap('KeyJ');  // starts the program, and only that
    const spoken = await s.waitForTone(DE.instructions, sound.end, 5000);
    assert.ok(!(await s.line()).visible);
    await s.waitFrame(spoken + Math.round(0.5 * rate));
    await s.tap('Escape');
    const cut = await keyFrame(s, 'Escape');
    sound = await s.listen();
    assert.deepEqual(tonesIn(sound, spoken, cut), [], 'the starting key sounded nothing');
    await s.waitSeconds(0.2);
    await s.down('Digit5');
    await sleep(80);
    await s.up('Digit5');
    const second = await hearMelody(s, await keyFrame(s, 'Digit5'), 8);
    assert.notDeepEqual(second, first, 'each run plays its own melodies');
    assert.ok(firstRun !== null);
  });

  it('keeps the program\'s keys, and only those, from the browser', { timeout: 60000 }, async () => {
    await s.tap('Quote');  // Firefox's quick find, were it not held back
    await s.tap('Slash');
    const ours = new Set([...PIANO, 'Escape', 'Enter', 'Digit2', 'Digit5']);
    const keys = (await s.keys()).filter((k) => k.type === 'keydown');
    for (const k of keys) {
      assert.equal(k.prevented, ours.has(k.code), `${k.code}`);
    }
    assert.ok(keys.some((k) => k.code === 'KeyZ') && keys.some((k) => k.code === 'Quote'));
  });

  it('says nothing on the console in a normal run', () => {
    assert.deepEqual(s.console.filter((m) => /^(error|pageerror)/.test(m)), []);
  });
});

describe('voices', () => {
  it('?voices=en loads the English set; a voice that fails is named on the console and the program runs on', { timeout: 150000 }, async () => {
    // One voice that is no Ogg Vorbis, one that is not there.
    const broken = await serve([SITE, HERE], {
      '/snd/en/Fehler.ogg': [200, 'not a voice'],
      '/snd/en/Bravo.ogg': [404, ''],
    });
    const s = await Session.open(broken.url + '?voices=en', { browser: BROWSER, language: 'de-DE' });
    try {
      // The page's own line is English already: the page empties it and
      // writes it again 100 ms later, so that a screen reader announces it.
      await s.waitForLine(/^Press Space or Enter, or the Start button, to start the chord trainer\.$/);
      await s.tap('Space');
      const spoken = await s.waitForTone(EN.instructions, 0, 5000);
      const rate = await s.rate();
      assert.ok(!s.requests.some((u) => /\/snd\/[A-Z]\w*\.ogg$/.test(u)), 'no German voice fetched');
      await s.waitForMessage(/Fehler\.ogg/);
      await s.waitForMessage(/Bravo\.ogg/);
      await s.waitFrame(spoken + Math.round(0.3 * rate));
      await s.tap('Escape');
      await s.down('KeyA');
      await sleep(400);
      await s.up('KeyA');
      const pressed = await keyFrame(s, 'KeyA');
      await s.waitFrame(pressed + Math.round(0.5 * rate));
      const sound = await s.listen();
      assert.deepEqual(sound.heard(pressed + 0.1 * rate, pressed + 0.35 * rate, TONES_HZ), [0]);
    } finally {
      await s.close();
      broken.close();
    }
  });
});

describe('the language of the voices and the page', () => {
  // Each stand-in speaks at a pitch of its own: which one sounds tells which
  // folder the page fetched.
  const cases = [
    { what: 'navigator.languages of fr-CA plays the French voices and shows the French line',
      address: '', language: 'fr-CA', voices: VOICES_HZ.fr, folder: '/snd/fr/',
      line: 'Appuyez sur Espace ou Entrée, ou sur le bouton Commencer, pour lancer l’entraîneur d’accords.' },
    { what: '?voices=es plays the Spanish voices whatever the browser\'s language',
      address: '?voices=es', language: 'fr-CA', voices: VOICES_HZ.es, folder: '/snd/es/',
      line: 'Pulsa Espacio o Intro, o el botón Empezar, para iniciar el entrenador de acordes.' },
    { what: 'navigator.languages of ru plays the Russian voices and shows the Russian line',
      address: '', language: 'ru', voices: VOICES_HZ.ru, folder: '/snd/ru/',
      line: 'Нажмите пробел, Enter или кнопку «Начать», чтобы запустить тренажёр аккордов.' },
    { what: 'navigator.languages of pt-BR takes the region\'s folder over the language\'s',
      address: '', language: 'pt-BR', voices: VOICES_HZ['pt-BR'], folder: '/snd/pt-BR/',
      line: 'Aperte Espaço ou Enter, ou o botão Começar, para iniciar o treinador de acordes.' },
  ];
  for (const c of cases) {
    it(c.what, { timeout: 60000 }, async () => {
      const s = await Session.open(server.url + c.address, { browser: BROWSER, language: c.language });
      try {
        assert.equal((await s.line()).text, c.line);
        await s.tap('KeyJ');  // a piano key: it only starts the program
        const spoken = await s.waitForTone(c.voices.instructions, 0, 5000);
        const rate = await s.rate();
        await s.waitFrame(spoken + Math.round(0.5 * rate));
        const sound = await s.listen();
        for (const [other, hz] of Object.entries(VOICES_HZ)) {
          if (hz !== c.voices) {
            assert.ok(sound.level(hz.instructions, spoken, 0.4 * rate) < 0.005,
              `the ${other} instructions sound too`);
          }
        }
        const voices = s.requests.filter((u) => /\.ogg$/.test(u));
        assert.ok(voices.length > 0 && voices.every((u) => u.includes(c.folder)),
          `voices fetched: ${voices}`);
      } finally {
        await s.close();
      }
    });
  }
});

describe('the site\'s table of languages', () => {
  it('holds every language folder of the sources with every page text, and picks a region\'s folder where one exists', { timeout: 60000 }, async () => {
    const snd = join(HERE, '..', '..', 'snd');
    const folders = ['de', ...readdirSync(snd).filter((d) => existsSync(join(snd, d, 'language.conf')))];
    const s = await Session.open(server.url, { browser: BROWSER, language: 'en-US' });
    try {
      const { tags, missing, chosen } = await s.page.evaluate(async () => {
        const m = await import('./texts.js');
        const model = Object.keys(m.TEXTS.en);
        return {
          tags: Object.keys(m.TEXTS),
          missing: Object.entries(m.TEXTS).flatMap(([tag, texts]) =>
            model.filter((key) => typeof texts[key] !== 'string' || !texts[key]).map((key) => `${tag}: ${key}`)),
          chosen: ['pt-BR', 'pt-br', 'pt-PT', 'pt', 'es-MX', 'es-419', 'zh-Hant-TW', 'ja-JP', 'de-AT']
            .map((tag) => m.chooseLanguage(null, [tag])),
        };
      });
      assert.deepEqual(tags.sort(), folders.sort());
      assert.deepEqual(missing, []);
      assert.deepEqual(chosen, ['pt-BR', 'pt-BR', 'pt', 'pt', 'es', 'es', 'en', 'en', 'de']);
    } finally {
      await s.close();
    }
  });
});

describe('a browser without AudioWorklet', () => {
  it('says so in a plain sentence', { timeout: 150000 }, async () => {
    const s = await Session.open(server.url, {
      browser: BROWSER,
      language: 'en-US',
      beforeLoad: (page) => page.evaluateOnNewDocument(() => { delete window.AudioWorkletNode; }),
    });
    try {
      const line = await s.line();
      assert.match(line.text, /cannot run the chord trainer: it lacks AudioWorklet or WebAssembly/);
      assert.ok(line.visible);
    } finally {
      await s.close();
    }
  });
});
