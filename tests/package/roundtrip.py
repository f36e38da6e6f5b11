"""The Debian package, round trip: checked with lintian, installed with apt,
played as a user plays it, purged, and nothing of it left behind.

    python3 tests/package/roundtrip.py build-deb/chordtrainer_<version>_<arch>.deb

Needs root (it installs and removes a package), apt, lintian, appstreamcli,
desktop-file-validate, and what tests/e2e/harness.py needs. The machine is
left as it was found, also when a check fails half-way: the package is purged,
and so are the dependencies apt pulled in for it, and only those. A
chordtrainer package already on the machine is never touched: the test is
skipped instead.
"""

import gzip
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
from harness import KEY_ESC, PIANO_KEYS, tone_hz  # noqa: E402

PACKAGE = "chordtrainer"
PROGRAM = "/usr/bin/chordtrainer"
PROGRAM_IN_PACKAGE = "usr/lib/chordtrainer/chordtrainer"
APT = ["apt-get", "-q", "-y", "-o", "DPkg::Lock::Timeout=900"]
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")

# What a user of the package finds on the machine: path, kind.
INSTALLED = [
    ("/usr/bin/chordtrainer", "link"),
    ("/usr/lib/chordtrainer/chordtrainer", "file"),
    ("/usr/lib/chordtrainer/snd/Anleitung.ogg", "file"),
    ("/usr/lib/chordtrainer/snd/Fehler.ogg", "file"),
    ("/usr/lib/chordtrainer/snd/Bravo.ogg", "file"),
    ("/usr/share/applications/chordtrainer.desktop", "file"),
    ("/usr/share/icons/hicolor/scalable/apps/chordtrainer.svg", "file"),
    ("/usr/share/metainfo/chordtrainer.metainfo.xml", "file"),
    ("/usr/share/man/man6/chordtrainer.6.gz", "file"),
    ("/usr/share/doc/chordtrainer/copyright", "file"),
    ("/usr/share/doc/chordtrainer/changelog.gz", "file"),
]
# Every other language's voices in snd/<tag>/, as the sources hold them.
SOURCE_VOICES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "snd")
LANGUAGES = sorted(d for d in os.listdir(SOURCE_VOICES)
                   if os.path.isfile(os.path.join(SOURCE_VOICES, d, "language.conf")))
INSTALLED += [("/usr/lib/chordtrainer/snd/%s/%s" % (language, voice), "file")
              for language in LANGUAGES for voice in ("Anleitung.ogg", "Fehler.ogg", "Bravo.ogg")]


class Skip(Exception):
    pass


# Held back while apt runs, so that a stop from outside never cuts dpkg short
# (apt inherits the mask too); acted on when apt is done.
STOPS = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}


def run(args, check=True, **kw):
    changes = args[:1] == ["apt-get"] and "-s" not in args
    if changes:
        signal.pthread_sigmask(signal.SIG_BLOCK, STOPS)
    try:
        result = subprocess.run(args, capture_output=True, text=True, env=APT_ENV, **kw)
    finally:
        if changes:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, STOPS)
    if check and result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(args), result.returncode,
                                                      result.stdout, result.stderr))
    return result


def package_states():
    """{package: dpkg's abbreviated status} of every package dpkg knows."""
    out = run(["dpkg-query", "-W", "-f", "${binary:Package}\t${db:Status-Abbrev}\n"]).stdout
    return dict(line.split("\t", 1) for line in out.splitlines() if "\t" in line)


def installed(states):
    return {name for name, status in states.items() if status.startswith("ii")}


def on_machine(states, package):
    """The package's names in states whose status is more than "unknown" or
    "purged": installed, half-installed or with configuration files left."""
    return [n for n, s in states.items() if bare(n) == package and not s.startswith(("un", "pn"))]


def bare(name):
    return name.split(":", 1)[0]


def deb_contents(deb):
    """[(path, kind)] as the package lists them, kind "dir", "link" or "file"."""
    entries = []
    for line in run(["dpkg-deb", "-c", deb]).stdout.splitlines():
        fields = line.split()
        path = fields[5].lstrip(".")
        if not path or path == "/":
            continue
        kind = {"d": "dir", "l": "link"}.get(fields[0][0], "file")
        entries.append((path.rstrip("/"), kind))
    return entries


def exists(path):
    return os.path.lexists(path)


# -- the checks -----------------------------------------------------------------


def check_lintian(deb):
    result = run(["lintian", "--info", "--display-level", ">=warning", deb], check=False)
    tags = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
    assert not tags, "lintian:\n" + "\n".join(tags)
    assert result.returncode == 0, "lintian failed:\n" + result.stdout + result.stderr


# The sound servers' client libraries the program links, and the packages
# that the Depends read off the binary (dpkg-shlibdeps) must then name.
SOUND_LIBRARIES = {"libpulse.so.0": "libpulse0", "libpipewire-0.3.so.0": "libpipewire-0.3-0"}


def check_depends(deb):
    depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
    named = {re.split(r"[\s(]", d.strip())[0] for alt in depends.split(",") for d in alt.split("|")}
    with tempfile.TemporaryDirectory() as folder:
        run(["dpkg-deb", "-x", deb, folder])
        dynamic = run(["objdump", "-p", os.path.join(folder, PROGRAM_IN_PACKAGE)]).stdout
    needed = set(re.findall(r"NEEDED\s+(\S+)", dynamic))
    for library, package in SOUND_LIBRARIES.items():
        if library in needed:
            assert package in named, "Depends misses %s (for %s): %s" % (package, library, depends)


