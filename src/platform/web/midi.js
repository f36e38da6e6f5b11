// MIDI keyboards on the page, through Web MIDI: every input the browser
// offers, its messages posted to the worklet as they come (the program
// decodes them and folds the notes onto its piano keys, as on the desktop).
//
// Nothing here asks the browser unless the player chose MIDI: midiGranted()
// only reads the permission the browser already holds, and listenToMidi() is
// called quietly only when that reads "granted", else from the "Use a MIDI
// keyboard" button. Keyboards plugged in later are taken as the browser
// reports them (onstatechange); each coming and going is one console line
// and a word on the live region.

let asked = false;

function nameOf(input) {
  return input.name || input.manufacturer || input.id;
}

// Whether the page can offer MIDI at all.
export function hasMidi() {
  return typeof navigator.requestMIDIAccess === 'function';
}

// Whether the browser already granted MIDI to this site (remembered from an
// earlier visit or set by its owner); never a prompt.
export async function midiGranted() {
  if (!hasMidi() || !navigator.permissions || !navigator.permissions.query) {
    return false;
  }
  try {
    const status = await navigator.permissions.query({ name: 'midi' });
    return status.state === 'granted';
  } catch {
    // A browser that does not know the name: it cannot say, so we ask nothing.
    return false;
  }
}

// post: the page's way to the worklet ({type: 'midi', input, data} and
// {type: 'midi-gone', input}); inputs are numbered from 1 as they open.
// say(key, args): the page's live region; keys midiConnected,
// midiDisconnected, midiRefused and midiMissing.
export function listenToMidi(post, say) {
  if (asked) {
    return;
  }
  asked = true;
  if (!hasMidi()) {
    say('midiMissing');
    return;
  }
  let request;
  try {
    request = navigator.requestMIDIAccess();
  } catch (error) {
    console.error(`chordtrainer: no MIDI (${error.message})`);
    say('midiMissing');
    return;
  }
  Promise.resolve(request).then((access) => {
    const open = new Map();  // input.id -> its number
    let last = 0;
    const take = (input) => {
      if (input.type !== 'input' || input.state !== 'connected' || open.has(input.id)) {
        return;
      }
      const number = ++last;
      open.set(input.id, number);
      input.onmidimessage = (event) =>
        post({ type: 'midi', input: number, data: Array.from(event.data) });
      console.log(`chordtrainer: MIDI keyboard connected: ${nameOf(input)}`);
      say('midiConnected', { name: nameOf(input) });
    };
    const drop = (input) => {
      const number = open.get(input.id);
      if (number === undefined) {
        return;
      }
      open.delete(input.id);
      input.onmidimessage = null;
      post({ type: 'midi-gone', input: number });
      console.log(`chordtrainer: MIDI keyboard disconnected: ${nameOf(input)}`);
      say('midiDisconnected', { name: nameOf(input) });
    };
    access.inputs.forEach(take);
    if (open.size === 0) {
      say('midiMissing');
    }
    access.onstatechange = (event) => {
      const port = event.port;
      if (port && port.type === 'input') {
        (port.state === 'connected' ? take : drop)(port);
      }
    };
  }, (error) => {
    // SecurityError or NotAllowedError: the player (or the browser) said no.
    const refused = error && /Security|NotAllowed/.test(error.name);
    console.error(`chordtrainer: no MIDI (${error && error.message})`);
    say(refused ? 'midiRefused' : 'midiMissing');
  });
}
