// A browser session on the built site: launches the browser, loads the page,
// types keys as a person does (trusted events through the DevTools protocol,
// with the layout's own `key` for each physical `code`), and hears what the
// page plays through the test-only recorder worklet (recorder.js).
//
// Time. Every time here is in frames of the page's AudioContext (seconds =
// frames / rate): the recorder stamps each block with the frame it was
// rendered at, and each key is stamped, as the page receives it, with the
// context's current frame.
import { createRequire } from 'node:module';
import puppeteer from 'puppeteer-core';
import { Sound } from './listen.js';

// Installed into the page before its own scripts run.
function hook() {
  // Firefox runs this in its own error pages too (a reload with the server
  // gone passes through one), where there is no audio to hear.
  if (typeof AudioWorklet === 'undefined') return;
  const heard = [];
  const keys = [];
  const ct = { heard, keys, context: null, errors: [] };
  window.__ct = ct;
  const addModule = AudioWorklet.prototype.addModule;
  AudioWorklet.prototype.addModule = async function (url, options) {
    await addModule.call(this, '/recorder.js');
    return addModule.call(this, url, options);
  };
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (target, ...rest) {
    if (target instanceof AudioDestinationNode && !this.isRecorder) {
      ct.context = target.context;
      const recorder = new AudioWorkletNode(target.context, 'test-recorder', {
        numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2],
      });
      recorder.isRecorder = true;
      recorder.port.onmessage = (event) => heard.push(event.data);
      connect.call(recorder, target);
      return connect.call(this, recorder, ...rest);
    }
    return connect.call(this, target, ...rest);
  };
  const stamp = (event) => {
    const c = ct.context;
    keys.push({ type: event.type, code: event.code, repeat: event.repeat,
      wall: performance.timeOrigin + event.timeStamp,
      frame: c ? Math.round(c.currentTime * c.sampleRate) : -1, state: c ? c.state : 'none' });
  };
  window.addEventListener('keydown', stamp, true);
  window.addEventListener('keyup', stamp, true);
  // After the page's own listener: whether it kept the key from the browser.
  const prevented = (event) => {
    const k = keys.findLast((e) => e.type === event.type && e.code === event.code);
    if (k) k.prevented = event.defaultPrevented;
  };
  window.addEventListener('keydown', prevented);
  window.addEventListener('keyup', prevented);
  ct.take = () => {
    const blocks = heard.splice(0);
    return blocks.map((b) => {
      const bytes = new Uint8Array(b.samples.buffer);
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      return { start: b.start, data: btoa(text), walls: b.walls, block: b.block };
    });
  };
  // Never outputLatency: in Firefox ESR, read while the program starts in
  // the worklet, it hangs the page's main thread for good (a lock wait).
  ct.now = () => {
    const c = ct.context;
    return c ? { frame: Math.round(c.currentTime * c.sampleRate), rate: c.sampleRate,
      state: c.state } : null;
  };
}

// Windows virtual-key codes the browser reports for a code on a US layout.
const VK = {
  Escape: 27, Enter: 13, NumpadEnter: 13, Semicolon: 186, Quote: 222, BracketRight: 221,
  Backslash: 220, Slash: 191, Space: 32, Tab: 9, F5: 116,
};
function vkOf(code) {
  if (code in VK) return VK[code];
  if (/^Key[A-Z]$/.test(code)) return code.charCodeAt(3);
  if (/^Digit[0-9]$/.test(code)) return code.charCodeAt(5);
  return 0;
}
// What a US layout types on a code.
const US_KEY = { Escape: 'Escape', Enter: 'Enter', NumpadEnter: 'Enter', Semicolon: ';',
  Quote: "'", BracketRight: ']', Backslash: '\\', Slash: '/', Space: ' ', Tab: 'Tab', F5: 'F5' };
function usKey(code) {
  if (code in US_KEY) return US_KEY[code];
  if (/^Key[A-Z]$/.test(code)) return code[3].toLowerCase();
  if (/^Digit[0-9]$/.test(code)) return code[5];
  return code;
}

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

