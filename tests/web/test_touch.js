// The touch piano as a phone or tablet player meets it, in Chromium with touch
// emulation: fingers put down through the DevTools protocol at each key's and
// button's centre, the sound heard as it reaches the destination (the test
// voices are pure tones) and judged by pitch and timing; its layout on a phone
// upright and sideways and on a tablet; a desktop without touch, which shows
// none of it; axe-core's audit and the accessibility tree with it showing.
//
// Run by scripts/test-web.sh:  node tests/web/test_touch.js SITE
// Chromium only: Firefox's WebDriver BiDi has no touch emulation.
// CT_SHOTS=<folder> also saves a screenshot of each layout there; CT_TREE=1
// prints the accessibility tree of the page with the piano showing.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

import { AGAIN, PHONE, PHONE_SIDEWAYS, STOP, TABLET, digit, openTouch, screenshot, tone }
  from './fingers.js';
import { TONES_HZ, VOICES_HZ } from './listen.js';
import { hearMelody, tonesIn } from './melody.js';
import { serve } from './server.js';
import { sleep } from './session.js';

const SITE = process.argv[2];
assert.ok(SITE, 'usage: node test_touch.js SITE');
const HERE = dirname(fileURLToPath(import.meta.url));
const EN = VOICES_HZ.en;
const DE = VOICES_HZ.de;

let server;
before(async () => {
  server = await serve([SITE, HERE]);
});
after(() => server.close());

// The frame at which the page saw the last `type` pointer event on `code`
// ("tone0", "digit1", "Escape"...).
async function pointerFrame(s, code, type = 'pointerdown') {
  const k = (await s.keys()).filter((e) => e.code === code && e.type === type).pop();
  assert.ok(k && k.frame >= 0, `no ${type} on ${code} seen with sound running`);
  return k.frame;
}

// The keys and buttons of the touch piano as they show: box, name, hooks.
function pianoView(s) {
  return s.page.evaluate(() => {
    const root = document.getElementById('touch');
    const box = (e) => {
      const r = e.getBoundingClientRect();
      const style = getComputedStyle(e);
      return { x: r.x, y: r.y, width: r.width, height: r.height,
        shown: r.width > 0 && r.height > 0 && style.visibility !== 'hidden' };
    };
    const all = (selector) => [...document.querySelectorAll(selector)].map((e) => ({
      ...box(e), name: e.getAttribute('aria-label') || e.textContent,
      white: e.classList.contains('white'), data: { ...e.dataset } }));
    return {
      shown: !!root && !root.hidden && box(root.querySelector('#touch-panel')).shown,
      toggle: root ? { ...box(root.querySelector('#touch-toggle')),
        name: root.querySelector('#touch-toggle').textContent } : null,
      keys: all('[data-tone]'),
      commands: all('[data-digit], [data-key]'),
      viewport: { width: innerWidth, height: innerHeight },
      scrolls: document.documentElement.scrollWidth > innerWidth
        || document.documentElement.scrollHeight > innerHeight,
    };
  });
}

// Whether two boxes overlap.
function overlap(a, b) {
  return a.x < b.x + b.width - 0.5 && b.x < a.x + a.width - 0.5
    && a.y < b.y + b.height - 0.5 && b.y < a.y + a.height - 0.5;
}

function noViolations(violations) {
  assert.deepEqual(violations, [], `axe-core: ${JSON.stringify(violations, null, 1)}`);
}

