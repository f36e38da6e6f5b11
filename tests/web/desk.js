// A desktop of our own for a browser as a person meets it: an X server
// (Xvfb) with a window manager (openbox, which gives a window the keyboard
// as a person's desktop does) whose keys are typed through XTest (keys.py,
// and xdotool for the address bar), and a private
// PulseAudio whose null sink the browser plays into and we record from
// (parec on its monitor). Nothing in the browser is replaced: it is started
// as a person starts it, with a fresh profile, and only watched.
//
// Run by scripts/test-web.sh in Chromium and Firefox: test_desk.js, and
// test_screen_reader.js with Orca (screen_reader.js). Keys go through one
// long-lived XTest typist (keys.py), not a program per key: such a key came
// 30 ms late on a quiet machine and 100 and more on a busy one, past the
// test's timing windows.
//
// Time: every recorded sample is placed on this process's clock
// (performance.now()), the same clock the keys are stamped with, so a key's
// delay to its sound is read from the two directly.
import { spawn, execFileSync } from 'node:child_process';
import {
  mkdtempSync, rmSync, existsSync, openSync, writeSync, readSync,
  closeSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import puppeteer from 'puppeteer-core';
import assert from 'node:assert/strict';
import { Sound, TONES_HZ } from './listen.js';
import { BROWSERS, NO_SANDBOX } from './session.js';

export const RATE = 48000;

export function waitFor(check, what, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    const end = Date.now() + timeoutMs;
    const poll = () => {
      let value;
      try {
        value = check();
      } catch {
        value = null;
      }
      if (value) resolve(value);
      else if (Date.now() > end) reject(new Error(`${what} did not come`));
      else setTimeout(poll, 50);
    };
    poll();
  });
}

export class Desk {
  static async open() {
    const d = new Desk();
    d.dir = mkdtempSync(join(tmpdir(), 'ct-desk-'));
    d.children = [];
    d.cleanups = [];  // what else close() ends (a screen reader's helpers)
    // The display: Xvfb picks a free number and writes it on fd 3.
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    d.children.push(x);
    let xlog = '';
    x.stderr.on('data', (b) => { xlog += b; });
    const number = await new Promise((resolve, reject) => {
      let text = '';
      x.stdio[3].on('data', (b) => {
        text += b;
        if (text.includes('\n')) resolve(text.trim());
      });
      x.on('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${xlog}`)));
    });
    d.display = `:${number}`;
    await d.startKeys();
    const wm = spawn('openbox', ['--sm-disable'], { stdio: 'ignore',
      env: { ...process.env, DISPLAY: d.display, HOME: d.dir } });
    d.children.push(wm);
    // openbox owns the screen's window manager selection once it runs.
    await waitFor(() => /_NET_SUPPORTING_WM_CHECK\(WINDOW\)/.test(execFileSync('xprop',
      ['-root', '_NET_SUPPORTING_WM_CHECK'], { env: { ...process.env, DISPLAY: d.display },
        encoding: 'utf8' })), 'the window manager', 60000);
    // The sound server, private to this desk.
    const pulse = spawn('pulseaudio', ['-n', '--daemonize=no', '--use-pid-file=no',
      '--exit-idle-time=-1', '--disallow-exit', '-L', 'module-null-sink sink_name=desk',
      '-L', `module-native-protocol-unix socket=${d.dir}/native auth-anonymous=1`],
    { stdio: 'ignore', env: { ...process.env, HOME: d.dir, XDG_RUNTIME_DIR: d.dir } });
    d.children.push(pulse);
    await waitFor(() => existsSync(`${d.dir}/native`), 'the sound server');
    d.pulse = `unix:${d.dir}/native`;
    d.env = { ...process.env, DISPLAY: d.display, PULSE_SERVER: d.pulse };
    return d;
  }

  // Records the sink's monitor from now on into `this.sound` (frames at RATE
  // from the recording's start) and keeps, for each chunk, when it came.
  record() {
    this.sound = new Sound();
    this.sound.rate = RATE;
    this.received = 0;
    this.arrivals = [];  // [frames received so far, performance.now()]
    const rec = spawn('parec', ['--device=desk.monitor', '--raw', '--format=float32le',
      '--channels=1', `--rate=${RATE}`, '--latency-msec=5'], { env: this.env,
      stdio: ['ignore', 'pipe', 'pipe'] });
    this.children.push(rec);
    // Once the desk closes, the sound server may go before the recorder,
    // which then says its connection ended: no fault of the run.
    rec.stderr.on('data', (text) => {
      if (!this.closing) process.stderr.write(text);
    });
    let rest = Buffer.alloc(0);
    rec.stdout.on('data', (chunk) => {
      const now = performance.now();
      const bytes = Buffer.concat([rest, chunk]);
      const whole = bytes.length - (bytes.length % 4);
      rest = bytes.subarray(whole);
      const samples = new Float32Array(bytes.buffer.slice(bytes.byteOffset,
        bytes.byteOffset + whole));
      this.sound.add(this.received, samples);
      this.received += samples.length;
      this.arrivals.push([this.received, now]);
    });
    this.recorder = rec;
  }

  // The performance.now() at which recorded `frame` was played: the earliest
  // any chunk puts it (a chunk comes at the soonest when its last frame has
  // been played, often later).
  timeOf(frame) {
    let offset = Infinity;
    for (const [frames, at] of this.arrivals) {
      offset = Math.min(offset, at - (frames / RATE) * 1000);
    }
    return offset + (frame / RATE) * 1000;
  }

  // The recorded frame played at performance.now() `ms`.
  frameAt(ms) {
    let offset = Infinity;
    for (const [frames, at] of this.arrivals) {
      offset = Math.min(offset, at - (frames / RATE) * 1000);
    }
    return Math.max(0, Math.round(((ms - offset) / 1000) * RATE));
  }

  now() { return this.received; }

  // Waits until `seconds` more have been recorded.
  async waitSeconds(seconds) {
    const target = this.received + Math.round(seconds * RATE);
    await waitFor(() => this.received >= target, `${seconds} s of recording`, seconds * 1000 + 10000);
  }

  // Waits until `hz` is heard from frame `from` on; returns where it starts.
  async waitForTone(hz, from, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      const runs = this.sound.sounding(hz, from, this.sound.end);
      if (runs.length) return runs[0][0];
      await sleep(50);
    }
    throw new Error(`no ${hz} Hz tone heard`);
  }

