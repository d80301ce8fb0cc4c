"""tavlorn end to end, inside a network namespace of its own (run under `unshare -n`):
a fresh data folder, baresip calls it on 127.0.0.1:5060, presses 1 and speaks, and the
notification e-mail with the message attached reaches an aiosmtpd on 127.0.0.1:8025.
A second call is still recording when SIGTERM ends tavlorn: the message is kept as a
hang-up would keep it, and "Tavlorn Exit" is the last call log line.

usage: tavlorn_e2e.py TAVLORN TAVCTL WORKDIR
Exit status 0 when everything happened; otherwise 1 with the reason on stderr.
"""
import email
import glob
import json
import os
import signal
import socket
import subprocess
import sys
import time

TAVLORN, TAVCTL, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
DATA = os.path.join(WORK, "data") + "/"
CONFIG = os.path.join(WORK, "config")
MAILDIR = os.path.join(WORK, "maildir")
BARESIP = os.path.join(WORK, "baresip")
procs = []


def fail(why):
    sys.stderr.write("e2e: " + why + "\n")
    for name in ("tavlorn.err", "smtp.err", "baresip.out"):
        path = os.path.join(WORK, name)
        if os.path.exists(path):
            sys.stderr.write("---- %s\n%s\n" % (name, open(path, errors="replace").read()[-4000:]))
    for log in glob.glob(DATA + "Logs/*.txt"):
        sys.stderr.write("---- %s\n%s\n" % (log, open(log, errors="replace").read()))
    stop_all()
    sys.exit(1)


def stop_all():
    for p in procs:
        if p.poll() is None:
            p.kill()
            p.wait()


def start(args, name, env=None):
    out = open(os.path.join(WORK, name), "wb")
    p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                         env=env)
    procs.append(p)
    return p


def wait_for(pred, seconds, what):
    end = time.time() + seconds
    while time.time() < end:
        if pred():
            return
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def call_log():
    return "".join(open(f, errors="replace").read() for f in sorted(glob.glob(DATA + "Logs/Log *.txt")))


def tavctl_set(file, section, key, value):
    subprocess.run([TAVCTL, "--data", DATA, "ini", "set", file, section, key, value], check=True)


class Control:
    """baresip's TCP control: netstring JSON commands and events."""

    def __init__(self, port):
        end = time.time() + 10
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=1)
                break
            except OSError:
                if time.time() > end:
                    fail("baresip control port did not open")
                time.sleep(0.1)
        self.sock.settimeout(0.2)
        self.buf = b""
        self.events = []

    def send(self, command, params=""):
        body = json.dumps({"command": command, "params": params, "token": command}).encode()
        self.sock.sendall(str(len(body)).encode() + b":" + body + b",")

    def pump(self):
        try:
            chunk = self.sock.recv(65536)
            if chunk:
                self.buf += chunk
        except socket.timeout:
            pass
        except OSError:
            return
        while b":" in self.buf:
            head, rest = self.buf.split(b":", 1)
            n = int(head)
            if len(rest) < n + 1:
                break
            msg = json.loads(rest[:n])
            self.buf = rest[n + 1:]
            if msg.get("event"):
                self.events.append(msg.get("type", ""))

    def wait_event(self, kind, seconds):
        end = time.time() + seconds
        while time.time() < end:
            self.pump()
            if kind in self.events:
                return True
        return False


