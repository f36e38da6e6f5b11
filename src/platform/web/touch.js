// The touch piano: twenty keys laid out as a piano, the five levels, "new or
// again" and "stop", for phones and tablets, which have no keyboard.
//
// A finger on a key is a press of that key's code and the finger lifted (or
// slid off, or taken by the browser) its release, handed to the page's own
// press function as a keyboard key is: the program cannot tell them apart,
// and every one of its rules holds for them. A level button holds its digit
// down while touched, since the program reads digits by their held state.
// Stop is Esc: it cuts a speaking voice at once, and otherwise asks for a
// second tap before it ends the trainer, so that a stray touch cannot.
//
// The piano shows where the main pointer is coarse, or from the first touch
// on; a small button shows or hides it. Screen readers reach every key and
// button by its name; their double tap arrives as a click, which presses and
// lets go.
import { text } from './texts.js';
import { announce } from './status.js';

// From A: which tones of the octave are white keys.
const WHITE = [true, false, true, true, false, true, false, true, true, false, true, false];
// How long a click (a screen reader's double tap, Space on a button) holds its
// key: more than a pass of the program's frame loop, which reads digits held.
const CLICK_HOLD_MS = 150;
// How long Stop waits for its confirming tap.
const CONFIRM_MS = 4000;

// Where each key lies, in widths of a white key: x on one row of the whole
// piano; x2 and row when it is split into tones 0-9 over tones 10-19.
function layout(tones) {
  const keys = [];
  const place = (first, last) => {
    let whites = 0;
    const row = [];
    for (let tone = first; tone <= last; ++tone) {
      if (WHITE[tone % 12]) {
        row.push(whites++);
      } else {
        row.push(whites - 0.32);
      }
    }
    return row;
  };
  const one = place(0, tones - 1);
  const half = tones / 2;
  const two = [...place(0, half - 1), ...place(half, tones - 1)];
  for (let tone = 0; tone < tones; ++tone) {
    keys.push({ tone, white: WHITE[tone % 12], x: one[tone], x2: two[tone],
      row: tone < half ? 0 : 1 });
  }
  return keys;
}

// A key's name: the note, and "high" for the second of two of a name.
function noteName(tone) {
  const note = text(`note${tone % 12}`);
  return tone >= 12 ? text('noteHigh', { note }) : note;
}

function element(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) {
    if (name === 'data') {
      Object.assign(e.dataset, value);
    } else if (name === 'style') {
      for (const [property, v] of Object.entries(value)) e.style.setProperty(property, v);
    } else {
      e.setAttribute(name, value);
    }
  }
  e.append(...children);
  return e;
}