  // Where a tone held from frame `from` to `to` sounded: its runs from
  // `from` on, and the longest. On this two-core machine shared by many
  // builds the browser's stream into the sound server runs dry now and then
  // (an underrun the page cannot help, up to a few hundred ms at a load of
  // 20), which splits one held tone; so the tone is judged by where it
  // starts and ends and by its pitch in its longest run.
  held(hz, from) {
    const runs = this.sound.sounding(hz, from, this.sound.end, { shortest: 0 });
    const longest = runs.reduce((x, r) => (!x || r[1] - r[0] > x[1] - x[0] ? r : x), null);
    return { runs, longest };
  }

  // Judges a tone held from frame `pressed` to `released`: it starts within
  // 0.5 s of the key, is gone 0.5 s after its release, and sounds at `hz`
  // (within 0.05 Hz) in its longest run, with no other piano tone.
  // `within`: how soon the tone must start (a screen reader takes the keys
  // first and passes them on, in its own time on a busy machine).
  judgeHeld(hz, pressed, released, within = 0.5) {
    const sec = (s) => Math.round(s * RATE);
    const { runs, longest } = this.held(hz, pressed - sec(0.1));
    assert.ok(runs.length > 0, `no ${hz} Hz`);
    assert.ok(runs[0][0] - pressed < sec(within),
      `${hz} Hz starts ${(runs[0][0] - pressed) / RATE} s after its key: ${JSON.stringify(runs)}`);
    assert.ok(runs[runs.length - 1][1] - released < sec(within),
      `${hz} Hz sounds on after its release`);
    assert.ok(longest[1] - longest[0] > sec(0.25), `${hz} Hz only in pieces: ${JSON.stringify(runs)}`);
    const found = this.sound.frequency(hz, longest[0] + sec(0.05), longest[1] - sec(0.05));
    assert.ok(Math.abs(found - hz) < 0.05, `${found} Hz`);
    assert.deepEqual(this.sound.heard(longest[0] + sec(0.05), longest[1] - sec(0.05), TONES_HZ),
      [TONES_HZ.indexOf(hz)]);
  }

