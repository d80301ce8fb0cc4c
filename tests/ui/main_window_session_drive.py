#!/usr/bin/python3
"""Drives tavlorn's main window under a window manager as an owner would: a start with
/install opens the new-installation page; Close to Tray (no tray here: minimised),
work in another window, start tavlorn again: the window is back in front; a second
start with /install opens the page again; the session ends (SIGTERM) while a dialog
is open: the program ends with 0, the call log with "Tavlorn Exit", the message kept.
Usage: main_window_session_drive.py TAVLORN DATA SHOTS OPENED"""
import glob, os, subprocess, sys, time
import pyatspi
import a11y_support
from a11y_support import wait_for, find, do, visible, active

APP, DATA, SHOTS, OPENED = sys.argv[1:5]
lap, fail = a11y_support.reporter(SHOTS, "session-failure.png")

def pages():
    try: return [os.path.basename(l.strip()) for l in open(OPENED)]
    except FileNotFoundError: return []

def splash_away(app):
    """The splash (also called "Tavlorn", without menus) goes on a click."""
    wait_for(lambda: any(w is not None and w.name == "Tavlorn" and find(w, "menu bar") is None for w in app), 10, "the splash")
    subprocess.run(["xdotool", "mousemove", "512", "384", "click", "1"], timeout=10)
    wait_for(lambda: sum(1 for w in app if w is not None and w.name == "Tavlorn") == 1, 10, "the splash gone")

message = os.path.join(DATA, "MailBoxes", "Default ICM000001")
audio_size = os.path.getsize(message + ".wav")
log = open(os.path.join(os.path.dirname(DATA), "tavlorn.log"), "w")
proc = subprocess.Popen([APP, "--data", DATA, "/install"], stdout=subprocess.DEVNULL, stderr=log)
try:
    desktop = pyatspi.Registry.getDesktop(0)
    app = wait_for(lambda: next((a for a in desktop if a is not None and a.name == "tavlorn"), None), 20, "tavlorn on the accessibility bus")
    main = wait_for(lambda: next((w for w in app if w is not None and w.name == "Tavlorn"
                                  and find(w, "menu bar") is not None), None), 10, "the main window")
    splash_away(app)
    wait_for(lambda: pages() == ["topic-199.html"], 10, "the new-installation page opened")
    lap("start with /install: topic-199.html opened")
    # No telephone lines here: the start says what to do about it.
    box = wait_for(lambda: next((w for w in app if w is not None and w.name == "No TAPI Devices"), None), 10, "the no-lines box")
    wait_for(lambda: any("~/.config/tavlorn/telephony.ini" in (a.name or "")
                         for a in pyatspi.findAllDescendants(box, lambda a: a is not None)), 5,
             "the box naming the owner's telephony.ini")
    time.sleep(0.4)
    bid = visible("No TAPI Devices")[0]
    subprocess.run(["import", "-window", bid, os.path.join(SHOTS, "no-lines.png")], check=True, timeout=10)
    do(find(box, "push button", "OK"), "Press")
    wid = wait_for(lambda: (visible("Tavlorn") or [None])[0], 10, "the main window on screen")
    lap("no-lines box: names ~/.config/tavlorn/telephony.ini; closed")

    # Put away; the owner works in another program.
    do(find(main, "menu item", "Close to Tray"), "Press")
    wait_for(lambda: not visible("Tavlorn"), 10, "the window put away")
    other = wait_for(lambda: (visible("other") or [None])[0], 10, "the other program's window")
    subprocess.run(["xdotool", "mousemove", "--window", other, "60", "40", "click", "1"], timeout=10)
    wait_for(lambda: active() == other, 10, "the other program in front")
    lap("window put away (minimised, no tray here); another program in front")

    # The owner starts tavlorn again: the running window comes back, in front.
    second = subprocess.run([APP, "--data", DATA], capture_output=True, text=True, timeout=20)
    if second.returncode != 0: fail(f"the second start ended with {second.returncode}: {second.stderr}")
    wait_for(lambda: visible("Tavlorn"), 10, "the window shown again")
    splash_away(app)
    wait_for(lambda: active() == wid, 10, f"the window in front (active {active()}, window {wid})")
    time.sleep(1.0)
    subprocess.run(["import", "-window", "root", os.path.join(SHOTS, "second-start.png")], check=True, timeout=10)
    lap("second start: the window is back and in front")

    second = subprocess.run([APP, "--data", DATA, "/install"], capture_output=True, text=True, timeout=20)
    if second.returncode != 0: fail(f"the /install start ended with {second.returncode}: {second.stderr}")
    wait_for(lambda: pages() == ["topic-199.html"] * 2, 10, "the new-installation page opened again")
    splash_away(app)
    lap("second start with /install: topic-199.html opened again")

    # The session ends while a dialog is open.
    do(find(main, "menu item", "Mailbox Properties..."), "Press", wait_ms=300)
    wait_for(lambda: next((w for w in app if w is not None and w.name == "Default"), None), 10, "Mailbox Properties")
    proc.send_signal(15)
    rc = proc.wait(timeout=30)
    if rc != 0: fail(f"tavlorn ended with {rc} on SIGTERM")
    logs = sorted(glob.glob(os.path.join(DATA, "Logs", "*")))
    last = open(logs[-1]).read().strip().splitlines()[-1] if logs else ""
    if not last.endswith("Tavlorn Exit"): fail(f"the call log ends with {last!r}")
    if os.path.getsize(message + ".wav") != audio_size or not os.path.exists(message + ".ini"):
        fail("the message was not kept")
    lap("SIGTERM with Mailbox Properties open: ended with 0, call log ends with Tavlorn Exit, message kept")
finally:
    if proc.poll() is None: proc.kill()
print("OK")