def check_installed_files(contents):
    listed = {p for p, _ in contents}
    known = set(run(["dpkg", "-L", PACKAGE]).stdout.split())
    assert listed <= known, "dpkg -L misses %s" % sorted(listed - known)
    for path, kind in INSTALLED:
        assert path in listed, path + " is not in the package"
        assert (os.path.islink(path) if kind == "link" else
                os.path.isfile(path) and not os.path.islink(path)), path + " is no " + kind
    for path, kind in contents:
        assert exists(path), path + " was not installed"
        mode = os.lstat(path).st_mode & 0o7777
        if kind == "dir" or path == os.path.realpath(PROGRAM):
            assert mode == 0o755, "%s has mode %o" % (path, mode)
        elif kind == "file":
            assert mode == 0o644, "%s has mode %o" % (path, mode)
    assert os.path.realpath(PROGRAM) == "/usr/lib/chordtrainer/chordtrainer"
    # The manual page names the voices where the package put them.
    with gzip.open("/usr/share/man/man6/chordtrainer.6.gz", "rt") as f:
        named = re.findall(r"^\.I (/\S+\.ogg)$", f.read(), re.M)
    assert len(named) == 3, "the manual page names %s" % named
    for path in named:
        assert os.path.isfile(path), "the manual page names " + path + ", which is missing"


def check_metadata():
    run(["desktop-file-validate", "/usr/share/applications/chordtrainer.desktop"])
    # The id is the desktop entry's own name; a reverse-domain id waits for a
    # domain of the project's own.
    run(["appstreamcli", "validate", "--no-net", "--override=cid-desktopapp-is-not-rdns=info",
         "/usr/share/metainfo/chordtrainer.metainfo.xml"])


def check_program_plays():
    with harness.Session(installed=PROGRAM) as s:
        s.wait_ready()
        time.sleep(1.0)
        spoken = s.now()
        assert s.capture().rms(spoken - 0.8, spoken) > 0.01, "the instructions are not heard"
        s.tap(KEY_ESC)
        time.sleep(0.3)
        pressed, released = s.hold(PIANO_KEYS[0], 0.6)
        time.sleep(0.2)
        assert s.capture().has_tone(tone_hz(0), pressed + 0.15, released - 0.05), \
            "the A key does not sound 441 Hz"
        s.tap(KEY_ESC)
        status = s.wait_exit(5.0)
        assert status == 0, "Esc ended the program with status %r" % status
        assert s.stderr_lines() == [], "stderr: %s" % s.stderr_lines()


def check_nothing_left(contents, existed_before):
    states = package_states()
    assert not on_machine(states, PACKAGE), \
        "dpkg still knows the package: %s" % [states[n] for n in on_machine(states, PACKAGE)]
    left = [p for p, kind in contents
            if exists(p) and (kind != "dir" or p not in existed_before)]
    assert not left, "left behind: %s" % left


# -- install and remove ---------------------------------------------------------


def planned_installs(deb):
    """The packages apt would install for the .deb, itself left out."""
    out = run(APT + ["-s", "install", deb]).stdout
    return {m.group(1) for m in re.finditer(r"^Inst (\S+)", out, re.M)} - {PACKAGE}


def pulled_in(before, planned):
    """What apt planned for the package and is installed now, but was not on
    the machine before (not even as configuration files left by a removal)."""
    wanted = {bare(p) for p in planned}
    return {n for n in installed(package_states())
            if bare(n) in wanted and before.get(n, "un").startswith(("un", "pn"))}


def purge_pulled_in(pulled):
    """Purges what apt installed for the package, unless that would take
    anything else with it (another install may have come to need it)."""
    if not pulled:
        return
    plan = run(APT + ["-s", "purge"] + sorted(pulled), check=False)
    going = {bare(m.group(1)) for m in re.finditer(r"^(?:Purg|Remv) (\S+)", plan.stdout, re.M)}
    if plan.returncode != 0 or not going <= {bare(p) for p in pulled}:
        print("package round trip: left the dependencies %s installed: purging them would "
              "also remove %s" % (sorted(pulled), sorted(going - {bare(p) for p in pulled})))
        return
    run(APT + ["purge"] + sorted(pulled))
    print("package round trip: purged the dependencies it had pulled in: %s" % sorted(pulled))


def main(deb):
    if os.geteuid() != 0:
        raise Skip("needs root, to install and remove the package")
    before = package_states()
    mine = on_machine(before, PACKAGE)
    if mine:
        raise Skip("a %s package is already on this machine (%s); it is left alone"
                   % (PACKAGE, before[mine[0]].strip()))
    deb = os.path.abspath(deb)
    contents = deb_contents(deb)
    existed_before = {p for p, kind in contents if kind == "dir" and exists(p)}

    check_lintian(deb)
    check_depends(deb)
    planned = planned_installs(deb)
    # Ended from outside (a CI timeout, Ctrl-C): still clean up.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit("package round trip: interrupted"))
    try:
        run(APT + ["install", deb])
        print("package round trip: installed %s; apt pulled in %s"
              % (os.path.basename(deb), sorted(pulled_in(before, planned)) or "nothing"))
        check_installed_files(contents)
        check_metadata()
        check_program_plays()
    finally:
        # Also after an install that failed half-way, with some dependencies in.
        try:
            if on_machine(package_states(), PACKAGE):
                run(APT + ["remove", "--purge", PACKAGE])
        finally:
            purge_pulled_in(pulled_in(before, planned))
    check_nothing_left(contents, existed_before)
    print("package round trip: installed, played, purged; nothing left behind")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: roundtrip.py PACKAGE.deb")
    try:
        main(sys.argv[1])
    except Skip as reason:
        print("package round trip: SKIPPED: %s" % reason)
    except (AssertionError, harness.HarnessError) as failure:
        print("package round trip: FAILED: %s" % failure, file=sys.stderr)
        sys.exit(1)