  // The key typist (keys.py), one process for the desk's life so that a key
  // is typed the moment it is asked for; talked to through two FIFOs, read
  // here without waiting on the event loop, so down() and up() stay plain calls.
  async startKeys() {
    const commands = join(this.dir, 'keys-in');
    const answers = join(this.dir, 'keys-out');
    execFileSync('mkfifo', [commands, answers]);
    const keys = spawn('python3', [join(dirname(fileURLToPath(import.meta.url)), 'keys.py'),
      commands, answers], { stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, DISPLAY: this.display } });
    this.children.push(keys);
    await new Promise((resolve, reject) => {
      keys.stdout.once('data', resolve);
      keys.once('exit', (code) => reject(new Error(`keys.py ended (${code})`)));
      keys.once('error', reject);
    });
    this.keysIn = openSync(commands, 'w');
    this.keysOut = openSync(answers, 'r');
  }

  // Types one key change through keys.py; returns once the X server took it.
  key(change, keysym) {
    writeSync(this.keysIn, `${change} ${keysym}\n`);
    const answer = Buffer.alloc(1);
    if (readSync(this.keysOut, answer, 0, 1, null) !== 1) throw new Error('keys.py is gone');
    if (answer[0] !== 'k'.charCodeAt(0)) throw new Error(`no key ${keysym} on the keyboard`);
  }

  xdo(...args) {
    return execFileSync('xdotool', args, { env: this.env, encoding: 'utf8' }).trim();
  }

  // Key changes through XTest, by X keysym name ('a', 'space', 'Escape',
  // 'Return', '1'); returns when the X server took it (performance.now()).
  down(keysym) {
    this.key('down', keysym);
    return performance.now();
  }
  up(keysym) { this.key('up', keysym); }
  async tap(keysym, holdMs = 60) {
    const at = this.down(keysym);
    await sleep(holdMs);
    this.up(keysym);
    return at;
  }

  // The browser's windows that show (ids, as xdotool gives them), by its X
  // class ('chromium', 'firefox'): a permission bubble or prompt is a window
  // of its own, beside the browser's main window.
  windows(windowClass) {
    let out = '';
    try {
      out = this.xdo('search', '--onlyvisible', '--class', windowClass);
    } catch {
      return [];  // xdotool fails when nothing matches
    }
    return out.split('\n').filter((id) => id !== '');
  }

  // Waits for the browser's first window, raises it, gives it the keyboard,
  // and types `url` into its address bar with Enter, as a person opens a page.
  async open(windowClass, url) {
    const id = await waitFor(() => this.windows(windowClass)[0], `a ${windowClass} window`, 30000);
    this.focus(id);
    await this.typeAddress(url, { fromPage: false });
    return id;
  }

  // From a page, F6 takes the focus to the address bar (Ctrl+L would be a
  // piano key, L, to a trainer that runs); in a new window Ctrl+L does,
  // where F6 would leave it.
  async typeAddress(url, { fromPage = true } = {}) {
    this.xdo('key', fromPage ? 'F6' : 'ctrl+l');
    await sleep(200);
    this.xdo('type', '--delay', '5', url);
    this.xdo('key', 'Return');
  }

  // Raises a window and gives it the keyboard focus, as the window manager
  // does for a window a person brings forward.
  focus(windowId) {
    this.xdo('windowactivate', '--sync', windowId);
  }

  close() {
    this.closing = true;
    for (const fd of [this.keysIn, this.keysOut]) {
      if (fd !== undefined) closeSync(fd);
    }
    for (const child of this.children.reverse()) {
      child.kill('SIGTERM');
    }
    for (const cleanup of this.cleanups) cleanup();
    rmSync(this.dir, { recursive: true, force: true });
  }
}

// A browser on the desk with a fresh profile, as a person starts it: no
// switches beyond what running as root in a container needs, and no
// automation flags that change what the page meets (puppeteer's own set is
// left out). Puppeteer only watches, over the browser's debugging pipe.
// Returns { browser, page, windowClass }.
export async function launch(desk, kind, { language = 'de-DE', extraArgs = [] } = {}) {
  const profile = mkdtempSync(join(desk.dir, 'profile-'));
  if (kind === 'firefox') {
    const browser = await puppeteer.launch({
      browser: 'firefox', executablePath: BROWSERS.firefox, headless: false,
      userDataDir: profile, env: { ...desk.env, HOME: desk.dir },
      extraPrefsFirefox: { 'intl.accept_languages': language },
    });
    const [page] = await browser.pages();
    return { browser, page, windowClass: 'firefox' };
  }
  const browser = await puppeteer.launch({
    executablePath: BROWSERS.chromium, headless: false, pipe: true, ignoreDefaultArgs: true,
    args: [...NO_SANDBOX, '--no-first-run', '--no-default-browser-check',
      '--password-store=basic', `--user-data-dir=${profile}`, `--lang=${language}`,
      '--remote-debugging-pipe', ...extraArgs, 'about:blank'],
    env: { ...desk.env, LANGUAGE: language.replace('-', '_') },
  });
  const [page] = await browser.pages();
  return { browser, page, windowClass: 'chromium' };
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