describe('a player on a phone, by touch alone (Chromium, 390x844)', () => {
  let s;
  let f;
  let rate;
  before(async () => {
    s = await openTouch(server.url, { viewport: PHONE, language: 'en-US' });
    f = s.fingers;
  });
  after(async () => s && s.close());

  it('shows the piano, the commands and a line that names them, with no keyboard needed', { timeout: 60000 }, async () => {
    const view = await pianoView(s);
    assert.ok(view.shown, 'the piano shows on a coarse pointer before any touch');
    assert.equal(view.keys.length, 20);
    assert.deepEqual(view.keys.map((k) => k.data.tone), TONES_HZ.map((_, i) => String(i)));
    assert.deepEqual(view.commands.map((c) => c.data.digit || c.data.key),
      ['1', '2', '3', '4', '5', 'Enter', 'Escape']);
    assert.deepEqual(view.keys.slice(0, 3).map((k) => k.name), ['A', 'B flat', 'B']);
    assert.equal(view.keys[12].name, 'high A');
    const line = await s.line();
    assert.match(line.text, /^The keys on screen are the piano/);
    assert.ok(line.visible);
    assert.ok((await s.button()).visible, 'Start shows above the piano');
    const start = await s.page.$eval('#start', (b) => b.getBoundingClientRect().toJSON());
    for (const k of [...view.keys, ...view.commands]) {
      assert.ok(!overlap(k, start), `${k.name} lies under Start`);
    }
    assert.ok(!view.scrolls, 'nothing scrolls');
    assert.equal(await s.page.$eval('#touch-piano', (e) => getComputedStyle(e).touchAction),
      'none');
  });

  it('starts with a tap on Start; Stop cuts the speaking instructions at once, then tone 0 sounds 441 Hz', { timeout: 60000 }, async () => {
    await f.tap('#start');
    const spoken = await s.waitForTone(EN.instructions, 0, 8000);
    rate = await s.rate();
    await s.waitFrame(spoken + Math.round(0.5 * rate));
    await f.tap(STOP);
    const cut = await pointerFrame(s, 'Escape');
    await s.waitFrame(cut + Math.round(0.5 * rate));
    let sound = await s.listen();
    assert.ok(sound.level(EN.instructions, spoken + 0.1 * rate, 0.3 * rate) > 0.1);
    const voice = sound.sounding(EN.instructions, spoken - 0.1 * rate, sound.end);
    assert.ok(sound.level(EN.instructions, cut + 0.1 * rate, 0.3 * rate) < 0.005,
      `a speaking voice is cut by the first tap, with no confirmation: tap at ${cut}, `
      + `voice ${JSON.stringify(voice)}, ${JSON.stringify((await s.keys()).slice(-4))}, `
      + `Stop reads "${await s.page.$eval(STOP, (b) => b.textContent)}"`);
    assert.ok(await s.page.evaluate(() => document.body.classList.contains('running')));

    await f.down(0, tone(0));
    await sleep(700);
    await f.up();
    const pressed = await pointerFrame(s, 'tone0');
    const released = await pointerFrame(s, 'tone0', 'pointerup');
    await s.waitFrame(released + Math.round(0.3 * rate));
    sound = await s.listen();
    const runs = sound.sounding(441, pressed - 0.2 * rate, sound.end);
    assert.equal(runs.length, 1, JSON.stringify(runs));
    const [on, off] = runs[0];
    assert.ok(on >= pressed - 0.03 * rate && on <= pressed + 0.06 * rate, `starts ${on - pressed}`);
    assert.ok(off >= released - 0.03 * rate && off <= released + 0.06 * rate,
      `ends ${off - released}`);
    const hz = sound.frequency(441, pressed + 0.1 * rate, released - 0.05 * rate);
    assert.ok(Math.abs(hz - 441) < 0.001, `${hz} Hz`);
    assert.deepEqual(tonesIn(sound, pressed + 0.1 * rate, released - 0.05 * rate), [0]);
  });

  it('shows a key down while it sounds', { timeout: 60000 }, async () => {
    const isDown = () => s.page.$eval(tone(5), (k) => k.classList.contains('down'));
    await f.down(0, tone(5));
    await sleep(100);
    assert.ok(await isDown());
    await f.up();
    await sleep(100);
    assert.ok(!(await isDown()));
  });

  it('selects nothing and opens no menu on a long press', { timeout: 60000 }, async () => {
    await s.page.evaluate(() => {
      window.menus = [];
      window.addEventListener('contextmenu', (e) => window.menus.push(e.defaultPrevented));
    });
    await f.down(0, tone(7));
    await sleep(1500);
    await f.up();
    const { menus, selected } = await s.page.evaluate(() => ({ menus: window.menus,
      selected: String(window.getSelection()) }));
    assert.equal(selected, '');
    assert.ok(menus.every((prevented) => prevented), 'a menu was let through');
  });

  it('sounds tones 0 and 12 together under two fingers', { timeout: 60000 }, async () => {
    await f.down(0, tone(0));
    await sleep(50);
    await f.down(1, tone(12));
    await sleep(700);
    await f.up();
    const both = await pointerFrame(s, 'tone12');
    await s.waitFrame(both + Math.round(0.8 * rate));
    const sound = await s.listen();
    assert.deepEqual(tonesIn(sound, both + 0.1 * rate, both + 0.6 * rate), [0, 12]);
  });

  it('plays each key a sliding finger enters: tone 0, then tone 2', { timeout: 60000 }, async () => {
    // Along the foot of the white keys, below the black key between them.
    await f.down(0, tone(0), 0.5, 0.85);
    const from = (await s.now()).frame;
    await sleep(500);
    await f.slide(0, tone(2), { fy: 0.85 });
    const moved = (await s.now()).frame;
    await sleep(500);
    await f.up();
    const lifted = (await s.now()).frame;
    await s.waitFrame(lifted + Math.round(0.3 * rate));
    const sound = await s.listen();
    assert.deepEqual(tonesIn(sound, from + 0.1 * rate, from + 0.4 * rate), [0]);
    assert.deepEqual(tonesIn(sound, moved + 0.1 * rate, lifted - 0.1 * rate), [2]);
    const a = sound.sounding(TONES_HZ[0], from - 0.1 * rate, sound.end);
    const b = sound.sounding(TONES_HZ[2], from - 0.1 * rate, sound.end);
    assert.equal(a.length, 1);
    assert.equal(b.length, 1);
    assert.ok(b[0][0] >= a[0][0] + 0.3 * rate, 'B comes after A');
    assert.ok(Math.abs(b[0][0] - a[0][1]) < 0.08 * rate, 'B takes over where A ends');
    assert.equal(sound.sounding(TONES_HZ[1], from, sound.end).length, 0, 'no B flat on the way');
    assert.ok(Math.abs(TONES_HZ[2] - 495) < 0.5);
  });

  it('plays a key briefly for a click with no touch before it, as a screen reader\'s double tap gives', { timeout: 60000 }, async () => {
    const from = (await s.now()).frame;
    await s.page.$eval(tone(4), (k) => k.click());
    await s.waitFrame(from + Math.round(0.6 * rate));
    const sound = await s.listen();
    const runs = sound.sounding(TONES_HZ[4], from, sound.end);
    assert.equal(runs.length, 1, JSON.stringify(runs));
    const length = (runs[0][1] - runs[0][0]) / rate;
    assert.ok(length > 0.08 && length < 0.3, `held ${length} s`);
    assert.deepEqual(tonesIn(sound, runs[0][0] + 0.02 * rate, runs[0][1] - 0.02 * rate), [4]);
  });

  it('plays a melody for level 1; answered on the keys, it brings the praise voice', { timeout: 90000 }, async () => {
    await f.tap(digit(1), 100);
    const asked = await pointerFrame(s, 'digit1');
    const melody = await hearMelody(s, asked, 3);
    for (const t of melody) {
      await f.tap(tone(t), 150);
      await sleep(250);
    }
    const last = await pointerFrame(s, `tone${melody[melody.length - 1]}`);
    await s.waitFrame(last + Math.round(1.2 * rate));
    const sound = await s.listen();
    assert.equal(sound.sounding(EN.bravo, last - 0.3 * rate, last + 1.2 * rate).length, 1,
      'the praise voice speaks');
    assert.ok(sound.level(EN.error, asked, last + rate - asked) < 0.01, 'no error voice');
  });

  it('passes axe-core with the piano showing while the trainer runs', { timeout: 60000 }, async () => {
    noViolations(await s.axe());
  });

  it('ends the trainer with Stop only after a confirming tap', { timeout: 60000 }, async () => {
    await s.waitSeconds(1.5);  // the praise and the reward song are over
    await f.tap(STOP);
    await sleep(600);
    assert.ok(await s.page.evaluate(() => document.body.classList.contains('running')),
      'one tap does not end it');
    assert.equal(await s.page.$eval(STOP, (b) => b.textContent), 'Tap again to end');
    assert.equal((await s.line()).text, 'Tap again to end');
    // Another command in between takes the confirmation back.
    await f.tap(AGAIN, 60);
    await sleep(200);
    assert.equal(await s.page.$eval(STOP, (b) => b.textContent), 'Stop');
    await f.tap(STOP);
    await sleep(200);
    await f.tap(STOP);
    const end = await pointerFrame(s, 'Escape');
    await s.waitForLine(/^Ended\./);
    assert.ok((await s.line()).visible);
    const sound = await s.listen();
    assert.ok(sound.rms(end + 0.06 * rate, sound.end) < 1e-4, 'all sound stops');
    assert.equal(await s.page.$eval(STOP, (b) => b.textContent), 'Stop');
  });

  it('passes axe-core with the piano showing before the start', { timeout: 60000 }, async () => {
    noViolations(await s.axe());
  });

  it('hands a screen reader one group named Piano of twenty keys named by their notes', { timeout: 60000 }, async () => {
    // The whole tree: puppeteer's "interesting" view leaves groups out.
    const tree = await s.page.accessibility.snapshot({ interestingOnly: false });
    const find = (node, test) => (test(node) ? node
      : (node.children || []).map((c) => find(c, test)).find(Boolean));
    const buttons = (node) => (node.children || []).flatMap((c) => (c.role === 'button' ? [c]
      : buttons(c)));
    const piano = find(tree, (n) => n.role === 'group' && n.name === 'Piano');
    assert.ok(piano, 'a group named Piano');
    assert.deepEqual(buttons(piano).map((c) => c.name), ['A', 'B flat', 'B', 'C', 'C sharp', 'D',
      'E flat', 'E', 'F', 'F sharp', 'G', 'G sharp', 'high A', 'high B flat', 'high B', 'high C',
      'high C sharp', 'high D', 'high E flat', 'high E']);
    const commands = find(tree, (n) => n.role === 'group' && n.name === 'Commands');
    assert.deepEqual(buttons(commands).map((c) => c.name), ['Level 1', 'Level 2', 'Level 3',
      'Level 4', 'Level 5', 'New or again', 'Stop']);
    const toggle = find(tree, (n) => n.role === 'button' && n.name === 'Hide piano');
    assert.ok(toggle && toggle.expanded === true, 'the toggle says the piano shows');
    if (process.env.CT_TREE) {
      console.log(JSON.stringify(find(tree, (n) => n.role === 'main'), null, 1));
    }
  });

  it('says nothing on the console in a normal run', () => {
    assert.deepEqual(s.console.filter((m) => /^(error|pageerror)/.test(m)), []);
  });
});

