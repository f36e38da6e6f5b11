"""The voices follow the system's language, heard as a player hears them: the
real program with stand-in voices of a distinct pitch per language beside it
(German in snd/, English, French, Spanish, Russian and Brazilian Portuguese
in snd/<tag>/), started under a given locale; the instructions it plays tell
which folder it chose.

Under Wine the language is Windows' UI language, which Wine takes from the
locale it starts in (LANG, with the locale made for the tests through
LOCPATH by scripts/test-windows.sh): one run with a French one.
"""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import INSTRUCTIONS_HZ_OF, KEY_ESC, Session  # noqa: E402

# What the locale says, and whose instructions are then heard.
CASES = [
    ("a French locale", {"LANG": "fr_FR.UTF-8"}, "fr"),
    ("a French Canadian one in LC_ALL", {"LC_ALL": "fr_CA.UTF-8", "LANG": "es_ES.UTF-8"}, "fr"),
    ("a German locale", {"LANG": "de_DE.UTF-8"}, "de"),
    ("the C locale", {"LANG": "C.UTF-8"}, "de"),
    ("no locale at all", {"LANG": None}, "de"),
    ("a Russian locale", {"LANG": "ru_RU.UTF-8"}, "ru"),
    ("a Brazilian one", {"LANG": "pt_BR.UTF-8"}, "pt-BR"),
    ("Brazil first in LANGUAGE under C", {"LANGUAGE": "pt_BR:fr", "LC_ALL": "C"}, "pt-BR"),
    ("a language without voices", {"LANG": "ja_JP.UTF-8"}, "en"),
    ("LANGUAGE over LANG", {"LANGUAGE": "ja:es:fr", "LANG": "fr_FR.UTF-8"}, "es"),
]
WINE_CASES = ["a French locale"]


def hears_instructions(test, session, language):
    """The instructions of `language` sound; then Esc stops them and Esc ends."""
    session.wait_ready()
    session.wait_for_tone(INSTRUCTIONS_HZ_OF[language], timeout=10.0)
    end = session.now()
    capture = session.capture()
    for other, hz in INSTRUCTIONS_HZ_OF.items():
        if other != language:
            test.assertFalse(capture.has_tone(hz, end - 0.3, end, tolerance=2.0),
                             "the %s instructions sound too" % other)
    session.tap(KEY_ESC)
    session.wait_until(session.now() + 0.3)
    session.tap(KEY_ESC)
    test.assertEqual(session.wait_exit(), 0)


class VoicesFollowTheSystemsLanguage(unittest.TestCase):
    def test_the_locale_chooses_the_instructions(self):
        for name, env, language in CASES:
            with self.subTest(name):
                if harness.UNDER_WINE and name not in WINE_CASES:
                    self.skipTest("under Wine one run with a French Windows UI language")
                with Session(extra_env=env) as s:
                    hears_instructions(self, s, language)
                    self.assertEqual(s.stderr_lines(), [])

    def test_a_voice_missing_from_the_languages_folder_comes_from_the_originals(self):
        if harness.UNDER_WINE:
            self.skipTest("the native run covers it; the choice under Wine is covered above")

        def without_french_instructions(snd):
            os.remove(os.path.join(snd, "fr", "Anleitung.ogg"))

        with Session(extra_env={"LANG": "fr_FR.UTF-8"},
                     prepare_voices=without_french_instructions) as s:
            hears_instructions(self, s, "de")
            lines = s.stderr_lines()
            self.assertEqual(len(lines), 1, lines)
            self.assertIn(os.path.join("snd", "fr", "Anleitung.ogg"), lines[0])
            self.assertIn("using", lines[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
