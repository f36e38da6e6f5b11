// Touch as a phone or a tablet gives it, in Chromium: the page loaded with
// touch emulation and a mobile viewport (before its scripts run, so that it
// meets a coarse pointer from the start), and fingers put down, slid and
// lifted through the DevTools protocol's Input.dispatchTouchEvent, each at
// a point of an element. Firefox's WebDriver BiDi has no touch emulation.
import { writeFile } from 'node:fs/promises';

import { Session, sleep } from './session.js';

export const PHONE = { width: 390, height: 844 };
export const PHONE_SIDEWAYS = { width: 844, height: 390 };
export const TABLET = { width: 820, height: 1180 };

// Installed into the page after the session's hook: each pointer press and
// release on a key or a button of the touch piano, stamped as the hook
// stamps keys (code: "tone0".."tone19", "digit1".."digit5", "Enter", "Escape").
function stampPointers() {
  const stamp = (event) => {
    const ct = window.__ct;
    const target = event.target instanceof Element
      && event.target.closest('[data-tone], [data-digit], [data-key]');
    if (!ct || !target) return;
    const d = target.dataset;
    const c = ct.context;
    ct.keys.push({ type: event.type, pointer: event.pointerType,
      code: d.tone !== undefined ? `tone${d.tone}` : d.digit ? `digit${d.digit}` : d.key,
      wall: performance.timeOrigin + event.timeStamp,
      frame: c ? Math.round(c.currentTime * c.sampleRate) : -1 });
  };
  for (const type of ['pointerdown', 'pointerup', 'pointercancel']) {
    window.addEventListener(type, stamp, true);
  }
}

// A session on `url` as a touch device of `viewport`; touch: false gives a
// desktop with a mouse at the same size.
export async function openTouch(url, { viewport = PHONE, language = 'en-US', touch = true } = {}) {
  const s = await Session.open(url, {
    browser: 'chromium',
    language,
    beforeLoad: async (page) => {
      const cdp = await page.createCDPSession();
      if (touch) {
        await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
      }
      await cdp.send('Emulation.setDeviceMetricsOverride', { ...viewport, deviceScaleFactor: 1,
        mobile: touch });
      await page.evaluateOnNewDocument(stampPointers);
      page.emulation = cdp;  // kept attached: the emulation lasts while it is
    },
  });
  s.fingers = new Fingers(s);
  return s;
}

// A PNG of the page as the emulated screen shows it (puppeteer's own
// screenshot would go by its default viewport, not this one).
export async function screenshot(s, path) {
  const { data } = await s.page.emulation.send('Page.captureScreenshot', { format: 'png' });
  await writeFile(path, Buffer.from(data, 'base64'));
}

export class Fingers {
  constructor(session) {
    this.s = session;
    this.points = new Map();  // id -> {x, y}
  }

  // A point of the element `selector`: fx, fy are fractions of its width and
  // height from its top left corner (the centre by default).
  async at(selector, fx = 0.5, fy = 0.5) {
    const box = await this.s.page.$eval(selector, (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    });
    return { x: box.x + fx * box.width, y: box.y + fy * box.height };
  }

  // Sends the fingers as they are now; returns the wall clock just before.
  async send(type) {
    const touchPoints = type === 'touchEnd' ? [] : [...this.points].map(([id, p]) => ({
      x: p.x, y: p.y, id, radiusX: 4, radiusY: 4, force: 1 }));
    const wall = Date.now();
    await this.s.cdp.send('Input.dispatchTouchEvent', { type, touchPoints });
    return wall;
  }

  // Puts finger `id` down on `selector` (at fx, fy of it).
  async down(id, selector, fx, fy) {
    this.points.set(id, await this.at(selector, fx, fy));
    return this.send('touchStart');
  }

  // Slides finger `id` onto `selector` in `steps` moves along a straight line.
  async slide(id, selector, { fx, fy, steps = 8, stepMs = 15 } = {}) {
    const from = this.points.get(id);
    const to = await this.at(selector, fx, fy);
    for (let k = 1; k <= steps; ++k) {
      this.points.set(id, { x: from.x + (to.x - from.x) * k / steps,
        y: from.y + (to.y - from.y) * k / steps });
      await this.send('touchMove');
      await sleep(stepMs);
    }
  }

  // Lifts every finger.
  async up() {
    this.points.clear();
    return this.send('touchEnd');
  }

  // One finger on `selector` for `holdMs`, then lifted.
  async tap(selector, holdMs = 80) {
    await this.down(0, selector);
    await sleep(holdMs);
    await this.up();
  }
}

export const tone = (index) => `[data-tone="${index}"]`;
export const digit = (n) => `[data-digit="${n}"]`;
export const AGAIN = '[data-key="Enter"]';
export const STOP = '[data-key="Escape"]';