// Chromium will not start as root with its sandbox; a player's browser keeps it.
export const NO_SANDBOX = process.getuid?.() === 0 ? ['--no-sandbox'] : [];

export const BROWSERS = {
  chromium: process.env.CHROMIUM || '/usr/bin/chromium',
  firefox: process.env.FIREFOX || '/usr/bin/firefox-esr',
};

export class Session {
  // browser: 'chromium' (over the DevTools protocol) or 'firefox' (over
  // WebDriver BiDi, which types keys by a US layout only and cannot mark a
  // key event as an auto-repeat).
  static async open(url, { browser = 'chromium', layout = {}, beforeLoad = null,
    language = 'de-DE', waitUntil = 'load' } = {}) {
    const s = new Session();
    s.kind = browser;
    if (browser === 'firefox') {
      s.browser = await puppeteer.launch({
        browser: 'firefox',
        executablePath: BROWSERS.firefox,
        headless: true,
        extraPrefsFirefox: { 'intl.accept_languages': language },
        dumpio: !!process.env.CT_DUMPIO,
      });
    } else {
      s.browser = await puppeteer.launch({
        executablePath: BROWSERS.chromium,
        headless: true,
        args: ['--headless=new', ...NO_SANDBOX, '--autoplay-policy=user-gesture-required',
          `--lang=${language}`, '--disable-background-timer-throttling',
          '--disable-renderer-backgrounding'],
        env: { ...process.env, LANGUAGE: language },
      });
    }
    s.page = await s.browser.newPage();
    s.console = [];
    s.page.on('console', (m) => s.console.push(`${m.type()}: ${m.text()}`));
    s.page.on('pageerror', (e) => s.console.push(`pageerror: ${e.message}`));
    s.requests = [];
    s.page.on('request', (r) => s.requests.push(r.url()));
    s.layout = layout;
    s.cdp = null;
    if (browser !== 'firefox') {
      s.cdp = await s.page.createCDPSession();
      // The browser's language, as navigator.language reports it.
      await s.cdp.send('Network.setUserAgentOverride', {
        userAgent: await s.browser.userAgent(), acceptLanguage: language,
      });
      await s.cdp.send('Emulation.setLocaleOverride', { locale: language });
    }
    await s.page.evaluateOnNewDocument(hook);
    if (beforeLoad) {
      await beforeLoad(s.page);
    }
    await s.page.goto(url, { waitUntil });
    s.sound = new Sound();
    return s;
  }

  async close() {
    await this.browser.close();
  }

  // The `key` this session's layout types on a physical code.
  keyOf(code) {
    return this.layout[code] || usKey(code);
  }

  async keyEvent(type, code, { autoRepeat = false } = {}) {
    if (!this.cdp) {
      if (autoRepeat || Object.keys(this.layout).length) {
        throw new Error('WebDriver BiDi types neither auto-repeats nor other layouts');
      }
      // BiDi names a key by what it types where puppeteer has no name for it.
      const key = code === 'Space' ? ' ' : code;
      await (type === 'keyUp' ? this.page.keyboard.up(key) : this.page.keyboard.down(key));
      return;
    }
    const key = this.keyOf(code);
    await this.cdp.send('Input.dispatchKeyEvent', {
      type, code, key, autoRepeat,
      windowsVirtualKeyCode: vkOf(code), nativeVirtualKeyCode: vkOf(code),
    });
  }
  async down(code, options) { await this.keyEvent('rawKeyDown', code, options); }
  async up(code) { await this.keyEvent('keyUp', code); }
  async tap(code, holdMs = 60) {
    await this.down(code);
    await sleep(holdMs);
    await this.up(code);
  }