def main():
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    maildir = [os.path.join(MAILDIR, sub) for sub in ("new", "cur", "tmp")]
    for d in [CONFIG, BARESIP, os.path.join(WORK, "run"), os.path.join(WORK, "home")] + maildir:
        os.makedirs(d, exist_ok=True)
    env = dict(os.environ, HOME=os.path.join(WORK, "home"), XDG_RUNTIME_DIR=os.path.join(WORK, "run"),
               TAVLORN_CONFIG_DIR=CONFIG, XDG_CONFIG_HOME=CONFIG)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)

    start(["/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:8025", "-c",
           "aiosmtpd.handlers.Mailbox", MAILDIR], "smtp.err")
    tav = start([TAVLORN, "--headless", "--verbose", "--data", DATA], "tavlorn.err", env)
    wait_for(lambda: " Tavlorn Run" in call_log(), 20, "Tavlorn Run")
    # The owner's mail settings, given while it runs: settings are read when used.
    tavctl_set("settings.ini", "email", "usemapi", "false")
    tavctl_set("settings.ini", "email", "mailhost", "127.0.0.1")
    tavctl_set("settings.ini", "email", "smtpport", "8025")
    tavctl_set("settings.ini", "email", "fromemail", "tavlorn@example.com")
    tavctl_set("MailBoxes/Default.mbx", "mbx", "sendemail", "true")
    tavctl_set("MailBoxes/Default.mbx", "mbx", "emailaddress", "owner@example.com")
    tavctl_set("settings.ini", "settings", "nrings", "0")  # answer at the first ring

    # The caller says something for 40 s (a tone is as good as a voice to the recorder).
    mic = os.path.join(WORK, "mic.wav")
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", mic, "synth", "40", "sine",
                    "440", "vol", "0.5"], check=True)
    with open(os.path.join(BARESIP, "config"), "w") as f:
        f.write("""sip_listen 127.0.0.1:5080
net_interface 127.0.0.1
dns_server 127.0.0.1:53
audio_source aufile,%s
audio_player aubridge,nil
audio_alert aubridge,nil
ausrc_srate 8000
auplay_srate 8000
rtp_ports 42000-42100
module_path /usr/lib/baresip/modules
module g711.so
module aufile.so
module aubridge.so
module cons.so
module_tmp account.so
module_app menu.so
module_app ctrl_tcp.so
ctrl_tcp_listen 127.0.0.1:4444
cons_listen 127.0.0.1:5555
""" % mic)
    with open(os.path.join(BARESIP, "accounts"), "w") as f:
        f.write("<sip:bs@127.0.0.1:5080>;regint=0;audio_codecs=PCMU\n")
    start(["baresip", "-f", BARESIP], "baresip.out", dict(os.environ, HOME=os.path.join(WORK, "home")))
    ctl = Control(4444)
    # The lines are built a second after the start; give the SIP line time to listen.
    time.sleep(2)
    ctl.send("dial", "sip:tavlorn@127.0.0.1:5060")
    if not ctl.wait_event("CALL_ESTABLISHED", 20):
        fail("tavlorn did not answer (events: %s)" % ctl.events)
    # Key 1 during the greeting leaves a message at once: the tone, then 9 s of speech.
    time.sleep(1.5)
    ctl.send("sndcode", "1")
    time.sleep(10)
    ctl.send("hangup")
    ctl.wait_event("CALL_CLOSED", 10)

    wait_for(lambda: glob.glob(DATA + "MailBoxes/Default ICM*.ini"), 20, "the message files")
    wait_for(lambda: glob.glob(MAILDIR + "/new/*"), 40, "the notification e-mail")
    msg = email.message_from_bytes(open(glob.glob(MAILDIR + "/new/*")[0], "rb").read())
    if "owner@example.com" not in msg.get("X-RcptTo", "") + msg.get("To", ""):
        fail("mail went to %r" % msg.get("To"))
    if "Mailbox: Default" not in msg.get("Subject", ""):
        fail("unexpected subject %r" % msg.get("Subject"))
    wavs = [p for p in msg.walk() if (p.get_filename() or "").lower().endswith(".wav")]
    if not wavs or len(wavs[0].get_payload(decode=True) or b"") < 8000:
        fail("no message audio attached")

    # A second caller is still speaking when SIGTERM comes: the message is kept as a
    # hang-up would keep it (true header, flagged for e-mail, no longer marked as
    # recording), not left for the next start.
    ctl.events = []
    ctl.send("dial", "sip:tavlorn@127.0.0.1:5060")
    if not ctl.wait_event("CALL_ESTABLISHED", 20):
        fail("tavlorn did not answer the second call (events: %s)" % ctl.events)
    time.sleep(1.5)
    ctl.send("sndcode", "1")
    wait_for(lambda: len(glob.glob(DATA + "MailBoxes/Default ICM*.wav")) >= 2, 10, "the second recording")
    time.sleep(5)
    tav.send_signal(signal.SIGTERM)
    ctl.send("quit")
    try:
        status = tav.wait(20)
    except subprocess.TimeoutExpired:
        fail("tavlorn did not end on SIGTERM")
    if status != 0:
        fail("tavlorn ended with status %d" % status)
    if not call_log().endswith(" Tavlorn Exit"):
        fail("the call log does not end with Tavlorn Exit")
    second = sorted(glob.glob(DATA + "MailBoxes/Default ICM*.wav"))[-1]
    props = open(second[:-4] + ".ini", errors="replace").read()
    if "recording=" in props or "sentemail=false" not in props:
        fail("the message cut by SIGTERM was not finished:\n" + props)
    wav = open(second, "rb").read()
    claimed = int.from_bytes(wav[42:46], "little")
    if claimed != len(wav) - 46 or claimed < 3 * 16000:
        fail("the message cut by SIGTERM claims %d bytes and holds %d" % (claimed, len(wav) - 46))
    stop_all()
    print("e2e: ok")


if __name__ == "__main__":
    try:
        main()
    finally:
        stop_all()
