// A melody as the page plays it, heard: its notes one a second, the last
// held 1.9 s, each judged by the piano tone that sounds loudest in it.
import assert from 'node:assert/strict';

import { TONES_HZ } from './listen.js';
import { sleep } from './session.js';

// The piano tones heard throughout start..end.
export function tonesIn(sound, start, end) {
  return sound.heard(start, end, TONES_HZ);
}

// The tone sounding loudest throughout start..end, or -1.
export function loudestTone(sound, start, end) {
  let best = -1;
  let loudest = 0.05;
  TONES_HZ.forEach((hz, i) => {
    const level = sound.level(hz, start, end - start);
    if (level > loudest) {
      best = i;
      loudest = level;
    }
  });
  return best;
}

// Waits for a melody of `notes` notes to be played (one a second, the last
// held 1.9 s) after `from`; returns its tone indexes.
export async function hearMelody(s, from, notes) {
  const rate = await s.rate();
  let sound = await s.listen();
  let first = -1;
  const deadline = Date.now() + 5000;
  while (first < 0 && Date.now() < deadline) {
    await sleep(100);
    sound = await s.listen();
    const heard = sound.notes(from, sound.end, 0.2);
    if (heard.length) first = heard[0][0];
  }
  assert.ok(first >= 0, 'no melody heard');
  assert.ok(first - from < 0.3 * rate, 'the first note comes at once');
  await s.waitFrame(first + Math.round((notes - 1 + 1.9 + 0.2) * rate));
  sound = await s.listen();
  const melody = [];
  for (let k = 0; k < notes; ++k) {
    const at = first + Math.round((k + 0.25) * rate);
    melody.push(loudestTone(sound, at, at + Math.round(0.5 * rate)));
  }
  assert.ok(!melody.includes(-1), `a note of the melody was not heard: ${melody}`);
  // The last note is held 1.9 s, then silence.
  const end = first + Math.round((notes - 1 + 1.9) * rate);
  assert.deepEqual(tonesIn(sound, end - Math.round(0.3 * rate), end - Math.round(0.1 * rate)),
    [melody[notes - 1]]);
  assert.deepEqual(tonesIn(sound, end + Math.round(0.08 * rate), end + Math.round(0.2 * rate)), []);
  return melody;
}
