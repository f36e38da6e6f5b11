// What the page played, and the ear that judges it: levels of given pitches
// (Hann-windowed single-frequency DFTs), exact frequencies (the phase a pitch
// gains between two windows), and the runs of time a pitch sounds.
// Every position is a frame of the page's AudioContext.

// The test voices in tests/fixtures/voices: pure tones apart from every piano tone.
export const VOICES_HZ = {
  de: { instructions: 200, error: 260, bravo: 330 },
  en: { instructions: 230, error: 295, bravo: 370 },
  fr: { instructions: 170, error: 280, bravo: 350 },
  es: { instructions: 185, error: 310, bravo: 395 },
  ru: { instructions: 245, error: 320, bravo: 410 },
  'pt-BR': { instructions: 155, error: 340, bravo: 425 },
};

// The pitch of tone index 0..19: its playback rate truncated to whole frames
// per second, over the 25 frames of one cycle of the tone.
export function toneHz(index) {
  const rate = Math.fround(2 ** Math.fround(index / Math.fround(12)));
  return Math.trunc(11025 * rate) / 25;
}
export const TONES_HZ = Array.from({ length: 20 }, (_, i) => toneHz(i));

export class Sound {
  constructor() {
    this.first = -1;  // the frame of samples[0]
    this.samples = new Float32Array(0);
    this.length = 0;
    this.rate = 48000;
    this.walls = [];  // [first frame of a block, wall clock ms when it was rendered]
  }

  // The wall clock (ms) at which `frame` was rendered.
  wallOf(frame) {
    let best = null;
    for (const [start, wall] of this.walls) {
      if (start <= frame) best = wall;
      else break;
    }
    return best;
  }

  // The first frame from `start` on whose magnitude passes `floor`.
  firstLoud(start, floor = 1e-3) {
    for (let i = Math.max(0, start - this.first); i < this.length; ++i) {
      if (Math.abs(this.samples[i]) > floor) return this.first + i;
    }
    return -1;
  }

  add(start, block) {
    if (this.first < 0) this.first = start;
    const at = start - this.first;
    if (at < 0) return;
    const need = at + block.length;
    if (need > this.samples.length) {
      const grown = new Float32Array(Math.max(need, this.samples.length * 2, 1 << 16));
      grown.set(this.samples.subarray(0, this.length));
      this.samples = grown;
    }
    this.samples.set(block, at);
    this.length = Math.max(this.length, need);
  }

  get end() { return this.first < 0 ? 0 : this.first + this.length; }
  frames(seconds) { return Math.round(seconds * this.rate); }
  seconds(frames) { return frames / this.rate; }

  // [x, phase] of the pitch hz over `count` frames from `start`, Hann-windowed;
  // x is the amplitude of a sine at exactly that pitch.
  dft(hz, start, count) {
    count = Math.round(count);
    const from = Math.round(start) - this.first;
    if (from < 0 || from + count > this.length) return [0, 0];
    const w = (2 * Math.PI * hz) / this.rate;
    let re = 0;
    let im = 0;
    let sum = 0;
    for (let n = 0; n < count; ++n) {
      const hann = 0.5 - 0.5 * Math.cos((2 * Math.PI * n) / count);
      const v = this.samples[from + n] * hann;
      re += v * Math.cos(w * n);
      im -= v * Math.sin(w * n);
      sum += hann;
    }
    return [(2 * Math.hypot(re, im)) / sum, Math.atan2(im, re)];
  }

  level(hz, start, count) { return this.dft(hz, start, count)[0]; }

  // [[level, phase]] of hz every `hop` seconds in windows of `window` seconds,
  // the phase taken against one clock for the whole sound: a tone that sounds
  // on unbroken keeps one phase, a tone started afresh takes a new one.
  track(hz, start, end, window = 0.01, hop = 0.005) {
    const count = this.frames(window);
    const points = [];
    for (let t = start; t + count <= end; t += this.frames(hop)) {
      const [level, phase] = this.dft(hz, t, count);
      const global = phase - ((2 * Math.PI * hz * t) / this.rate);
      points.push([level, Math.atan2(Math.sin(global), Math.cos(global))]);
    }
    return points;
  }

  rms(start, end) {
    let s = 0;
    const a = Math.max(0, start - this.first);
    const b = Math.min(this.length, end - this.first);
    for (let i = a; i < b; ++i) s += this.samples[i] * this.samples[i];
    return b > a ? Math.sqrt(s / (b - a)) : 0;
  }

  // The exact frequency of a steady tone near `hz` between start and end
  // (within half a hertz of hz): the phase it gains from a window at the start
  // to one at the end.
  frequency(hz, start, end) {
    const count = this.frames(0.2);
    const gap = end - count - start;
    const [, p0] = this.dft(hz, start, count);
    const [, p1] = this.dft(hz, start + gap, count);
    // The reference phase restarts in each window: a pure hz gains 2πhz·gap/rate.
    const expected = (2 * Math.PI * hz * gap) / this.rate;
    let d = p1 - p0 - expected;
    d -= 2 * Math.PI * Math.round(d / (2 * Math.PI));
    return hz + (d * this.rate) / (2 * Math.PI * gap);
  }

  // [[start, end]] of the runs where hz sounds above `threshold`, measured in
  // windows of `window` seconds centred on each point; runs shorter than
  // `shortest` seconds are dropped.
  sounding(hz, start, end, { threshold = 0.05, window = 0.1, hop = 0.005, shortest = 0.03 } = {}) {
    const count = this.frames(window);
    const step = this.frames(hop);
    const runs = [];
    let on = -1;
    let t = Math.max(start, this.first + count / 2);
    const last = Math.min(end, this.end - count / 2);
    for (; t <= last; t += step) {
      const loud = this.level(hz, t - count / 2, count) > threshold;
      if (loud && on < 0) on = t;
      if (!loud && on >= 0) {
        runs.push([on, t]);
        on = -1;
      }
    }
    if (on >= 0) runs.push([on, Math.min(t, last)]);
    return runs.filter(([a, b]) => b - a >= this.frames(shortest));
  }

  // Where hz starts to sound between start and end: where its level, in short
  // windows, first reaches half the most it reaches there.
  onset(hz, start, end, window = 0.02) {
    const count = this.frames(window);
    const points = [];
    for (let t = start; t + count <= end; t += this.frames(0.001)) {
      points.push([t + count / 2, this.level(hz, t, count)]);
    }
    const most = Math.max(...points.map((p) => p[1]));
    const first = points.find((p) => p[1] >= most / 2);
    return first ? Math.round(first[0]) : -1;
  }

  // The pitches of `table` sounding across start..end.
  heard(start, end, table, threshold = 0.05) {
    const found = [];
    table.forEach((hz, i) => {
      if (this.level(hz, start, end - start) > threshold) found.push(i);
    });
    return found;
  }

  // [[start, end, tone index]] of the piano tones heard, in order of start.
  notes(start, end, shortest = 0.3) {
    const notes = [];
    TONES_HZ.forEach((hz, i) => {
      for (const [a, b] of this.sounding(hz, start, end, { shortest })) notes.push([a, b, i]);
    });
    return notes.sort((x, y) => x[0] - y[0]);
  }
}
