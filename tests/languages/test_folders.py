"""The language folders as the build reads them (cmake/languages.cmake): the
shipped ones are whole, every page text in every language; and a copy in
which one folder lacks a voice, its settings or a page text stops the build
with that folder named. The folders are taken from snd/, never named here.

Run by CTest: python3 test_folders.py <source dir>
"""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..")
SND = os.path.join(SOURCE, "snd")
CHECK = os.path.join(SOURCE, "cmake", "languages.cmake")


def folders():
    """Every language folder's tag, from its language.conf."""
    return sorted(os.path.basename(os.path.dirname(conf))
                  for conf in glob.glob(os.path.join(SND, "*", "language.conf")))


def check(snd):
    return subprocess.run(["cmake", "-DCT_SND=" + snd, "-P", CHECK],
                          capture_output=True, text=True, check=False)


class TheLanguageFolders(unittest.TestCase):
    def test_the_shipped_folders_are_whole(self):
        result = check(SND)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("%d languages" % (len(folders()) + 1), result.stderr)

    def test_every_page_text_in_every_language(self):
        with open(os.path.join(SND, "en", "page.json"), encoding="utf-8") as f:
            model = json.load(f)
        for tag in ["de"] + folders():
            folder = SND if tag == "de" else os.path.join(SND, tag)
            with open(os.path.join(folder, "page.json"), encoding="utf-8") as f:
                page = json.load(f)
            with self.subTest(tag):
                self.assertEqual(sorted(page), sorted(model))
                for key, value in page.items():
                    self.assertIsInstance(value, str, key)
                    # The same {name} places to fill as English's.
                    self.assertEqual(
                        sorted(part.split("}")[0] for part in value.split("{")[1:]),
                        sorted(part.split("}")[0] for part in model[key].split("{")[1:]),
                        "%s: %s" % (tag, key))


class ABrokenFolderStopsTheBuild(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.snd = os.path.join(self.tmp, "snd")
        shutil.copytree(SND, self.snd)
        # The last folder in C order: any one would do.
        self.tag = folders()[-1]
        self.folder = os.path.join(self.snd, self.tag)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def fails_naming_the_folder(self, what):
        result = check(self.snd)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("snd/%s/: " % self.tag, result.stderr)
        self.assertIn(what, result.stderr)

    def test_a_missing_voice(self):
        os.remove(os.path.join(self.folder, "Bravo.ogg"))
        self.fails_naming_the_folder("no Bravo.ogg")

    def test_a_missing_page_text(self):
        path = os.path.join(self.folder, "page.json")
        with open(path, encoding="utf-8") as f:
            page = json.load(f)
        key = sorted(page)[0]
        del page[key]
        with open(path, "w", encoding="utf-8") as f:
            json.dump(page, f, ensure_ascii=False)
        self.fails_naming_the_folder('lacks the page text "%s"' % key)

    def test_an_empty_page_text(self):
        path = os.path.join(self.folder, "page.json")
        with open(path, encoding="utf-8") as f:
            page = json.load(f)
        page[sorted(page)[-1]] = ""
        with open(path, "w", encoding="utf-8") as f:
            json.dump(page, f, ensure_ascii=False)
        self.fails_naming_the_folder("is not a non-empty string")

    def test_page_texts_that_are_not_json(self):
        with open(os.path.join(self.folder, "page.json"), "w", encoding="utf-8") as f:
            f.write('{"title": "a text cut short')
        self.fails_naming_the_folder("page.json is not a JSON object")

    def test_a_folder_without_its_page_texts(self):
        os.remove(os.path.join(self.folder, "page.json"))
        self.fails_naming_the_folder("no page.json")

    def test_a_folder_without_a_name(self):
        with open(os.path.join(self.folder, "language.conf"), "w", encoding="utf-8") as f:
            f.write("espeak=xx\nspeed=175\n")
        self.fails_naming_the_folder("gives no name=")


if __name__ == "__main__":
    unittest.main(verbosity=2)
