// The AudioWorklet that runs the whole program: the core, the mixer and the
// voice decoder, compiled to WebAssembly. Each process() call renders 128
// frames; the passes of the frame loop that fall due run inside that render,
// each at its own frame, so the audio frames are the program's clock.
//
// The page hands over the compiled wasm (or its bytes, compiled here
// synchronously: a worklet has no fetch and no URL) and the voices at
// construction; the voices go into its in-memory file system under /snd/. Messages from
// the page: start, key (by KeyboardEvent.code), clear, midi (an input's
// number and a message's bytes), midi-gone. To the page: started (with
// `already` when it was running before), voice-missing (how many voices it
// runs without), start-failed, ended, voice (whether a voice is speaking, on
// each change).
import createChordTrainer from './chordtrainer.js';

// The audio thread's scope has no `performance`, which the C++ library's
// clocks read through the glue (the voice loader's Esc check among them).
if (typeof globalThis.performance === 'undefined') {
  globalThis.performance = { now: () => Date.now() };
}

class ChordTrainerProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasm, voices } = options.processorOptions;
    let memory = null;
    this.program = createChordTrainer({
      // The program's messages go to the page's console, where a person (and
      // a test) finds them; a worklet's own console is not always shown.
      print: (text) => this.port.postMessage({ type: 'say', text }),
      printErr: (text) => this.port.postMessage({ type: 'say', text, error: true }),
      // Never asked for a file: the wasm comes as bytes. Without this the
      // glue would resolve its own address through URL, which worklets lack.
      locateFile: (path) => path,
      instantiateWasm(imports, done) {
        // Compiled by the page already; bytes are compiled here.
        const module = wasm instanceof WebAssembly.Module ? wasm : new WebAssembly.Module(wasm);
        const instance = new WebAssembly.Instance(module, imports);
        // The export's name is minified; it is the one memory there is.
        memory = Object.values(instance.exports).find((e) => e instanceof WebAssembly.Memory);
        done(instance, module);
        return instance.exports;
      },
    });
    this.memory = memory;
    const p = this.program;
    // The module is ready now: the compilation above was synchronous.
    p.FS.mkdir('/snd');
    for (const [name, bytes] of voices) {
      p.FS.writeFile(`/snd/${name}`, new Uint8Array(bytes));
    }
    // The page's table of keys (keys.js) is written from this one at build
    // time, so the two are the same.
    this.codes = new Map();
    for (let i = 0; i < p._ct_web_key_count(); ++i) {
      this.codes.set(p.UTF8ToString(p._ct_web_key_name(i)), p._ct_web_key_code(i));
    }
    this.running = false;
    this.speaking = false;
    this.rendered = null;
    this.port.onmessage = (event) => this.onMessage(event.data);
  }

  onMessage(message) {
    const p = this.program;
    if (message.type === 'start') {
      // The program's answers: 1 started, 2 already running, -1 failed.
      const result = p._ct_web_start(sampleRate, message.clockOrigin);
      if (result === 1 || result === 2) {
        this.running = true;
        this.port.postMessage({ type: 'started', already: result === 2 });
        const missing = p._ct_web_voices_missing();
        if (result === 1 && missing > 0) {
          this.port.postMessage({ type: 'voice-missing', count: missing });
        }
      } else {
        this.port.postMessage({ type: 'start-failed', result });
      }
    } else if (message.type === 'key') {
      const code = this.codes.get(message.code);
      if (code !== undefined) {
        p._ct_web_key(code, message.down ? 1 : 0);
      }
    } else if (message.type === 'clear') {
      p._ct_web_clear_keys();
    } else if (message.type === 'midi') {
      // A MIDI keyboard's message (midi.js), decoded by the program.
      for (const byte of message.data) {
        p._ct_web_midi(message.input, byte);
      }
    } else if (message.type === 'midi-gone') {
      p._ct_web_midi_gone(message.input);
    }
  }

  process(inputs, outputs) {
    const output = outputs[0];
    const frames = output[0].length;
    const at = this.program._ct_web_render(frames);
    // A new view only when the memory has grown or the buffer moved, so that
    // the audio thread makes no garbage block by block.
    if (!this.rendered || this.rendered.buffer !== this.memory.buffer ||
        this.rendered.byteOffset !== at || this.rendered.length !== frames) {
      this.rendered = new Float32Array(this.memory.buffer, at, frames);
    }
    const rendered = this.rendered;
    for (const channel of output) {
      channel.set(rendered);
    }
    if (this.running && !this.program._ct_web_running()) {
      this.running = false;
      this.port.postMessage({ type: 'ended' });
    }
    // What Esc will do next: the page asks for a confirmation before an end.
    const speaking = this.running && this.program._ct_web_voice_playing() === 1;
    if (speaking !== this.speaking) {
      this.speaking = speaking;
      this.port.postMessage({ type: 'voice', speaking });
    }
    return true;
  }
}

registerProcessor('chordtrainer', ChordTrainerProcessor);