  // The page's line: its words, its role, and whether it can be seen (a
  // line clipped to a pixel, as while the program runs, cannot).
  async line() {
    return this.page.$eval('#line', (p) => {
      const style = getComputedStyle(p);
      const box = p.getBoundingClientRect();
      return {
        text: p.textContent, role: p.getAttribute('role'),
        visible: style.visibility !== 'hidden' && style.display !== 'none'
          && style.clipPath === 'none' && box.width > 1 && box.height > 1,
      };
    });
  }

  // Waits until the line reads `pattern`; returns its text.
  async waitForLine(pattern, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const { text } = await this.line();
      if (pattern.test(text)) return text;
      if (Date.now() > end) throw new Error(`the line reads "${text}", not ${pattern}`);
      await sleep(50);
    }
  }

  // The Start button: its label, whether it shows, whether it has the focus.
  async button() {
    return this.page.$eval('#start', (b) => ({
      text: b.textContent, visible: !b.hidden && b.getBoundingClientRect().width > 0,
      focused: document.activeElement === b,
    }));
  }

  // The element with the keyboard focus, and the application it lies in.
  async focus() {
    return this.page.evaluate(() => {
      const e = document.activeElement;
      const app = e && e.closest('[role="application"]');
      return { id: e ? e.id : null, tag: e ? e.tagName : null,
        application: app ? { name: app.getAttribute('aria-label'),
          description: app.getAttribute('aria-describedby')
            .split(' ').map((id) => document.getElementById(id).textContent).join(' ') } : null };
    });
  }

  // axe-core's violations on the page as it is now (every impact).
  async axe() {
    if (!(await this.page.evaluate(() => typeof window.axe === 'object'))) {
      await this.page.addScriptTag({ path: AXE });
    }
    return this.page.evaluate(async () => {
      const result = await window.axe.run(document, { resultTypes: ['violations'] });
      return result.violations.map((v) => ({ id: v.id, impact: v.impact,
        nodes: v.nodes.map((n) => n.target.join(' ')) }));
    });
  }

  async now() { return this.page.evaluate(() => window.__ct.now()); }
  async keys() { return this.page.evaluate(() => window.__ct.keys); }
  async rate() { return (await this.now()).rate; }
  // The latencies the browser reports, for the benchmark; Chromium only (see
  // ct.now).
  async latencies() {
    return this.page.evaluate(() => {
      const c = window.__ct.context;
      return { outputLatency: c.outputLatency, baseLatency: c.baseLatency };
    });
  }

  // Everything heard so far, as a Sound.
  async listen() {
    const blocks = await this.page.evaluate(() => window.__ct.take());
    for (const b of blocks) {
      const bytes = Buffer.from(b.data, 'base64');
      this.sound.add(b.start, new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4));
      b.walls.forEach((wall, i) => this.sound.walls.push([b.start + i * b.block, wall]));
    }
    const now = await this.now();
    if (now) {
      this.sound.rate = now.rate;
    }
    return this.sound;
  }

  // Waits until the context's clock reaches `frame`.
  async waitFrame(frame, timeoutMs = 20000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const now = await this.now();
      if (now && now.frame >= frame) return;
      if (Date.now() > end) {
        throw new Error(`the sound's clock stands at ${JSON.stringify(now)}, not at ${frame}`);
      }
      await sleep(20);
    }
  }
  async waitSeconds(seconds) {
    const now = await this.now();
    await this.waitFrame(now.frame + Math.round(seconds * now.rate));
  }

  // Waits until `hz` is heard after frame `from`; returns the frame it starts at.
  async waitForTone(hz, from, timeoutMs = 10000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      const sound = await this.listen();
      const runs = sound.sounding(hz, from, sound.end);
      if (runs.length) return runs[0][0];
      await sleep(50);
    }
    throw new Error(`no ${hz} Hz tone heard`);
  }

  async waitForMessage(pattern, timeoutMs = 5000) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      if (this.console.some((m) => pattern.test(m))) return;
      await sleep(50);
    }
    throw new Error(`no console message like ${pattern}: ${JSON.stringify(this.console)}`);
  }
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
