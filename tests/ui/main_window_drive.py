#!/usr/bin/python3
"""Drives tavlorn's main window through AT-SPI as an owner would: the message rows,
the on/off switch (and [state] on in settings.ini), Help > About, playing a message
and stopping it, deleting one with Ctrl+Delete, a remote update from a network
folder. Screenshots go to SHOTS.
Usage: main_window_drive.py TAVLORN DATA SHOTS"""
import configparser, os, re, subprocess, sys, time
import pyatspi
from gi.repository import GLib
import a11y_support
from a11y_support import wait_for, find, do, checked

APP, DATA, SHOTS = sys.argv[1:4]
lap, fail = a11y_support.reporter(SHOTS, "main-window-failure.png")

def shot(title, name):
    wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{title}$"],
                         capture_output=True, text=True, timeout=10).stdout.split()[0]
    time.sleep(0.3)
    subprocess.run(["import", "-window", wid, os.path.join(SHOTS, name)], check=True, timeout=10)
    return wid

def key(wid, *keys):
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True, timeout=10)
    subprocess.run(["xdotool", "key", *keys], check=True, timeout=10)

def select_row(table, row):
    ti = table.queryTable()
    for r in range(ti.nRows):
        if ti.isRowSelected(r) and r != row: ti.removeRowSelection(r)
    ti.addRowSelection(row)

def window(app, title, role="dialog"):
    return wait_for(lambda: next((w for w in app if w is not None and w.name == title and w.getRoleName() == role), None),
                    10, f"{role} {title!r}")

def state_on(): return a11y_support.setting(DATA, "state", "on", "true")

def rows(main):
    table = find(main, "tree", "Messages") or find(main, "tree table", "Messages")
    if table is None:
        fail("no message list in " + repr(sorted({(c.getRoleName(), c.name) for c in pyatspi.findAllDescendants(main, lambda a: a is not None)})))
    ti = table.queryTable()
    return [ti.getAccessibleAt(r, 0).name for r in range(ti.nRows)], table

proc = subprocess.Popen([APP, "--data", DATA], stdout=subprocess.DEVNULL,
                        stderr=open(os.path.join(os.path.dirname(DATA), "tavlorn.log"), "w"))
