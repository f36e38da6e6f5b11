// The page around the trainer: the element that holds the keys, the line, the
// Start button, and the keys posted to the AudioWorklet that runs the program.
//
// Browsers allow sound only after a gesture, so Space, Enter, a piano key or
// a digit (or the Start button) starts the program and does nothing more.
// Every other key, and every key with Ctrl, Alt or Meta, stays the browser's
// before the start; F5 reloads and Tab moves the focus as anywhere else.
// The program's files are fetched as the page loads; keys pressed while they
// are still coming are kept and reach the program once it runs. Esc with no
// voice playing ends it (the worklet says so); the line and the button come
// back and a key starts it afresh.
// Keys go by KeyboardEvent.code, the physical position, so the piano keeps its
// shape on every layout. Auto-repeats are dropped and the key state is cleared
// whenever the page loses or regains the focus, as on the desktop.
import { language, text, voiceFolder } from './texts.js';
import { announce } from './status.js';
import { keepOffline } from './offline.js';
import { listenToMidi } from './midi.js';
import { initTouch } from './touch.js';

const VOICES = ['Anleitung.ogg', 'Fehler.ogg', 'Bravo.ogg'];

// The program's keys (as in web_keys.cpp), known before the program runs so
// that keys pressed while it loads can be kept; the program's own table, sent
// when it runs, takes over.
const PIANO = ['KeyA', 'KeyW', 'KeyS', 'KeyE', 'KeyD', 'KeyF', 'KeyT', 'KeyG', 'KeyY', 'KeyH',
  'KeyU', 'KeyJ', 'KeyK', 'KeyO', 'KeyL', 'KeyP', 'Semicolon', 'Quote', 'BracketRight',
  'Backslash'];
const DIGITS = ['Digit1', 'Digit2', 'Digit3', 'Digit4', 'Digit5'];
const PROGRAM_KEYS = [...PIANO, 'Escape', 'Enter', 'NumpadEnter', ...DIGITS];
// Esc ends the trainer, so it does not start it.
const START_KEYS = new Set(['Space', 'Enter', 'NumpadEnter', ...PIANO, ...DIGITS]);

const trainer = document.getElementById('trainer');
const button = document.getElementById('start');

// A failure to load, with the words that say why.
class LoadError extends Error {
  constructor(reason, detail) {
    super(detail);
    this.reason = reason;
  }
}

async function fetchBytes(url) {
  let response;
  try {
    response = await fetch(url);
  } catch (error) {
    throw new LoadError(text('failedNetwork', { file: url }), `${url}: ${error.message}`);
  }
  if (!response.ok) {
    const status = `HTTP ${response.status}`;
    throw new LoadError(text('failedFile', { file: url, status }), `${url}: ${status}`);
  }
  return response.arrayBuffer();
}

// Everything the program needs. A voice that cannot be fetched is left out
// (the program then names it on the console and runs without it).
function fetchProgram() {
  const folder = voiceFolder();
  let voiceLost = false;
  const voices = VOICES.map((name) =>
    fetchBytes(folder + name).then(
      (bytes) => [name, bytes],
      (error) => {
        console.error(`chordtrainer: cannot fetch voice ${error.message}`);
        voiceLost = true;
        return null;
      }));
  // Compiled at the first start, not as the page loads: compiling held the
  // page busy for a good part of a second on a slow machine.
  const wasm = fetchBytes('chordtrainer.wasm');
  return Promise.all([wasm, Promise.all(voices)]).then(([module, loaded]) => ({
    wasm: module, voices: loaded.filter((v) => v !== null), voiceLost,
  }));
}

// ---------------------------------------------------------------------------
// The trainer: idle (line and button show), failed (the same, saying why),
// starting (loading), running.

let state = 'idle';
let files = null;    // the promise of fetchProgram()
let compiled = null; // the promise of the program compiled
let ready = false;   // whether it has come
let context = null;
let moduleAdded = false;
let node = null;
let programKeys = new Set(PROGRAM_KEYS);
let queued = [];     // messages for the program while it starts
let startKey = null; // the key that started it, whose release is not the program's
let lost = false;    // a voice was not fetched
let speaking = false; // a voice is speaking: Esc will cut it (the worklet says)

function load() {
  ready = false;
  compiled = null;
  files = fetchProgram();
  files.then(
    (loaded) => {
      ready = true;
      lost = loaded.voiceLost;
    },
    (error) => {
      if (state === 'idle') {
        failed(error);
      }
    });
}

// What is on screen: the line and the button (idle, failed), the line alone
// (loading), nothing (running). The focus stays with the keys.
function show(what) {
  document.body.classList.toggle('running', what === 'running');
  button.hidden = what !== 'idle';
  trainer.focus();
}

