#!/usr/bin/env python3
"""The Debian package: made by CPack from the build, its contents and scripts, the
packaged unit checked by systemd, a first start of the packaged program filling a
user's data folder. Installing it for real on this machine (dpkg -i, dpkg -r) runs
only as root with TAV_TEST_DPKG=1, and removes everything it made."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = sys.argv.pop(1)
CPACK = sys.argv.pop(1)
NOBODY = 65534


def sh(*args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kw)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tav-deb-")
        os.chmod(cls.tmp, 0o755)
        r = sh(CPACK, "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", cls.tmp)
        assert r.returncode == 0, r.stdout + r.stderr
        debs = [f for f in os.listdir(cls.tmp) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.tmp, debs[0])
        cls.listing = sh("dpkg-deb", "-c", cls.deb).stdout

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def field(self, name):
        return sh("dpkg-deb", "-f", self.deb, name).stdout.strip()

    def test_name_contents_and_dependencies(self):
        arch = sh("dpkg", "--print-architecture").stdout.strip()
        self.assertEqual(os.path.basename(self.deb), "tavlorn_%s_%s.deb" % (self.field("Version"), arch))
        for path in ("./usr/bin/tavlorn", "./usr/bin/tavctl", "./usr/lib/systemd/system/tavlorn.service",
                     "./usr/share/applications/tavlorn.desktop", "./usr/share/mime/packages/tavlorn.xml",
                     "./usr/share/icons/hicolor/scalable/apps/tavlorn.svg", "./usr/share/doc/tavlorn/copyright",
                     "./usr/share/tavlorn/default-data/OGMs/Default Answering Message.wav",
                     "./usr/share/tavlorn/default-data/System Prompts/Goodbye.wav"):
            self.assertIn(path, self.listing)
        self.assertNotIn("./var/lib/tavlorn", self.listing, "made by postinst, so removal keeps it")
        self.assertNotIn("./etc/", self.listing)
        depends = self.field("Depends")
        for dep in ("espeak-ng", "libc6", "libstdc++6"):
            self.assertIn(dep, depends)
        control = os.path.join(self.tmp, "control")
        sh("dpkg-deb", "-e", self.deb, control)
        with open(os.path.join(control, "postinst")) as f:
            postinst = f.read()
        self.assertIn("useradd --system", postinst)
        self.assertIn("-m 2770 /var/lib/tavlorn", postinst)
        self.assertIn("usermod -a -G audio tavlorn", postinst)
        with open(os.path.join(control, "prerm")) as f:
            prerm = f.read()
        with open(os.path.join(control, "postrm")) as f:
            postrm = f.read()
        self.assertNotIn("systemctl enable", postinst + prerm)
        self.assertNotIn("rm ", postrm, "removal keeps /var/lib/tavlorn and /etc/tavlorn")

    def test_packaged_unit(self):
        root = os.path.join(self.tmp, "unit-root")
        sh("dpkg-deb", "-x", self.deb, root)
        with open(os.path.join(root, "usr/lib/systemd/system/tavlorn.service")) as f:
            unit = f.read()
        for line in ("User=tavlorn", "SupplementaryGroups=audio", "NoNewPrivileges=yes", "ProtectSystem=full",
                     "ProtectHome=read-only", "PrivateTmp=yes", "WorkingDirectory=/var/lib/tavlorn",
                     "ExecStart=/usr/bin/tavlorn --headless --data /var/lib/tavlorn/ /service"):
            self.assertIn("\n" + line + "\n", unit)
        if not shutil.which("systemd-analyze"):
            self.skipTest("no systemd-analyze")
        # Checked against the extracted program (the real one is not installed here).
        checked = os.path.join(self.tmp, "tavlorn.service")
        with open(checked, "w") as f:
            f.write(unit.replace("/usr/bin/tavlorn", os.path.join(root, "usr/bin/tavlorn")))
        r = sh("systemd-analyze", "verify", checked)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def first_start(self, program, shared, name):
        """Starts program for a new user (nobody, when root) until its data folder is
        filled, and checks it against the shared default data."""
        home = os.path.join(self.tmp, name)
        os.makedirs(os.path.join(home, ".config/tavlorn"))
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        with open(os.path.join(home, ".config/tavlorn/telephony.ini"), "w") as f:
            f.write("[account0]\nlistenport=%d\n[device0]\nprovider=sip\n" % port)
        os.chmod(os.path.join(home, ".config/tavlorn/telephony.ini"), 0o600)
        env = {"HOME": home, "PATH": "/usr/bin:/bin", "XDG_RUNTIME_DIR": os.path.join(home, "run")}
        os.mkdir(env["XDG_RUNTIME_DIR"], 0o700)
        cmd = [program, "--headless", "/install"]
        if os.geteuid() == 0:
            for d, dirs, files in os.walk(home):
                for n in [d] + [os.path.join(d, x) for x in dirs + files]:
                    os.lchown(n, NOBODY, NOBODY)
            cmd = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + cmd
        p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        data = os.path.join(home, ".local/share/tavlorn")
        greeting = os.path.join(data, "OGMs/Default Answering Message.wav")
        try:
            for _ in range(200):
                if os.path.isfile(os.path.join(data, "Default System Prompts/Goodbye.wav")) or p.poll() is not None:
                    break
                time.sleep(0.1)
        finally:
            p.send_signal(signal.SIGTERM)
            _, err = p.communicate(timeout=30)
        self.assertTrue(os.path.isfile(greeting), err)
        self.assertIn("Tavlorn is installed;", err)
        with open(greeting, "rb") as a, open(os.path.join(shared, "OGMs/Default Answering Message.wav"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.assertEqual(os.stat(data).st_mode & 0o777, 0o700)

    def test_first_start_fills_the_data_folder_from_the_package(self):
        root = os.path.join(self.tmp, "root")
        sh("dpkg-deb", "-x", self.deb, root)
        self.first_start(os.path.join(root, "usr/bin/tavlorn"), os.path.join(root, "usr/share/tavlorn/default-data"),
                         "home")

    @unittest.skipUnless(os.geteuid() == 0 and os.environ.get("TAV_TEST_DPKG") == "1",
                         "installs the package on this machine: root and TAV_TEST_DPKG=1 only")
    def test_dpkg_install_and_remove(self):
        if sh("dpkg-query", "-W", "tavlorn").returncode == 0:
            self.skipTest("tavlorn is installed on this machine already")
        made = [p for p in ("/var/lib/tavlorn", "/etc/tavlorn") if not os.path.exists(p)]
        had_user = sh("getent", "passwd", "tavlorn").returncode == 0
        try:
            r = sh("dpkg", "-i", self.deb)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            st = os.stat("/var/lib/tavlorn")
            self.assertEqual(st.st_mode & 0o7777, 0o2770)
            self.assertIn("audio", sh("id", "-nG", "tavlorn").stdout.split())
            self.assertNotEqual(sh("systemctl", "is-enabled", "--quiet", "tavlorn.service").returncode, 0)
            self.first_start("/usr/bin/tavlorn", "/usr/share/tavlorn/default-data", "installed-home")
            r = sh("dpkg", "-r", "tavlorn")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertFalse(os.path.exists("/usr/bin/tavlorn"))
            self.assertTrue(os.path.isdir("/var/lib/tavlorn"))
            self.assertTrue(os.path.isdir("/etc/tavlorn"))
        finally:
            sh("dpkg", "--purge", "tavlorn")
            for p in made:
                shutil.rmtree(p, ignore_errors=True)
            if not had_user:
                sh("userdel", "tavlorn")
                sh("groupdel", "tavlorn")


if __name__ == "__main__":
    unittest.main(verbosity=2)
