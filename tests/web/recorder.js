// Test-only worklet: passes its input through unchanged and sends what it
// passed, block by block, to the page, with the frame it started at. Put
// between the page's audio and the destination, it hears exactly what the
// browser plays. Each block also carries the wall clock (Date.now()) at which
// it was rendered, for measuring delays against the page's events.
class Recorder extends AudioWorkletProcessor {
  constructor() {
    super();
    this.pending = [];
    this.walls = [];
    this.frames = 0;
    this.start = -1;
  }

  process(inputs, outputs) {
    const input = inputs[0];
    const output = outputs[0];
    const frames = output[0].length;
    for (let c = 0; c < output.length; ++c) {
      if (input.length > 0) {
        output[c].set(input[Math.min(c, input.length - 1)]);
      }
    }
    if (this.start < 0) {
      this.start = currentFrame;
    }
    const block = new Float32Array(frames);
    if (input.length > 0) {
      block.set(input[0]);
    }
    this.pending.push(block);
    this.walls.push(Date.now());
    this.frames += frames;
    if (this.frames >= 2048) {
      const all = new Float32Array(this.frames);
      let at = 0;
      for (const b of this.pending) {
        all.set(b, at);
        at += b.length;
      }
      this.port.postMessage({ start: this.start, samples: all, walls: this.walls, block: frames },
        [all.buffer]);
      this.pending = [];
      this.walls = [];
      this.frames = 0;
      this.start = -1;
    }
    return true;
  }
}

registerProcessor('test-recorder', Recorder);