async function start(clockOrigin, key = null) {
  if (state === 'failed') {
    load();
  }
  state = 'starting';
  startKey = key;
  queued = [];
  // Only now, after the first key: a permission prompt never comes first.
  listenToMidi(post);
  show('loading');
  if (!ready) {
    announce('loading');
  }
  try {
    if (!context) {
      context = new AudioContext({ latencyHint: 'interactive' });
    }
    // Asked for within the gesture: a suspended context resumes only then.
    const resumed = context.resume();
    if (!moduleAdded) {
      await context.audioWorklet.addModule('worklet.js');
      moduleAdded = true;
    }
    if (!node) {
      const { wasm, voices } = await files;
      compiled = compiled || WebAssembly.compile(wasm);
      const module = await compiled;
      node = new AudioWorkletNode(context, 'chordtrainer', {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        processorOptions: { wasm: module, voices },
      });
      node.port.onmessage = (event) => onProgramMessage(event.data);
      node.onprocessorerror = () => {
        node = null;
        failed(new LoadError(text('failedBrowser', { message: 'AudioWorklet' }),
          'the worklet stopped'));
      };
      node.connect(context.destination);
    }
    await resumed;
    node.port.postMessage({ type: 'start', clockOrigin });
    for (const message of queued) {
      node.port.postMessage(message);
    }
    queued = null;
  } catch (error) {
    failed(error);
  }
}

function failed(error) {
  const reason = error instanceof LoadError ? error.reason
    : text('failedBrowser', { message: error.message });
  console.error(`chordtrainer: cannot start (${error.message})`);
  state = 'failed';
  show('idle');
  button.textContent = text('retryButton');
  announce('failed', { reason });
}

function ended() {
  state = 'idle';
  show('idle');
  button.textContent = text('startButton');
  announce('ended');
}

function onProgramMessage(message) {
  if (message.type === 'say') {
    (message.error ? console.error : console.log)(message.text);
    if (message.error && /cannot load voice/.test(message.text)) {
      announce('voiceMissing');
    }
  } else if (message.type === 'keys') {
    if (message.keys.join() !== PROGRAM_KEYS.join()) {
      console.error('chordtrainer: the page\'s table of keys differs from the program\'s');
    }
    programKeys = new Set(message.keys);
  } else if (message.type === 'started') {
    if (state === 'starting') {
      state = 'running';
      show('running');
      announce(lost ? ['started', 'voiceMissing'] : 'started');
    }
  } else if (message.type === 'voice') {
    speaking = message.speaking;
  } else if (message.type === 'ended') {
    // Nothing sounds any more; the context rests until the next start.
    context.suspend();
    ended();
  }
}

function post(message) {
  if (state === 'starting' && queued) {
    queued.push(message);
  } else if (state === 'starting' || state === 'running') {
    node.port.postMessage(message);
  }
}

function onKey(event) {
  const down = event.type === 'keydown';
  const modified = event.ctrlKey || event.altKey || event.metaKey;
  if (state === 'idle' || state === 'failed') {
    if (down && !modified && !event.repeat && START_KEYS.has(event.code)) {
      event.preventDefault();
      start(Date.now(), event.code);
    }
    return;
  }
  if (!programKeys.has(event.code)) {
    return;
  }
  // No browser shortcut takes the program's keys.
  event.preventDefault();
  if (down && event.repeat) {
    return;
  }
  if (!down && event.code === startKey) {
    startKey = null;
    return;
  }
  post({ type: 'key', code: event.code, down });
}

// A key of the touch piano, pressed or let go: the way a keyboard key goes.
function pressKey(code, down) {
  onKey({ type: down ? 'keydown' : 'keyup', code, repeat: false, preventDefault() {} });
}

function clearKeys() {
  post({ type: 'clear' });
}

// ---------------------------------------------------------------------------

document.documentElement.lang = language;
document.title = text('title');
document.querySelector('meta[name="description"]').content = text('description');
document.getElementById('heading').textContent = text('heading');
document.getElementById('keys').textContent = text('keys');
trainer.setAttribute('aria-label', text('application'));
button.textContent = text('startButton');

if (typeof AudioWorkletNode === 'undefined' || typeof WebAssembly !== 'object') {
  state = 'unsupported';
  button.hidden = true;
  announce('unsupported');
} else {
  announce('start');
  load();
  // A new version of the site, arrived while the page waits for its first
  // key, replaces the old one at once.
  keepOffline(VOICES.map((name) => voiceFolder() + name), () => state === 'idle' && !context);
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('keyup', onKey, true);
  button.addEventListener('click', () => {
    if (state === 'idle' || state === 'failed') {
      start(Date.now());
    }
  });
  window.addEventListener('blur', clearKeys);
  window.addEventListener('focus', () => {
    trainer.focus();
    clearKeys();
  });
  document.addEventListener('visibilitychange', clearKeys);
  initTouch({ piano: PIANO, digits: DIGITS, press: pressKey, page: () => ({ state, speaking }) });
}
trainer.focus();
