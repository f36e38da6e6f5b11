// The page around the trainer: one line of text, the keys posted to the
// AudioWorklet that runs the program, and nothing else on screen.
//
// Browsers allow sound only after a gesture, so the first key press starts the
// program and does nothing more. Esc with no voice playing ends it (the
// worklet says so); the line comes back and a key starts it afresh.
// Keys go by KeyboardEvent.code, the physical position, so the piano keeps its
// shape on every layout. Auto-repeats are dropped and the key state is cleared
// whenever the page loses or regains the focus, as on the desktop.

const LINES = {
  de: {
    start: 'Eine Taste startet den Akkordtrainer.',
    unsupported: 'Dieser Browser kann den Akkordtrainer nicht abspielen: ihm fehlt AudioWorklet oder WebAssembly.',
  },
  en: {
    start: 'Press a key to start the chord trainer.',
    unsupported: 'This browser cannot run the chord trainer: it lacks AudioWorklet or WebAssembly.',
  },
};
const VOICES = ['Anleitung.ogg', 'Fehler.ogg', 'Bravo.ogg'];

// German voices for a German browser, English otherwise; ?voices=de or
// ?voices=en in the address decides instead.
function voiceLanguage() {
  const asked = new URLSearchParams(location.search).get('voices');
  if (asked === 'de' || asked === 'en') {
    return asked;
  }
  return (navigator.language || '').toLowerCase().startsWith('de') ? 'de' : 'en';
}

const language = voiceLanguage();
const line = document.getElementById('line');
document.documentElement.lang = language;

function say(text) {
  line.textContent = text;
}

async function fetchBytes(url) {
  const response = await fetch(url);
  if (!response.ok) {
    throw new Error(`HTTP ${response.status}`);
  }
  return response.arrayBuffer();
}

// Everything the program needs, fetched while the page waits for a key. A
// voice that cannot be fetched is left out (the program then names it on the
// console and runs without it).
function fetchProgram() {
  const folder = language === 'de' ? 'snd/' : 'snd/en/';
  const voices = VOICES.map((name) =>
    fetchBytes(folder + name).then(
      (bytes) => [name, bytes],
      (error) => {
        console.error(`chordtrainer: cannot fetch voice ${folder}${name} (${error.message})`);
        return null;
      }));
  // Compiled here, ahead of the key, and handed to the worklet ready to run.
  const wasm = fetchBytes('chordtrainer.wasm').then((bytes) => WebAssembly.compile(bytes));
  return Promise.all([wasm, Promise.all(voices)]).then(
    ([module, loaded]) => ({ wasm: module, voices: loaded.filter((v) => v !== null) }));
}

// ---------------------------------------------------------------------------
// The trainer: idle (the line shows), starting, running.

let state = 'idle';
let context = null;
let node = null;
let programKeys = null;  // the KeyboardEvent.code values the program reads
let files = null;

async function start(clockOrigin) {
  state = 'starting';
  document.body.classList.add('running');
  try {
    if (!context) {
      context = new AudioContext({ latencyHint: 'interactive' });
      await context.audioWorklet.addModule('worklet.js');
      const { wasm, voices } = await files;
      node = new AudioWorkletNode(context, 'chordtrainer', {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        processorOptions: { wasm, voices },
      });
      node.port.onmessage = (event) => onProgramMessage(event.data);
      node.connect(context.destination);
    } else {
      await context.resume();
    }
    node.port.postMessage({ type: 'start', clockOrigin });
  } catch (error) {
    console.error(`chordtrainer: cannot start (${error.message})`);
    stopped();
  }
}

function stopped() {
  state = 'idle';
  document.body.classList.remove('running');
  say(LINES[language].start);
}

function onProgramMessage(message) {
  if (message.type === 'say') {
    (message.error ? console.error : console.log)(message.text);
  } else if (message.type === 'keys') {
    programKeys = new Set(message.keys);
  } else if (message.type === 'started') {
    if (state === 'starting') {
      state = 'running';
    }
  } else if (message.type === 'ended') {
    // Nothing sounds any more; the context rests until the next start.
    context.suspend();
    stopped();
  }
}

function post(message) {
  if (node && state !== 'idle') {
    node.port.postMessage(message);
  }
}

function onKey(event) {
  const down = event.type === 'keydown';
  const modified = event.ctrlKey || event.altKey || event.metaKey;
  if (state === 'idle') {
    // Any plain key starts the program, and only starts it. Shortcuts with
    // Ctrl, Alt or Meta stay the browser's.
    if (down && !modified && !event.repeat) {
      event.preventDefault();
      start(Date.now());
    }
    return;
  }
  const ours = programKeys ? programKeys.has(event.code) : !modified;
  if (!ours) {
    return;
  }
  // No browser shortcut takes the program's keys; before the program has
  // sent its table, every plain key is held back and passed on.
  event.preventDefault();
  if (down && event.repeat) {
    return;
  }
  post({ type: 'key', code: event.code, down });
}

function clearKeys() {
  post({ type: 'clear' });
}

// ---------------------------------------------------------------------------

if (typeof AudioWorkletNode === 'undefined' || typeof WebAssembly !== 'object') {
  say(LINES[language].unsupported);
} else {
  say(LINES[language].start);
  files = fetchProgram();
  files.catch((error) => console.error(`chordtrainer: cannot load the program (${error.message})`));
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('keyup', onKey, true);
  window.addEventListener('blur', clearKeys);
  window.addEventListener('focus', clearKeys);
  document.addEventListener('visibilitychange', clearKeys);
}
