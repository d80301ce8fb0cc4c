#!/usr/bin/python3
"""Drives tavlorn-audio through AT-SPI: the Play Control dialog (Stop, Go to Start,
Play, the position read while it plays, Stop), then the Record Control dialog and its
Advanced Settings box. Screenshots of each go to SHOTS.
Usage: audio_window_drive.py TAVLORN_AUDIO WORKDIR SHOTS"""
import configparser, os, re, subprocess, sys, time, wave
import pyatspi
from gi.repository import GLib
import a11y_support
from a11y_support import wait_for, find, do, checked

APP, D, SHOTS = sys.argv[1:4]
T0 = time.time()
def lap(what): print(f"{time.time()-T0:7.3f} s  {what}", flush=True)
def fail(what): print("FAIL:", what, flush=True); sys.exit(1)
a11y_support.on_fail = fail

def shot(title, name):
    wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{title}$"],
                         capture_output=True, text=True, timeout=10).stdout.split()[0]
    subprocess.run(["import", "-window", wid, os.path.join(SHOTS, name)], check=True, timeout=10)
    return wid

def position(dlg):
    label = find(dlg, "label", pattern=r"^Position ")
    m = re.match(r"^Position (\d+):(\d\d):(\d\d)\.(\d)$", label.name)
    if not m: fail(f"position label reads {label.name!r}")
    h, mi, s, t = map(int, m.groups())
    return ((h * 60 + mi) * 60 + s) + t / 10

def start(args, log):
    return subprocess.Popen([APP, "--data", os.path.join(D, "data"), "--virtual-audio"] + args,
                            stdout=subprocess.PIPE, stderr=open(os.path.join(D, log), "w"), text=True)

def dialog(title):
    desktop = pyatspi.Registry.getDesktop(0)
    app = wait_for(lambda: next((a for a in desktop if a is not None and a.name == "tavlorn-audio"), None),
                   20, "tavlorn-audio on the accessibility bus")
    return app, wait_for(lambda: next((w for w in app if w.getRoleName() == "dialog" and w.name == title), None),
                         10, f"dialog {title!r}")

def close(proc, wid):
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True, timeout=10)
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
    out, _ = proc.communicate(timeout=10)
    if proc.returncode != 0 or "result 1" not in out: fail(f"exit {proc.returncode}, output {out!r}")

# ---- Play Control ----
proc = start(["play", os.path.join(D, "tone.wav"), "--title", "Ten seconds"], "app-play.log")
app, dlg = dialog("Play Control")
lap("Play Control found")
names = sorted({c.name for c in pyatspi.findAllDescendants(dlg, lambda a: a is not None)})
if os.environ.get("TAV_A11Y_DUMP"): print("   roles:", sorted({(c.getRoleName(), c.name) for c in pyatspi.findAllDescendants(dlg, lambda a: a is not None)}))
for required in ("Play (F9)", "Scrub (Space)", "Stop (Esc)", "Go to Start (Home)", "Rewind (<-)",
                 "Forward (->)", "Go to End (End)", "Playback Device and Volume", "Playback Volume", "Title",
                 "Waveform", "Level", "Position in the file"):
    if required not in names: fail(f"no control named {required!r} in {names}")
stop = find(dlg, "check box", "Stop (Esc)")
play = find(dlg, "check box", "Play (F9)")
# The dialog plays from the start as it opens.
wait_for(lambda: checked(play) and position(dlg) > 0.3, 10, "playing at open")
do(stop, "Toggle")
wait_for(lambda: checked(stop) and not checked(play), 5, "stopped")
do(find(dlg, "push button", "Go to Start (Home)"), "Press")
wait_for(lambda: position(dlg) == 0.0, 5, "position 0 after Go to Start")
lap("stopped, back at the start")
do(play, "Toggle")
wait_for(lambda: checked(play), 5, "Play checked")
p = wait_for(lambda: (lambda v: v if v >= 1.5 else None)(position(dlg)), 10, "position past 1.5 s")
lap(f"playing, position {p:.1f} s")
time.sleep(0.5)
wid = shot("Play Control", "play-control.png")
do(stop, "Toggle")
wait_for(lambda: checked(stop) and not checked(play), 5, "stopped again")
p1 = position(dlg); time.sleep(0.6); p2 = position(dlg)
if p1 != p2 or not (1.5 <= p1 <= 6): fail(f"position after Stop {p1} then {p2}")
lap(f"stopped at {p1:.1f} s")
close(proc, wid)
lap("Play Control closed with Enter, result 1")

# ---- Record Control ----
target = os.path.join(D, "take.wav")
proc = start(["record", target, "--rate", "8000", "--channels", "1"], "app-record.log")
app, dlg = dialog("Record Control")
lap("Record Control found")
rec = find(dlg, "check box", "Record (F8)")
wait_for(lambda: checked(rec), 5, "recording at open")
time.sleep(2.5)
wid = shot("Record Control", "record-control.png")
do(find(dlg, "push button", "Advanced Record Options"), "Press", wait_ms=300)
_, box = dialog("Advanced Settings")
vor = wait_for(lambda: find(box, "check box", "Voice Activated Recording"), 5, "Voice Activated check box")
time.sleep(0.3)
shot("Advanced Settings", "advanced-settings.png")
if checked(vor): fail("voice activation was on at first")
do(vor, "Toggle")
wait_for(lambda: checked(vor), 5, "voice activation checked")
do(find(box, "push button", "OK"), "Press")
wait_for(lambda: not any(w.getRoleName() == "dialog" and w.name == "Advanced Settings" for w in app), 5, "box closed")
do(find(dlg, "check box", "Stop (Esc)"), "Toggle")
wait_for(lambda: not checked(rec), 5, "recording stopped")
time.sleep(0.5)
shot("Record Control", "record-control-stopped.png")
close(proc, wid)
c = configparser.ConfigParser(); c.read(os.path.join(D, "data", "settings.ini"))
if c.get("recorder", "vor", fallback=None) != "true": fail(f"vor stored as {c.get('recorder', 'vor', fallback=None)}")
with wave.open(target) as w:
    seconds = w.getnframes() / w.getframerate()
if not (1.0 <= seconds <= 30): fail(f"recording of {seconds:.2f} s")
lap(f"recorded {seconds:.1f} s, vor=true stored")
print("OK")
