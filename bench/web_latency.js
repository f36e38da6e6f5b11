// The web edition's delays, measured in Chromium on the built site served
// from 127.0.0.1 (the real voices): from the first key to the first frame of
// the instructions, and from a key event to the first frame of its tone, both
// taken from the page's event time to the wall clock at which the worklet
// rendered the frame. Also prints the output latency the browser reports.
//
//   scripts/build-web.sh && (cd tests/web && npm ci) && node bench/web_latency.js [runs] [presses]
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

import { serve } from '../tests/web/server.js';
import { Session, sleep } from '../tests/web/session.js';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const runs = Number(process.argv[2] || 10);
const presses = Number(process.argv[3] || 40);

function summary(values) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return `min ${v[0].toFixed(1)}, median ${at(0.5).toFixed(1)}, 95th ${at(0.95).toFixed(1)}, ` +
    `max ${v[v.length - 1].toFixed(1)} ms (${v.length})`;
}

const server = await serve([join(ROOT, 'build-web/site'), join(ROOT, 'tests/web')]);
const startDelays = [];
const keyDelays = [];
let latency = null;
for (let run = 0; run < runs; ++run) {
  const s = await Session.open(server.url + '?voices=de');
  try {
    await sleep(500);  // the page has fetched the program and the voices
    await s.tap('Space');
    let sound;
    let first = -1;
    for (let i = 0; i < 100 && first < 0; ++i) {
      await sleep(50);
      sound = await s.listen();
      first = sound.firstLoud(sound.first);
    }
    const key = (await s.keys()).find((k) => k.code === 'Space');
    startDelays.push(sound.wallOf(first) - key.wall);
    latency = { ...(await s.now()), ...(await s.latencies()) };
    await s.tap('Escape');  // cut the instructions
    await sleep(300);
    for (let p = 0; p < presses / runs; ++p) {
      const before = (await s.listen()).end;
      await s.down('KeyA');
      await sleep(120);
      await s.up('KeyA');
      await sleep(80 + Math.random() * 40);
      sound = await s.listen();
      const onset = sound.firstLoud(before);
      const down = (await s.keys()).filter((k) => k.code === 'KeyA' && k.type === 'keydown').pop();
      if (onset >= 0) keyDelays.push(sound.wallOf(onset) - down.wall);
    }
  } finally {
    await s.close();
  }
}
server.close();
console.log(`first key to first instructions frame: ${summary(startDelays)}`);
console.log(`key event to first frame of its tone:  ${summary(keyDelays)}`);
console.log(`sample rate ${latency.rate}, outputLatency ${latency.outputLatency * 1000} ms, ` +
  `baseLatency ${latency.baseLatency * 1000} ms`);