describe('the piano\'s shape on each screen', () => {
  const cases = [
    { what: 'a phone upright: two rows, tones 0-9 over 10-19', viewport: PHONE, rows: 2,
      shot: 'phone-upright' },
    { what: 'a phone sideways: one row', viewport: PHONE_SIDEWAYS, rows: 1,
      shot: 'phone-sideways' },
    { what: 'a tablet upright: one row', viewport: TABLET, rows: 1, shot: 'tablet' },
  ];
  for (const c of cases) {
    it(`${c.what}, every key a finger wide, nothing scrolled or covered`, { timeout: 60000 }, async () => {
      const s = await openTouch(server.url, { viewport: c.viewport, language: 'de-DE' });
      try {
        const view = await pianoView(s);
        assert.ok(view.shown);
        assert.ok(!view.scrolls, 'nothing scrolls');
        const whites = view.keys.filter((k) => k.white);
        const blacks = view.keys.filter((k) => !k.white);
        assert.equal(whites.length, 12);
        const tops = [...new Set(whites.map((k) => Math.round(k.y)))];
        assert.equal(tops.length, c.rows, `rows at ${tops}`);
        if (c.rows === 2) {
          const row = (k) => (Math.round(k.y) === Math.min(...tops) ? 0 : 1);
          assert.deepEqual(view.keys.map(row), TONES_HZ.map((_, i) => (i < 10 ? 0 : 1)));
        }
        // Large enough for a finger (44 CSS pixels wide; a black key's
        // width at least 7 mm on a phone).
        const size = (k) => `${k.name} ${k.width}x${k.height}`;
        for (const k of whites) assert.ok(k.width >= 44 && k.height >= 80, size(k));
        for (const k of blacks) assert.ok(k.width >= 36 && k.height >= 50, size(k));
        for (const k of view.commands) assert.ok(k.height >= 44, `${k.name} ${k.height}`);
        // Each white key keeps a part free of black keys, where a finger on its centre lands.
        for (const k of whites) {
          const hit = await s.page.evaluate(({ x, y }) => document.elementFromPoint(x, y)
            .closest('[data-tone]')?.dataset.tone, { x: k.x + k.width / 2, y: k.y + k.height / 2 });
          assert.equal(hit, k.data.tone);
        }
        for (const k of [...view.keys, ...view.commands]) {
          assert.ok(k.x >= 0 && k.x + k.width <= view.viewport.width + 0.5
            && k.y >= 0 && k.y + k.height <= view.viewport.height + 0.5, `${k.name} off screen`);
          assert.ok(!overlap(k, view.toggle), `${k.name} under the toggle`);
        }
        assert.deepEqual(view.keys.slice(0, 3).map((k) => k.name), ['A', 'B', 'H']);
        assert.equal(view.toggle.name, 'Klavier ausblenden');
        if (process.env.CT_SHOTS) {
          await screenshot(s, join(process.env.CT_SHOTS, `${c.shot}.png`));
        }
      } finally {
        await s.close();
      }
    });
  }

  it('a phone sideways: a first tap on a key starts the trainer and sounds nothing; the toggle hides and shows the piano', { timeout: 60000 }, async () => {
    const s = await openTouch(server.url, { viewport: PHONE_SIDEWAYS, language: 'de-DE' });
    try {
      await s.fingers.tap(tone(7), 100);
      const spoken = await s.waitForTone(DE.instructions, 0, 8000);
      const rate = await s.rate();
      await s.waitFrame(spoken + Math.round(0.6 * rate));
      const sound = await s.listen();
      assert.deepEqual(tonesIn(sound, spoken, sound.end), [], 'the starting tap sounded nothing');
      if (process.env.CT_SHOTS) {
        await screenshot(s, join(process.env.CT_SHOTS, 'phone-sideways-running.png'));
      }
      await s.fingers.tap('#touch-toggle');
      await sleep(100);
      let view = await pianoView(s);
      assert.ok(!view.shown, 'hidden');
      assert.equal(view.toggle.name, 'Klavier zeigen');
      assert.ok(view.toggle.shown, 'the toggle stays');
      noViolations(await s.axe());
      await s.fingers.tap('#touch-toggle');
      await sleep(100);
      view = await pianoView(s);
      assert.ok(view.shown, 'shown again');
    } finally {
      await s.close();
    }
  });
});

describe('a desktop played from the keyboard', () => {
  it('shows no piano and no toggle: the page stays black while it runs', { timeout: 60000 }, async () => {
    const s = await openTouch(server.url, { viewport: { width: 1280, height: 800 }, touch: false });
    try {
      let view = await pianoView(s);
      assert.ok(!view.shown);
      assert.ok(!view.toggle.shown);
      assert.ok(view.keys.every((k) => !k.shown));
      await s.tap('Space');
      await s.waitForTone(EN.instructions, 0, 8000);
      view = await pianoView(s);
      assert.ok(!view.shown && !view.toggle.shown, 'no piano once it runs');
      assert.equal((await s.line()).text, 'Started.');
    } finally {
      await s.close();
    }
  });
});
