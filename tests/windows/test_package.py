"""The Windows package as a Windows user receives it: the zip's contents, and
what Windows reads from chordtrainer.exe before running it (a 64-bit GUI
program, the DLLs it needs, its icon and version information).

Needs CT_PACKAGE, the path of chordtrainer-windows.zip.
"""

import io
import os
import re
import struct
import unittest
import zipfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PACKAGE = os.environ.get("CT_PACKAGE", "")
FOLDER = "chordtrainer-windows/"
VOICES = ["Anleitung.ogg", "Fehler.ogg", "Bravo.ogg"]
# snd/ and every language's snd/<tag>/ of the sources, as "" and "<tag>/".
FOLDERS = [""] + sorted(d + "/" for d in os.listdir(os.path.join(ROOT, "snd"))
                        if os.path.isfile(os.path.join(ROOT, "snd", d, "language.conf")))

# DLLs that every 64-bit Windows since 7 has in its system folder. Anything
# else (libstdc++-6.dll, libwinpthread-1.dll, SDL2.dll, ...) would have to be
# shipped beside the exe.
SYSTEM_DLLS = {
    "advapi32.dll", "avrt.dll", "cfgmgr32.dll", "comdlg32.dll", "gdi32.dll", "hid.dll", "imm32.dll",
    "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "setupapi.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "uuid.dll", "version.dll", "winmm.dll", "ws2_32.dll",
}

RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16
SUBSYSTEM_WINDOWS_GUI = 2
MACHINE_AMD64 = 0x8664


class PeFile:
    """Just enough of the PE format: the headers, the imports and the resources."""

    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        opt = pe + 24
        if struct.unpack_from("<H", data, opt)[0] != 0x20B:
            raise ValueError("not a PE32+ file")
        self.subsystem = struct.unpack_from("<H", data, opt + 68)[0]
        directories = opt + 112
        self.imports_rva = struct.unpack_from("<I", data, directories + 8)[0]
        self.resources_rva = struct.unpack_from("<I", data, directories + 16)[0]
        self.sections = []
        table = opt + optional_size
        for i in range(sections):
            _, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((vaddr, max(vsize, rawsize), rawptr))

    def offset(self, rva):
        for vaddr, size, rawptr in self.sections:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + rawptr
        raise ValueError("RVA %#x outside every section" % rva)

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imported_dlls(self):
        names = []
        at = self.offset(self.imports_rva)
        while True:
            descriptor = struct.unpack_from("<5I", self.data, at)
            if not any(descriptor):
                return names
            names.append(self.c_string(descriptor[3]))
            at += 20

    def resources(self):
        """{type id: [data bytes, ...]} of every resource."""
        base = self.offset(self.resources_rva)

        def entries(at):
            named, ids = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                yield name, target

        found = {}

        def leaves(target):
            if target & 0x80000000:
                for _, sub in entries(base + (target & 0x7FFFFFFF)):
                    yield from leaves(sub)
            else:
                rva, size = struct.unpack_from("<II", self.data, base + target)
                start = self.offset(rva)
                yield self.data[start:start + size]

        for kind, target in entries(base):
            found[kind] = list(leaves(target))
        return found


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(chordtrainer VERSION ([0-9.]+)", f.read()).group(1)


@unittest.skipUnless(PACKAGE, "CT_PACKAGE names no package")
class WindowsPackage(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with zipfile.ZipFile(PACKAGE) as z:
            cls.files = {name: z.read(name) for name in z.namelist() if not name.endswith("/")}
        cls.exe = PeFile(cls.files.get(FOLDER + "chordtrainer.exe", b""))

    def test_holds_the_program_its_voices_and_a_readme_in_one_folder(self):
        expected = {FOLDER + name for name in ["chordtrainer.exe", "README.txt"]}
        expected |= {FOLDER + "snd/" + folder + voice for folder in FOLDERS for voice in VOICES}
        self.assertEqual(set(self.files), expected)

    def test_voices_of_every_language_are_the_shipped_ones(self):
        self.assertGreaterEqual(len(FOLDERS), 8)
        for voice in (folder + voice for folder in FOLDERS for voice in VOICES):
            with self.subTest(voice), open(os.path.join(ROOT, "snd", voice), "rb") as f:
                self.assertEqual(self.files[FOLDER + "snd/" + voice], f.read())

    def test_readme_gives_both_legends_of_the_keys_right_of_l(self):
        text = self.files[FOLDER + "README.txt"].decode("utf-8-sig")
        lines = {line.strip().split("  ")[0]: line.split() for line in text.splitlines()}
        self.assertEqual(lines["German legend"][-4:], ["Ö", "Ä", "+", "#"])
        self.assertEqual(lines["US legend"][-4:], [";", "'", "]", "\\"])

    def test_exe_is_a_64_bit_program_without_a_console_window(self):
        self.assertEqual(self.exe.machine, MACHINE_AMD64)
        self.assertEqual(self.exe.subsystem, SUBSYSTEM_WINDOWS_GUI)

    def test_exe_needs_only_windows_own_dlls(self):
        dlls = {name.lower() for name in self.exe.imported_dlls()}
        self.assertIn("kernel32.dll", dlls)
        self.assertEqual(dlls - SYSTEM_DLLS, set())

    def test_exe_carries_the_icon_at_the_usual_sizes(self):
        resources = self.exe.resources()
        self.assertEqual(len(resources.get(RT_GROUP_ICON, [])), 1)
        group = resources[RT_GROUP_ICON][0]
        _, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual(kind, 1)
        sides = {struct.unpack_from("<B", group, 6 + 14 * i)[0] or 256 for i in range(count)}
        self.assertTrue({16, 32, 48, 256} <= sides, sides)
        self.assertEqual(len(resources[RT_ICON]), count)
        for image in resources[RT_ICON]:
            self.assertTrue(image.startswith(b"\x89PNG\r\n\x1a\n"))

    def test_exe_carries_the_project_version(self):
        resources = self.exe.resources()
        self.assertEqual(len(resources.get(RT_VERSION, [])), 1)
        info = resources[RT_VERSION][0]
        # VS_FIXEDFILEINFO: its signature, then the file version as four numbers.
        fixed = info.index(struct.pack("<I", 0xFEEF04BD))
        ms, ls = struct.unpack_from("<II", info, fixed + 8)
        numbers = [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]
        wanted = [int(n) for n in project_version().split(".")]
        self.assertEqual(numbers, wanted + [0] * (4 - len(wanted)))
        text = info.decode("utf-16-le", errors="replace")
        self.assertRegex(text, "ProductVersion\0+" + re.escape(project_version()) + "\0")


if __name__ == "__main__":
    unittest.main(verbosity=2)
