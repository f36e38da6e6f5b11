// The page's one line, which is also its polite live region: what it shows
// before the start is what a screen reader announces when it changes. While
// the trainer runs the line is clipped out of sight but stays in the
// accessibility tree, so announcements still reach the listener.
import { text } from './texts.js';

const line = document.getElementById('line');
let pending = 0;

// Puts the text of `key` (or the texts of several keys, one after the other)
// on the line and so has it read aloud. The same words twice are announced
// twice: the line is emptied first, as a screen reader reads only changes.
export function announce(key, args = {}) {
  const words = (Array.isArray(key) ? key : [key]).map((k) => text(k, args)).join(' ');
  clearTimeout(pending);
  if (line.textContent === words) {
    line.textContent = '';
    pending = setTimeout(() => { line.textContent = words; }, 100);
  } else {
    line.textContent = words;
  }
}
