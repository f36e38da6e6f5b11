// Touch to sound on the web edition, next to a key in the same run: Chromium
// with touch emulation on a phone's viewport, the built site served from
// 127.0.0.1 (the real voices). Each press is timed from the wall clock just
// before Input.dispatchTouchEvent (or Input.dispatchKeyEvent) is sent to the
// wall clock at which the worklet rendered the block holding its tone's first
// sounding frame, and again from the page's event (pointerdown, keydown).
// Touches on tone 0 and presses of A alternate, at irregular intervals.
//
//   scripts/build-web.sh && (cd tests/web && npm ci) && node bench/web_touch_latency.js [presses]
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

import { PHONE, openTouch, tone, STOP } from '../tests/web/fingers.js';
import { serve } from '../tests/web/server.js';
import { sleep } from '../tests/web/session.js';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const presses = Number(process.argv[2] || 40);

function summary(values) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return `min ${v[0].toFixed(1)}, median ${at(0.5).toFixed(1)}, 95th ${at(0.95).toFixed(1)}, ` +
    `max ${v[v.length - 1].toFixed(1)} ms (${v.length})`;
}

const server = await serve([join(ROOT, 'build-web/site'), join(ROOT, 'tests/web')]);
const s = await openTouch(server.url + '?voices=en', { viewport: PHONE });
const delays = { touch: [], touchEvent: [], key: [], keyEvent: [] };
try {
  await sleep(500);  // the page has fetched the program and the voices
  await s.fingers.tap('#start');
  for (let i = 0; i < 200 && (await s.listen()).firstLoud(0) < 0; ++i) await sleep(50);
  await sleep(500);
  await s.fingers.tap(STOP);  // cut the instructions
  await sleep(300);
  for (let p = 0; p < presses; ++p) {
    const touch = p % 2 === 0;
    const before = (await s.listen()).end;
    const sent = touch ? await s.fingers.down(0, tone(0)) : Date.now();
    if (!touch) await s.down('KeyA');
    await sleep(120);
    if (touch) await s.fingers.up(); else await s.up('KeyA');
    await sleep(80 + Math.random() * 60);
    const sound = await s.listen();
    const onset = sound.firstLoud(before);
    const event = (await s.keys()).filter((k) => k.type === (touch ? 'pointerdown' : 'keydown'))
      .pop();
    if (onset < 0 || !event) continue;
    const heard = sound.wallOf(onset);
    delays[touch ? 'touch' : 'key'].push(heard - sent);
    delays[touch ? 'touchEvent' : 'keyEvent'].push(heard - event.wall);
  }
} finally {
  await s.close();
  server.close();
}
console.log(`touch sent to first frame of its tone:  ${summary(delays.touch)}`);
console.log(`key sent to first frame of its tone:    ${summary(delays.key)}`);
console.log(`pointerdown to first frame of its tone: ${summary(delays.touchEvent)}`);
console.log(`keydown to first frame of its tone:     ${summary(delays.keyEvent)}`);
