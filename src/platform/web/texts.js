// Every word the page shows or has read aloud, one table per language, and
// the choice of the page's language (which also picks the voices).
//
// A language needs every key of the English table; a key it lacks falls
// back to English, so a half-done language still reads whole sentences.
// `{name}` in a text is filled from the arguments of text().

export const TEXTS = {
  en: {
    title: 'Chord trainer: ear training on the computer keyboard',
    description: 'Hear a short melody and play it back by ear on the computer keyboard, '
      + 'which becomes a twenty-key piano. Used by ear and keyboard alone.',
    heading: 'Chord trainer',
    application: 'Chord trainer',
    keys: 'Press Space or Enter to start; spoken instructions follow. '
      + 'The piano keys are the home row, A S D F and on, with the row above as the black keys. '
      + 'Digits 1 to 5 choose a level and play a melody; play it back note by note. '
      + 'Enter plays a new melody or the same one again. '
      + 'Esc stops a voice that is speaking, or else ends the trainer.',
    start: 'Press Space or Enter, or the Start button, to start the chord trainer.',
    startButton: 'Start',
    retryButton: 'Try again',
    loading: 'Loading…',
    started: 'Started.',
    ended: 'Ended. Press a key to start again.',
    failed: 'The chord trainer could not be loaded: {reason}. Press Space or Enter, or Try again.',
    failedFile: '{file} answered {status}',
    failedNetwork: '{file} could not be fetched',
    failedBrowser: 'the browser refused it ({message})',
    voiceMissing: 'A voice could not be loaded; the trainer runs without it.',
    midiMissing: 'A MIDI keyboard could not be had.',
    unsupported: 'This browser cannot run the chord trainer: it lacks AudioWorklet or WebAssembly.',
  },
  de: {
    title: 'Akkordtrainer: Gehörbildung auf der Computertastatur',
    description: 'Eine kurze Melodie hören und nach Gehör auf der Computertastatur nachspielen, '
      + 'die zum Klavier mit zwanzig Tasten wird. Nur mit Ohr und Tastatur bedient.',
    heading: 'Akkordtrainer',
    application: 'Akkordtrainer',
    keys: 'Leertaste oder Eingabetaste startet; eine gesprochene Anleitung folgt. '
      + 'Die Klaviertasten sind die Grundreihe, A S D F und weiter, die Reihe darüber die schwarzen Tasten. '
      + 'Die Ziffern 1 bis 5 wählen eine Stufe und spielen eine Melodie; spiele sie Ton für Ton nach. '
      + 'Die Eingabetaste spielt eine neue Melodie oder dieselbe noch einmal. '
      + 'Escape beendet eine sprechende Stimme, sonst den Trainer.',
    start: 'Leertaste, Eingabetaste oder die Schaltfläche Start startet den Akkordtrainer.',
    startButton: 'Start',
    retryButton: 'Noch einmal versuchen',
    loading: 'Lädt …',
    started: 'Gestartet.',
    ended: 'Beendet. Eine Taste startet erneut.',
    failed: 'Der Akkordtrainer konnte nicht geladen werden: {reason}. '
      + 'Leertaste, Eingabetaste oder Noch einmal versuchen.',
    failedFile: '{file} antwortete mit {status}',
    failedNetwork: '{file} war nicht abrufbar',
    failedBrowser: 'der Browser lehnte ab ({message})',
    voiceMissing: 'Eine Stimme konnte nicht geladen werden; der Trainer läuft ohne sie.',
    midiMissing: 'Ein MIDI-Keyboard war nicht zu bekommen.',
    unsupported: 'Dieser Browser kann den Akkordtrainer nicht abspielen: ihm fehlt AudioWorklet oder WebAssembly.',
  },
};

// German for a German browser, English otherwise; ?voices=de or ?voices=en
// in the address decides instead.
export function chooseLanguage() {
  const asked = new URLSearchParams(location.search).get('voices');
  if (asked && asked in TEXTS) {
    return asked;
  }
  return (navigator.language || '').toLowerCase().startsWith('de') ? 'de' : 'en';
}

// The page's language, chosen once.
export const language = chooseLanguage();

// Where the voices of a language lie: the originals (German) in snd/, every
// other language in snd/<ll>/.
export function voiceFolder(lang = language) {
  return lang === 'de' ? 'snd/' : `snd/${lang}/`;
}

// The text `key` in the page's language, with `{name}` filled from `args`.
export function text(key, args = {}) {
  const table = TEXTS[language] || TEXTS.en;
  const template = table[key] ?? TEXTS.en[key];
  if (template === undefined) {
    throw new Error(`no text "${key}"`);
  }
  return template.replace(/\{(\w+)\}/g, (_, name) => String(args[name] ?? ''));
}
