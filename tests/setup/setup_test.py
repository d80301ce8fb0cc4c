#!/usr/bin/env python3
"""The installation file as a user meets it: install into a scratch home (as an
unprivileged account when run as root), use, reinstall, uninstall."""
import array
import math
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import wave

SETUP = sys.argv.pop(1)      # build/setup/tavlorn-setup
PROGRAM = sys.argv.pop(1)    # build/app/tavlorn
DEFAULT_DATA = sys.argv.pop(1)
PACK = sys.argv.pop(1)       # tav-setup-pack
MP3 = sys.argv.pop(1)        # the built "0.mp3".."47.mp3"
NOBODY = 65534


def rms_db(path):
    with wave.open(path) as w:
        assert (w.getframerate(), w.getsampwidth(), w.getnchannels()) == (8000, 2, 1), path
        a = array.array("h", w.readframes(w.getnframes()))
    return 20 * math.log10(math.sqrt(sum(x * x for x in a) / len(a)) + 1e-9)


class Home:
    """A scratch home owned by the account the programs run as."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tav-setup-")
        os.chmod(self.root, 0o755)
        self.home = os.path.join(self.root, "home")
        os.mkdir(self.home)
        self.tmp = os.path.join(self.root, "tmp")
        os.mkdir(self.tmp)
        # The running copy's lock: this test's own, not that of other tests' copies.
        self.runtime = os.path.join(self.root, "run")
        os.mkdir(self.runtime, 0o700)
        self.data = os.path.join(self.home, ".local/share/tavlorn")
        self.registry = os.path.join(self.home, ".config/tavlorn/registry.ini")

    def own(self):
        if os.geteuid() == 0:
            for d, dirs, files in os.walk(self.root):
                for n in [d] + [os.path.join(d, f) for f in dirs + files]:
                    os.lchown(n, NOBODY, NOBODY)

    def copy(self, src, name):
        dst = os.path.join(self.root, name)
        shutil.copyfile(src, dst)
        os.chmod(dst, 0o755)
        self.own()
        return dst

    def env(self):
        return {"HOME": self.home, "PATH": "/usr/bin:/bin", "TMPDIR": self.tmp, "XDG_RUNTIME_DIR": self.runtime}

    def run(self, args, stdin=None):
        env = self.env()
        cmd = list(args)
        if os.geteuid() == 0:
            cmd = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + cmd
        return subprocess.run(cmd, env=env, input=stdin, capture_output=True, text=True, timeout=120)

    def path(self, *parts):
        return os.path.join(self.data, *parts)

    def read(self, *parts):
        with open(self.path(*parts), encoding="utf-8", errors="replace") as f:
            return f.read()

    def write(self, rel, text):
        p = self.path(rel)
        with open(p, "w") as f:
            f.write(text)
        self.own()

    def registry_text(self):
        with open(self.registry) as f:
            return f.read()

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def trailer(path):
    with open(path, "rb") as f:
        f.seek(-4, 2)
        return f.read()


class SetupTest(unittest.TestCase):
    def setUp(self):
        self.h = Home()

    def tearDown(self):
        self.h.cleanup()

    def install(self):
        setup = self.h.copy(SETUP, "tavlorn-setup")
        r = self.h.run([setup, "--unattended", "--no-start"])
        self.assertEqual(r.returncode, 0, r.stderr)
        return r

    def test_install_reinstall_uninstall(self):
        h = self.h
        os.mkdir(os.path.join(h.home, "Desktop"))
        h.own()
        r = self.install()
        self.assertIn("Installing Tavlorn: 100%", r.stderr)

        # Files, roles and formats.
        self.assertEqual(trailer(h.path("tavlorn")), b"\0\0\0\0")
        self.assertEqual(trailer(h.path("uninst")), bytes.fromhex("0f0ff0f0"))
        self.assertEqual(os.stat(h.data).st_mode & 0o777, 0o700)
        for sub in ("System Prompts", "Default System Prompts", "MailBoxes", "OGMs", "Logs"):
            self.assertEqual(os.stat(h.path(sub)).st_mode & 0o777, 0o700, sub)
        self.assertEqual([f for f in os.listdir(h.data) if f.endswith(".mp3")], [])
        self.assertIn("%date%", h.read("Email Template.txt"))
        self.assertTrue(os.path.isfile(h.path("MailBoxes", "Default.mbx")))
        self.assertIn("press1=mailbox", h.read("OGMs", "Default Answering Message.ini"))
        self.assertTrue(os.path.isfile(h.path("System Prompts", "RecordTone.wav")))
        # "0.mp3" is the greeting's audio and has no copy among the default prompts.
        rms_db(h.path("OGMs", "Default Answering Message.wav"))
        self.assertFalse(os.path.exists(h.path("Default System Prompts", "Default Answering Message.wav")))
        # Prompts come back at the level they were spoken at (stored 6 dB down, raised 6 dB).
        for name in ("Goodbye", "Million"):
            got = rms_db(h.path("System Prompts", name + ".wav"))
            want = rms_db(os.path.join(DEFAULT_DATA, "System Prompts", name + ".wav"))
            self.assertLess(abs(got - want), 3.0, name)  # 6 dB off would be a fault
            self.assertTrue(os.path.isfile(h.path("Default System Prompts", name + ".wav")))

        # Registrations.
        reg = h.registry_text()
        for name, sub in (("ProgramFiles", ""), ("DataFiles", ""), ("System Prompts", "System Prompts/"),
                          ("Default System Prompts", "Default System Prompts/"), ("MailBoxes", "MailBoxes/"),
                          ("OGMs", "OGMs/"), ("Logs", "Logs/")):
            self.assertIn("%s=%s/%s\n" % (name, h.data, sub), reg)
        self.assertIn("DisplayName=Tavlorn Uninstall", reg)
        self.assertIn('UninstallString="%s/uninst"' % h.data, reg)
        apps = os.path.join(h.home, ".local/share/applications")
        with open(os.path.join(apps, "tavlorn.desktop")) as f:
            entry = f.read()
        self.assertIn("Exec=%s/tavlorn %%f\n" % h.data, entry)
        self.assertIn("MimeType=application/x-tavlorn-ivr;", entry)
        self.assertTrue(os.path.isfile(os.path.join(h.home, "Desktop", "tavlorn.desktop")))
        with open(os.path.join(h.home, ".local/share/mime/packages/tavlorn.xml")) as f:
            mime = f.read()
        self.assertIn('<glob pattern="*.ivr"/>', mime)
        self.assertIn('type="little32" offset="0" value="0x0000fedc"', mime)
        if shutil.which("update-mime-database"):
            with open(os.path.join(h.home, ".local/share/mime/globs2")) as f:
                self.assertIn("application/x-tavlorn-ivr:*.ivr", f.read())
        if shutil.which("update-desktop-database"):
            with open(os.path.join(apps, "mimeinfo.cache")) as f:
                self.assertIn("application/x-tavlorn-ivr=tavlorn.desktop;", f.read())
        self.assertTrue(os.path.isfile(os.path.join(h.home, ".local/share/icons/hicolor/scalable/apps/tavlorn.svg")))

        # The installed program runs (and is not mistaken for an installer).
        r = h.run([h.path("tavlorn"), "--version"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("tavlorn "))

        # Reinstall: the owner's files stay, the defaults are replaced, the record is not rewritten.
        h.write("settings.ini", "[settings]\nnrings=1\n")
        h.write("MailBoxes/Default ICM000000.wav", "message")
        h.write("OGMs/Shop.ini", "[ivr]\nanswer=true\n")
        h.write("OGMs/Default Answering Message.ini", "[ivr]\nanswer=false\n")
        h.write("System Prompts/Goodbye.wav", "changed")
        with open(h.registry, "a") as f:
            f.write("")
        reg = h.registry_text().replace("DisplayName=Tavlorn Uninstall", "DisplayName=Mine")
        with open(h.registry, "w") as f:
            f.write(reg)
        self.install()
        self.assertEqual(h.read("settings.ini"), "[settings]\nnrings=1\n")
        self.assertEqual(h.read("MailBoxes", "Default ICM000000.wav"), "message")
        self.assertEqual(h.read("OGMs", "Shop.ini"), "[ivr]\nanswer=true\n")
        self.assertIn("press1=mailbox", h.read("OGMs", "Default Answering Message.ini"))
        rms_db(h.path("System Prompts", "Goodbye.wav"))
        self.assertIn("DisplayName=Mine", h.registry_text())

        # Uninstall, keeping the data (the second question answered No).
        r = h.run([h.path("uninst")], stdin="y\nn\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        for gone in ("tavlorn", "uninst"):
            self.assertFalse(os.path.exists(h.path(gone)), gone)
        self.assertFalse(os.path.exists(os.path.join(apps, "tavlorn.desktop")))
        self.assertFalse(os.path.exists(os.path.join(h.home, "Desktop", "tavlorn.desktop")))
        self.assertEqual(h.read("MailBoxes", "Default ICM000000.wav"), "message")
        self.assertEqual(h.read("settings.ini"), "[settings]\nnrings=1\n")
        self.assertNotIn("Uninstall]", h.registry_text())
        self.assertEqual(os.listdir(h.tmp), [], "the private copy removes itself")

        # Reinstall, then remove everything; a registered folder outside the program
        # folder is never emptied.
        self.install()
        # A copy of uninst elsewhere, or a program folder edited in the registry,
        # removes nothing.
        elsewhere = h.copy(h.path("uninst"), "uninst")
        r = h.run([elsewhere, "--unattended"])
        self.assertEqual(r.returncode, 1)
        self.assertIn("nothing was removed", r.stderr)
        self.assertTrue(os.path.isfile(elsewhere))
        saved = h.registry_text()
        with open(h.registry, "w") as f:
            f.write(saved.replace("ProgramFiles=%s/" % h.data, "ProgramFiles=%s/" % h.home))
        r = h.run([h.path("uninst"), "--unattended"])
        self.assertEqual(r.returncode, 1)
        self.assertIn("nothing was removed", r.stderr)
        self.assertTrue(os.path.isfile(h.path("tavlorn")))
        with open(h.registry, "w") as f:
            f.write(saved)
        outside = os.path.join(h.root, "elsewhere")
        os.mkdir(outside)
        with open(os.path.join(outside, "keep.txt"), "w") as f:
            f.write("mine")
        h.own()
        reg = h.registry_text().replace("Logs=%s/Logs/" % h.data, "Logs=%s/" % outside)
        with open(h.registry, "w") as f:
            f.write(reg)
        r = h.run([h.path("uninst")], stdin="n\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.isfile(h.path("uninst")), "No keeps everything")
        # Turned on by the owner: the uninstaller turns it off.
        r = h.run([h.path("tavlorn"), "--autostart", "on"])
        self.assertEqual(r.returncode, 0, r.stderr)
        autostart = os.path.join(h.home, ".config/autostart/tavlorn.desktop")
        self.assertTrue(os.path.isfile(autostart))
        r = h.run([h.path("uninst"), "--unattended"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.isfile(os.path.join(outside, "keep.txt")))
        self.assertFalse(os.path.exists(autostart))
        # Logs/ is not registered any more, so it stays (with nothing in it) and keeps
        # the program folder; everything else is gone.
        self.assertEqual(sorted(os.listdir(h.data)), ["Logs"])
        reg = h.registry_text()
        self.assertIn("[Software\\Belmora\\TAV\\CurrentVersion\\Folders]", reg)
        self.assertNotIn("Uninstall]", reg)
        self.assertEqual(os.listdir(h.tmp), [])

    def test_damaged_installation_file_writes_nothing(self):
        h = self.h
        # A program file under a "setup" name is no installation file.
        plain = h.copy(PROGRAM, "Tavlorn-Setup.bin")
        r = h.run([plain, "--unattended"])
        self.assertEqual(r.returncode, 1)
        self.assertIn("Install Error", r.stderr)
        other = h.copy(PROGRAM, "tavlorn-copy")
        self.assertEqual(h.run([other, "--version"]).returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(h.home, ".local")))

        # One flipped payload byte: refused before anything is written, so a working
        # installation is not overwritten.
        self.install()
        h.write("Email Template.txt", "my own template")
        with open(SETUP, "rb") as f:
            data = bytearray(f.read())
        data[os.path.getsize(PROGRAM) + 100] ^= 0x01
        bad = os.path.join(h.root, "tavlorn-setup")
        with open(bad, "wb") as f:
            f.write(data)
        h.own()
        r = h.run([bad, "--unattended", "--no-start"])
        self.assertEqual(r.returncode, 1)
        self.assertIn("Install Error", r.stderr)
        self.assertIn("checksum", r.stderr)
        self.assertEqual(h.read("Email Template.txt"), "my own template")
        # A cut file too.
        with open(bad, "wb") as f:
            f.write(bytes(data[: len(data) // 2]) + data[-4:])
        r = h.run([bad, "--unattended", "--no-start"])
        self.assertEqual(r.returncode, 1)
        self.assertIn("Install Error", r.stderr)
        self.assertEqual(h.read("Email Template.txt"), "my own template")

    def test_installing_again_closes_the_running_copy(self):
        h = self.h
        self.install()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        conf = os.path.join(h.home, ".config/tavlorn/telephony.ini")
        with open(conf, "w") as f:
            f.write("[account0]\nlistenport=%d\n[device0]\nprovider=sip\n" % port)
        os.chmod(conf, 0o600)
        h.own()
        cmd = [h.path("tavlorn"), "--headless"]
        if os.geteuid() == 0:
            cmd = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + cmd
        running = subprocess.Popen(cmd, env=h.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            marker = os.path.join(h.runtime, "tavlorn", "datafolder")
            for _ in range(200):
                if os.path.isfile(marker) or running.poll() is not None:
                    break
                time.sleep(0.1)
            self.assertTrue(os.path.isfile(marker), "the program did not start")
            setup = h.copy(SETUP, "tavlorn-setup")
            r = h.run([setup, "--unattended", "--no-start"])
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("closing the running copy", r.stderr)
            # It let go of its lock before the files were replaced, and then ends.
            running.wait(timeout=20)
        finally:
            if running.poll() is None:
                running.kill()
            running.wait(timeout=30)

    def test_ctrl_c_cancels_the_extraction(self):
        h = self.h
        setup = h.copy(SETUP, "tavlorn-setup")
        env = h.env()
        cmd = [setup, "--unattended", "--no-start"]
        if os.geteuid() == 0:
            cmd = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + cmd
        p = subprocess.Popen(cmd, env=env, stderr=subprocess.PIPE, text=True)
        seen = []
        for line in p.stderr:
            seen.append(line)
            if "Installing Tavlorn: 0% tavlorn" in line:
                os.kill(p.pid, signal.SIGINT)  # setpriv has become the installer
                break
        rest = p.stderr.read()
        p.stderr.close()
        p.wait(timeout=60)
        if p.returncode == 0:
            self.skipTest("the extraction ended before the interrupt arrived")
        self.assertEqual(p.returncode, 1, "".join(seen) + rest)
        self.assertIn("cancelled", rest)
        # Nothing half-written is left, and the first run did not happen.
        left = [f for d, _, fs in os.walk(h.data) for f in fs if f.endswith(".tavlorn-new")]
        self.assertEqual(left, [])
        self.assertFalse(os.path.exists(h.path("uninst")))

    def test_help_archive_is_unpacked_and_removed(self):
        h = self.h
        src = os.path.join(h.root, "help-src")
        os.makedirs(os.path.join(src, "images"))
        with open(os.path.join(src, "index.html"), "w") as f:
            f.write("<html>manual</html>")
        with open(os.path.join(src, "images", "a.svg"), "w") as f:
            f.write("<svg/>")
        archive = os.path.join(h.root, "help.tar")
        subprocess.run(["tar", "-cf", archive, "-C", src, "."], check=True)
        made = os.path.join(h.root, "made-setup")
        r = subprocess.run([PACK, made, PROGRAM, DEFAULT_DATA, MP3, archive, os.path.join(h.root, "stage")],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        setup = h.copy(made, "tavlorn-setup")
        r = h.run([setup, "--unattended", "--no-start"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(h.read("help", "index.html"), "<html>manual</html>")
        self.assertTrue(os.path.isfile(h.path("help", "images", "a.svg")))
        self.assertFalse(os.path.exists(h.path("help.tar")))
        entry = os.path.join(h.home, ".local/share/applications/tavlorn-help.desktop")
        with open(entry) as f:
            self.assertIn("Exec=xdg-open %s/help/index.html\n" % h.data, f.read())
        r = h.run([h.path("uninst"), "--unattended"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(entry))
        self.assertFalse(os.path.exists(h.data), "the help folder does not keep the program folder")

    def test_old_product_shortcuts_removed_at_start(self):
        h = self.h
        desk = os.path.join(h.home, "Desktop")
        os.mkdir(desk)
        entries = {
            "old.desktop": ("Exec=/opt/old/tavphone --tray\n", False),
            "quoted.desktop": ('Exec="/opt/old app/TavMsg" %f\n', False),
            "browser.desktop": ("Exec=firefox\n", True),
            "tavphone-notes.desktop": ("Exec=gedit /home/tavphone.txt\n", True),
        }
        for name, (exec_line, _) in entries.items():
            with open(os.path.join(desk, name), "w") as f:
                f.write("[Desktop Entry]\nType=Application\nName=X\n" + exec_line)
        with open(os.path.join(desk, "tavphone.txt"), "w") as f:
            f.write("a note")
        prog = h.copy(PROGRAM, "tavlorn")
        self.assertEqual(h.run([prog, "--version"]).returncode, 0)
        for name, (_, stays) in entries.items():
            self.assertEqual(os.path.exists(os.path.join(desk, name)), stays, name)
        self.assertTrue(os.path.exists(os.path.join(desk, "tavphone.txt")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