// piano: the key codes of the twenty tones, in order; digits: those of the
// levels. press(code, down): the page's way in for a key. page(): the page's
// state ('idle', 'failed', 'starting', 'running', ...) and whether a voice
// is speaking, as { state, speaking }.
export function initTouch({ piano, digits, press, page }) {
  const root = element('div', { id: 'touch', hidden: '' });
  const toggle = element('button', { id: 'touch-toggle', type: 'button',
    'aria-controls': 'touch-panel' });
  const panel = element('div', { id: 'touch-panel' });
  const commands = element('div', { id: 'touch-commands', role: 'group',
    'aria-label': text('touchCommands') });
  const keys = element('div', { id: 'touch-piano', role: 'group',
    'aria-label': text('touchPiano') });
  for (const k of layout(piano.length)) {
    const name = noteName(k.tone);
    keys.append(element('button', {
      type: 'button', class: k.white ? 'white' : 'black', 'aria-label': name,
      data: { tone: String(k.tone) },
      style: { '--x': String(k.x), '--x2': String(k.x2), '--row': String(k.row) },
    }, element('span', { 'aria-hidden': 'true' }, k.white ? name : '')));
  }
  digits.forEach((code, i) => {
    commands.append(element('button', { type: 'button', data: { digit: String(i + 1) } },
      text('touchLevel', { level: i + 1 })));
  });
  const again = element('button', { type: 'button', data: { key: 'Enter' } }, text('touchAgain'));
  const stop = element('button', { type: 'button', data: { key: 'Escape' } }, text('touchStop'));
  commands.append(again, stop);
  panel.append(commands, keys);
  root.append(toggle, panel);
  // Inside the page's main landmark, as all of its content is.
  document.querySelector('main').append(root);

  // -------------------------------------------------------------------------
  // Showing and hiding

  let shown = false;
  let hidden = false;  // hidden by the player, who keeps the choice
  const setPanel = (on) => {
    panel.hidden = !on;
    document.body.classList.toggle('touch', on);
    document.body.classList.toggle('touch-off', !on);
    toggle.textContent = text(on ? 'touchHide' : 'touchShow');
    toggle.setAttribute('aria-expanded', String(on));
  };
  const show = () => {
    if (shown) return;
    shown = true;
    root.hidden = false;
    setPanel(!hidden);
    // The page's line names computer keys; here it names the keys on screen.
    const { state } = page();
    if (state === 'idle') announce('touchStart');
  };
  toggle.addEventListener('click', () => {
    hidden = !panel.hidden;
    setPanel(!hidden);
  });
  if (window.matchMedia && window.matchMedia('(pointer: coarse)').matches) {
    show();
  }
  window.addEventListener('pointerdown', (event) => {
    if (event.pointerType === 'touch') show();
  }, true);
  window.addEventListener('touchstart', show, { capture: true, passive: true });

  // -------------------------------------------------------------------------
  // The piano: each pointer on the key under it

  const fingers = new Map();   // pointerId -> the key it is on, or null
  const down = new Map();      // tone -> fingers on it
  const codeOf = (key) => piano[Number(key.dataset.tone)];
  const keyAt = (x, y) => {
    const hit = document.elementFromPoint(x, y);
    const key = hit && hit.closest('[data-tone]');
    return key && keys.contains(key) ? key : null;
  };
  const hold = (key, by) => {
    const tone = Number(key.dataset.tone);
    const n = (down.get(tone) || 0) + by;
    if (n > 0) {
      down.set(tone, n);
    } else {
      down.delete(tone);
    }
    if (by > 0 && n === 1) {
      key.classList.add('down');
      press(codeOf(key), true);
    } else if (by < 0 && n === 0) {
      key.classList.remove('down');
      press(codeOf(key), false);
    }
  };
  const move = (id, key) => {
    const was = fingers.get(id);
    if (was === key) return;
    fingers.set(id, key);
    // The new key first: a slide never leaves a gap in which nothing is held.
    if (key) hold(key, +1);
    if (was) hold(was, -1);
  };
  const lift = (id) => {
    if (!fingers.has(id)) return;
    move(id, null);
    fingers.delete(id);
  };
  // Before the start a tap starts the trainer, on its click: a touch gives
  // the page the right to sound only when the finger is lifted.
  const idle = () => ['idle', 'failed'].includes(page().state);
  keys.addEventListener('pointerdown', (event) => {
    const key = event.target.closest('[data-tone]');
    if (!key || idle()) return;
    // A touch is captured by the element it began on; let go of it so that a
    // sliding finger reaches the keys it enters.
    if (key.hasPointerCapture && key.hasPointerCapture(event.pointerId)) {
      key.releasePointerCapture(event.pointerId);
    }
    event.preventDefault();
    move(event.pointerId, key);
  });
  window.addEventListener('pointermove', (event) => {
    if (fingers.has(event.pointerId)) move(event.pointerId, keyAt(event.clientX, event.clientY));
  });
  for (const type of ['pointerup', 'pointercancel']) {
    window.addEventListener(type, (event) => lift(event.pointerId));
  }
  // The page lets go of every key when it loses the focus; so do the keys here.
  const clear = () => {
    fingers.clear();
    down.clear();
    for (const key of keys.querySelectorAll('.down')) key.classList.remove('down');
  };
  window.addEventListener('blur', clear);
  document.addEventListener('visibilitychange', clear);

  // -------------------------------------------------------------------------
  // Clicks without a pointer before them: a screen reader's double tap, or
  // Space on a focused button. They press and let go.

  // When a pointer last touched each button: the click that follows a
  // pointer's press and release is already played.
  const touched = new WeakMap();
  const pointed = (button) => performance.now() - (touched.get(button) ?? -Infinity) < 1000;
  for (const type of ['pointerdown', 'pointerup']) {
    root.addEventListener(type, (event) => {
      const button = event.target.closest('button');
      if (button) touched.set(button, performance.now());
    }, true);
  }
  const tap = (code) => {
    press(code, true);
    setTimeout(() => press(code, false), CLICK_HOLD_MS);
  };
  const startWith = (code) => {
    press(code, true);
    press(code, false);
  };
  keys.addEventListener('click', (event) => {
    const key = event.target.closest('[data-tone]');
    if (!key) return;
    if (idle()) {
      startWith(codeOf(key));
    } else if (!pointed(key)) {
      tap(codeOf(key));
    }
  });

  // -------------------------------------------------------------------------
  // The commands: the digits and Enter are held while touched.

  const holding = new Map();  // pointerId -> code held by a command button
  const letGo = (id) => {
    const code = holding.get(id);
    if (code === undefined) return;
    holding.delete(id);
    press(code, false);
  };
  const commandCode = (button) => (button.dataset.digit
    ? digits[Number(button.dataset.digit) - 1] : button.dataset.key);

  let confirming = 0;  // the timer of a Stop that waits for its second tap
  const endConfirm = () => {
    if (!confirming) return;
    clearTimeout(confirming);
    confirming = 0;
    stop.textContent = text('touchStop');
    stop.classList.remove('confirm');
  };
  // Esc now, or a wait for the confirming tap: returns whether Esc goes now.
  const stopNow = () => {
    const { state, speaking } = page();
    if (speaking || state !== 'running' || confirming) {
      endConfirm();
      return true;
    }
    confirming = setTimeout(endConfirm, CONFIRM_MS);
    stop.textContent = text('touchConfirm');
    stop.classList.add('confirm');
    announce('touchConfirm');
    return false;
  };

  commands.addEventListener('pointerdown', (event) => {
    const button = event.target.closest('button');
    if (!button || idle()) return;
    event.preventDefault();
    const code = commandCode(button);
    if (code === 'Escape') {
      if (!stopNow()) return;
    } else {
      endConfirm();
    }
    if (button.hasPointerCapture && button.hasPointerCapture(event.pointerId)) {
      button.releasePointerCapture(event.pointerId);
    }
    letGo(event.pointerId);
    holding.set(event.pointerId, code);
    press(code, true);
  });
  for (const type of ['pointerup', 'pointercancel']) {
    window.addEventListener(type, (event) => letGo(event.pointerId));
  }
  commands.addEventListener('pointerout', (event) => {
    if (event.target.closest('button') && !event.target.contains(event.relatedTarget)) {
      letGo(event.pointerId);
    }
  });
  commands.addEventListener('click', (event) => {
    const button = event.target.closest('button');
    if (!button) return;
    const code = commandCode(button);
    if (idle()) {
      startWith(code);
      return;
    }
    if (pointed(button)) return;
    if (code === 'Escape' ? stopNow() : (endConfirm(), true)) tap(code);
  });
  root.addEventListener('contextmenu', (event) => event.preventDefault());
}
