// Every word the page shows or has read aloud, and the choice of the page's
// language (which also picks the voices).
//
// The words come from the language folders: snd/page.json (German) and
// snd/<tag>/page.json, one flat JSON object of texts each, gathered by the
// build into languages.js. English's object names every text; the build
// stops when a folder lacks one. `{name}` in a text is filled from the
// arguments of text().
import { TEXTS } from './languages.js';

export { TEXTS };

// The tag of the folder for a browser's language tag: the region's folder
// where one exists ("pt-BR"), else the language's ("fr-CA" is "fr"), else
// null. A script subtag is passed over ("zh-Hant-TW" asks for "zh-TW").
export function folderOf(tag) {
  const parts = String(tag).split(/[-_]/);
  const lang = parts[0].toLowerCase();
  const region = parts.slice(1).find((p) => /^([A-Za-z]{2}|[0-9]{3})$/.test(p));
  const regional = region ? `${lang}-${region.toUpperCase()}` : null;
  if (regional && Object.hasOwn(TEXTS, regional)) {
    return regional;
  }
  return Object.hasOwn(TEXTS, lang) ? lang : null;
}

// The browser's languages in its order of preference choose: the first that
// has a folder, else English. ?voices=<tag> in the address decides instead.
export function chooseLanguage(asked = new URLSearchParams(location.search).get('voices'),
  preferred = navigator.languages && navigator.languages.length ? navigator.languages
    : [navigator.language || '']) {
  if (asked && Object.hasOwn(TEXTS, asked)) {
    return asked;
  }
  for (const tag of preferred) {
    const folder = folderOf(tag);
    if (folder) {
      return folder;
    }
  }
  return 'en';
}

// The page's language, chosen once.
export const language = chooseLanguage();

// Where the voices of a language lie: the originals (German) in snd/, every
// other language in snd/<tag>/.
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
