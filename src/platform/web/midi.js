// MIDI keyboards on the page, through Web MIDI: every input the browser
// offers, its messages posted to the worklet as they come (the program
// decodes them and folds the notes onto its piano keys, as on the desktop).
//
// Asked for only when a key has started the trainer, so that a permission
// prompt never stands before the start. Keyboards plugged in later are taken
// as the browser reports them (onstatechange); one console line when a
// keyboard comes and one when it goes. Without Web MIDI, or with it refused,
// nothing more happens and nothing is said.

let asked = false;

function nameOf(input) {
  return input.name || input.manufacturer || input.id;
}

// post: the page's way to the worklet ({type: 'midi', input, data} and
// {type: 'midi-gone', input}); inputs are numbered from 1 as they open.
export function listenToMidi(post) {
  if (asked || typeof navigator.requestMIDIAccess !== 'function') {
    return;
  }
  asked = true;
  let request;
  try {
    request = navigator.requestMIDIAccess();
  } catch {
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
    };
    access.inputs.forEach(take);
    access.onstatechange = (event) => {
      const port = event.port;
      if (port && port.type === 'input') {
        (port.state === 'connected' ? take : drop)(port);
      }
    };
  }, () => {});
}
