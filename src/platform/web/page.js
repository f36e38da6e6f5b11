// The page around the trainer: the element that holds the keys, the line, the
// Start button, and the keys posted to the AudioWorklet that runs the program.
//
// Browsers allow sound only after a gesture, so Space, Enter, a piano key or
// a digit (or the Start button) starts the program and does nothing more.
// Every other key, and every key with Ctrl, Alt or Meta, stays the browser's
// before the start; F5 reloads and Tab moves the focus as anywhere else.
// The program's files are fetched as the page loads; keys pressed while they
// are still coming are kept, each down and up in order, and reach the program
// once it runs. Esc with no
// voice playing ends it (the worklet says so); the line and the button come
// back and a key starts it afresh.
// Keys go by KeyboardEvent.code, the physical position, so the piano keeps its
// shape on every layout. Auto-repeats are dropped and the key state is cleared
// whenever the page loses or regains the focus, as on the desktop.
// Web MIDI is asked for only when the browser has granted it already or the
// player chose it with its own button (midi.js): no key opens a prompt.
import { language, text, voiceFolder } from './texts.js';
import { announce } from './status.js';
import { keepOffline } from './offline.js';
import { hasMidi, listenToMidi, midiGranted } from './midi.js';
import { PROGRAM_KEYS } from './keys.js';
import { initTouch } from './touch.js';

const VOICES = ['Anleitung.ogg', 'Fehler.ogg', 'Bravo.ogg'];

// The program's keys, written from its own table at build time, so that keys
// pressed while it loads can be kept. Esc ends the trainer, so it does not
// start it.
const programKeys = new Set(PROGRAM_KEYS);
// The table opens with the twenty piano keys in tone order; the touch piano
// and the level buttons press these.
const PIANO = PROGRAM_KEYS.slice(0, 20);
const DIGITS = PROGRAM_KEYS.filter((code) => /^Digit[1-5]$/.test(code));
const START_KEYS = new Set(['Space', ...PROGRAM_KEYS.filter((code) => code !== 'Escape')]);

const trainer = document.getElementById('trainer');
const button = document.getElementById('start');
const midiButton = document.getElementById('midi');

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
// (the program then names it on the console, runs without it and says so).
function fetchProgram() {
  const folder = voiceFolder();
  const voices = VOICES.map((name) =>
    fetchBytes(folder + name).then(
      (bytes) => [name, bytes],
      (error) => {
        console.error(`chordtrainer: cannot fetch voice ${error.message}`);
        return null;
      }));
  // Compiled at the first start, not as the page loads: compiling held the
  // page busy for a good part of a second on a slow machine.
  const wasm = fetchBytes('chordtrainer.wasm');
  return Promise.all([wasm, Promise.all(voices)]).then(([module, loaded]) => ({
    wasm: module, voices: loaded.filter((v) => v !== null),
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
let queued = [];     // messages for the program while it starts
let startKey = null; // the key that started it, whose release is not the program's
let midiQuiet = false; // MIDI granted before, or chosen: opened at the start
let offerMidi = false; // the MIDI button is offered
let speaking = false; // a voice is speaking: Esc will cut it (the worklet says)

function load() {
  ready = false;
  compiled = null;
  files = fetchProgram();
  files.then(
    () => {
      ready = true;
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
  midiButton.hidden = what !== 'idle' || !offerMidi;
  trainer.focus();
}

async function start(clockOrigin, key = null) {
  if (state === 'failed') {
    load();
  }
  state = 'starting';
  startKey = key;
  queued = [];
  if (midiQuiet) {
    listenToMidi(post, announce);
  }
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
midiButton.textContent = text('midiButton');
  announce('ended');
}

function onProgramMessage(message) {
  if (message.type === 'say') {
    (message.error ? console.error : console.log)(message.text);
  } else if (message.type === 'started') {
    if (state === 'starting') {
      state = 'running';
      show('running');
      announce('started');
    }
  } else if (message.type === 'voice-missing') {
    announce(['started', 'voiceMissing']);
  } else if (message.type === 'start-failed') {
    node = null;
    failed(new LoadError(text('failedBrowser', { message: 'start-up' }),
      `the program did not start (${message.result})`));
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

// Every source of keys (the computer keyboard, the touch piano) presses and
// releases the program's keys through here, by KeyboardEvent.code. Before
// the start a start key starts the trainer and does nothing more; while it
// loads, downs and ups are kept in order. Returns whether the key was taken.
function keyChange(code, down) {
  if (state === 'idle' || state === 'failed') {
    if (down && START_KEYS.has(code)) {
      start(Date.now(), code);
      return true;
    }
    return false;
  }
  if ((state !== 'starting' && state !== 'running') || !programKeys.has(code)) {
    return false;
  }
  if (!down && code === startKey) {
    startKey = null;
    return true;
  }
  post({ type: 'key', code, down });
  return true;
}

function onKey(event) {
  const running = state === 'starting' || state === 'running';
  if (!running && (event.ctrlKey || event.altKey || event.metaKey)) {
    return;
  }
  // Space and Enter on a button press that button (Start, or the MIDI choice).
  if (!running && event.target instanceof HTMLButtonElement
      && ['Space', 'Enter', 'NumpadEnter'].includes(event.code)) {
    return;
  }
  // Auto-repeats are dropped, but no browser shortcut takes the program's keys.
  if (event.repeat) {
    if (running && programKeys.has(event.code)) {
      event.preventDefault();
    }
    return;
  }
  if (keyChange(event.code, event.type === 'keydown')) {
    event.preventDefault();
  }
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
midiButton.textContent = text('midiButton');

if (typeof AudioWorkletNode === 'undefined' || typeof WebAssembly !== 'object') {
  state = 'unsupported';
  button.hidden = true;
  announce('unsupported');
} else {
  announce('start');
  load();
  // MIDI granted on an earlier visit opens quietly at the start; otherwise
  // the player may choose it, and only that button asks the browser.
  midiGranted().then((granted) => {
    midiQuiet = midiQuiet || granted;
    offerMidi = !midiQuiet && hasMidi();
    midiButton.hidden = !offerMidi || (state !== 'idle' && state !== 'failed');
  });
  midiButton.addEventListener('click', () => {
    offerMidi = false;
    midiButton.hidden = true;
    midiQuiet = true;
    listenToMidi(post, announce);
    trainer.focus();
  });
  keepOffline(VOICES.map((name) => voiceFolder() + name));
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
  initTouch({ piano: PIANO, digits: DIGITS, press: keyChange, page: () => ({ state, speaking }) });
}
trainer.focus();