try:
    app, main = a11y_support.main_window_up()
    lap("main window found")
    names, table = wait_for(lambda: (lambda r: r if len(r[0]) == 2 else None)(rows(main)), 10, "two message rows")
    if names != ["000002", "000001"]: fail(f"rows {names}, want the newest on top")
    lap(f"rows {names}")
    wid = shot("Tavlorn", "main-window.png")

    switch = find(main, "check box", "Click to turn TAV on or off") or find(main, "toggle button", "Click to turn TAV on or off")
    if switch is None: fail("no on/off switch")
    if not checked(switch) or state_on() != "true": fail("answering was not on at the start")
    do(switch, "Toggle" if "Toggle" in [switch.queryAction().getName(i) for i in range(switch.queryAction().nActions)] else "Press")
    wait_for(lambda: state_on() == "false" and not checked(switch), 5, "[state] on = false")
    lap("switch off: [state] on = false")
    shot("Tavlorn", "main-window-off.png")
    key(wid, "o")
    wait_for(lambda: state_on() == "true" and checked(switch), 5, "[state] on = true after O")
    lap("O: [state] on = true")

    # Help > About, through the menu bar.
    about = find(main, "menu item", "About")
    do(about, "Press", wait_ms=300)
    box = window(app, "About Tavlorn")
    version = wait_for(lambda: next((a.name for a in pyatspi.findAllDescendants(box, lambda a: a is not None)
                                     if re.match(r"^Tavlorn \d", a.name or "")), None), 5, "About naming the version")
    shot("About Tavlorn", "about.png")
    do(find(box, "push button", "OK"), "Press")
    wait_for(lambda: not any(w is not None and w.name == "About Tavlorn" for w in app), 5, "About closed")
    lap(f"About: {version!r}")

    # Play the oldest message and stop it.
    select_row(table, 1)
    playb = find(main, "check box", "Play selected In-Coming Message (F9)") or find(main, "toggle button", "Play selected In-Coming Message (F9)")
    key(wid, "F9")
    wait_for(lambda: checked(playb), 5, "playing")
    lap("F9: playing")
    shot("Tavlorn", "main-window-playing.png")
    key(wid, "Escape")
    wait_for(lambda: not checked(playb), 5, "stopped")
    lap("Esc: stopped")
    c = configparser.ConfigParser(interpolation=None); c.read(os.path.join(DATA, "MailBoxes", "Default ICM000001.ini"))
    if c.get("message", "read", fallback="") != "true": fail("the played message is not marked read")

    # Ctrl+Delete deletes the selected message.
    select_row(table, 0)
    key(wid, "Delete")
    time.sleep(0.5)
    if len(rows(main)[0]) != 2: fail("Delete without Ctrl deleted a message")
    key(wid, "ctrl+Delete")
    wait_for(lambda: rows(main)[0] == ["000001"], 5, "one row left")
    if os.path.exists(os.path.join(DATA, "MailBoxes", "Default ICM000002.wav")): fail("its audio is still there")
    lap("Ctrl+Delete: 000002 deleted")

    # A caller leaves a message through tavctl call on the same data folder: another
    # process, whose message the window lists by itself.
    tavctl, voice = os.environ.get("TAVCTL"), os.environ.get("VOICE")
    if tavctl and voice:
        script = os.path.join(os.path.dirname(DATA), "message.txt")
        with open(script, "w") as f: f.write(f"wait 34\nsay {voice}\nwait 5\nhangup\n")
        call = subprocess.run([tavctl, "--data", DATA, "call", "--caller", "5551234", "--name", "Bob", script],
                              capture_output=True, text=True, timeout=60)
        if call.returncode != 0 or " message " not in call.stdout: fail(f"tavctl call left no message: {call.stdout}{call.stderr}")
        names, table = wait_for(lambda: (lambda r: r if len(r[0]) == 2 else None)(rows(main)), 5, "the row of the message tavctl left")
        # Listed where a fresh fill puts it: by its number (the call may reuse a free one).
        if names != sorted(names, reverse=True) or "000001" not in names: fail(f"rows {names}")
        new = 1 - names.index("000001")
        cid = table.queryTable().getAccessibleAt(new, 3).name
        if cid != "5551234": fail(f"the new row {names[new]} shows CID {cid!r}")
        shot("Tavlorn", "main-window-outside-message.png")
        lap(f"tavctl call: row {names[new]} ({cid}) appeared")

    # A second start with an IVR program hands it to the running window.
    ivr = os.environ.get("IVR")
    if ivr:
        second = subprocess.run([APP, "--data", DATA, ivr], capture_output=True, text=True, timeout=20)
        if second.returncode != 0: fail(f"the second start ended with {second.returncode}: {second.stderr}")
        def loaded():
            for w in list(app):
                if w is not None and w.name != "Tavlorn" and w.getRoleName() in ("alert", "dialog"):
                    b = find(w, "push button", "Yes") or find(w, "push button", "OK")
                    if b: do(b, "Press")
            return find(main, "list item", "Sales")
        wait_for(loaded, 15, "mailbox Sales in the list after the second start")
        # A second start shows the splash again.
        wait_for(lambda: sum(1 for w in app if w is not None and w.name == "Tavlorn") == 2, 5, "the splash again")
        subprocess.run(["xdotool", "mousemove", "512", "384", "click", "1"], timeout=10)
        wait_for(lambda: sum(1 for w in app if w is not None and w.name == "Tavlorn") == 1, 10, "the splash gone")
        lap("second start with an .ivr file: loaded into the window (mailbox Sales listed)")

    # The simulator, the call logs and the mailbox's properties, as the owner opens them.
    def open_and_shoot(item, title, shotname, close_button):
        do(find(main, "menu item", item), "Press", wait_ms=300)
        dlg = window(app, title)
        time.sleep(0.4)
        shot(title, shotname)
        do(find(dlg, "push button", close_button), "Press")
        wait_for(lambda: not any(w is not None and w.name == title for w in app), 5, f"{title} closed")
        return dlg
    open_and_shoot("Call Test Simulator...", "Call Test Simulator", "simulator.png", "Close")
    open_and_shoot("View or Print Call Logs...", "View or Print Call Logs", "call-logs.png", "Close")
    open_and_shoot("Mailbox Properties...", "Default", "mailbox-properties.png", "Cancel")
    lap("simulator, call logs and mailbox properties shown and closed")

    # Direct Remote Download on a network folder: its OK makes a check due and wakes
    # the worker, whose check loads the folder's program silently (mailbox "Remote").
    remote = os.environ.get("REMOTE")
    if remote:
        do(find(main, "menu item", "Direct Remote Download..."), "Press", wait_ms=300)
        dlg = window(app, "Direct Remote Download")
        lan = find(dlg, "radio button", "Direct Download over Local Area Network")
        actions = [lan.queryAction().getName(i) for i in range(lan.queryAction().nActions)]
        do(lan, "Toggle" if "Toggle" in actions else "Press")
        folder = find(dlg, "text", "Folder")
        wait_for(lambda: folder.getState().contains(pyatspi.STATE_ENABLED), 5, "the folder field enabled")
        folder.queryEditableText().setTextContents(remote)
        shot("Direct Remote Download", "remote-download-window.png")
        do(find(dlg, "push button", "OK"), "Press")
        wait_for(lambda: not any(w is not None and w.name == "Direct Remote Download" for w in app), 5,
                 "Direct Remote Download closed")
        wait_for(lambda: find(main, "list item", "Remote"), 20, "mailbox Remote after the remote update")
        c = configparser.ConfigParser(interpolation=None); c.read(os.path.join(DATA, "settings.ini"))
        if c.get("remote", "mode", fallback="") != "1" or c.get("remote", "folder", fallback="") != remote:
            fail(f"[remote] mode/folder not written: {dict(c['remote']) if c.has_section('remote') else None}")
        lap("Direct Remote Download: the network folder's program loaded (mailbox Remote listed)")

    # The close question's No ends the program.
    # (no window manager here for Alt+F4: File > Exit asks the same question)
    do(find(main, "menu item", "Exit\tAlt+F4"), "Press", wait_ms=300)
    q = wait_for(lambda: next((w for w in app if w is not None and w.name == "Confirm Stop"), None), 10, "Confirm Stop")
    shot("Confirm Stop", "confirm-stop.png")
    do(find(q, "push button", "No"), "Press")
    rc = proc.wait(timeout=30)
    if rc != 0: fail(f"tavlorn ended with {rc}")
    lap("No to Confirm Stop: tavlorn ended with 0")
finally:
    if proc.poll() is None: proc.kill()
print("OK")
