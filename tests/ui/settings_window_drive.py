#!/usr/bin/python3
"""Drives the settings sheet of tavlorn through AT-SPI as an owner would: opened from
the main window's menu, the number of rings changed on the General page and OK (then
settings.ini has it), opened again, changed on two pages and Cancel (then nothing is
written). Screenshots go to SHOTS.
Usage: settings_window_drive.py TAVLORN DATA SHOTS"""
import configparser, os, subprocess, sys, time
import pyatspi
import a11y_support
from a11y_support import wait_for, find, do, checked, fail, lap

APP, DATA, SHOTS = sys.argv[1:4]
SETTINGS = os.path.join(DATA, "settings.ini")
a11y_support.fail_with_screenshot(os.path.join(SHOTS, "settings-window-failure.png"))
def shot(title, name): return a11y_support.shot(SHOTS, title, name)

def ini(section, key):
    c = configparser.ConfigParser(interpolation=None); c.read(SETTINGS)
    return c.get(section, key, fallback=None)

def settings_bytes():
    try:
        with open(SETTINGS, "rb") as f: return f.read()
    except FileNotFoundError:
        return b""

def set_text(acc, text):
    acc.queryEditableText().setTextContents(text)
    wait_for(lambda: acc.queryText().getText(0, -1) == text, 5, f"{acc.name!r} to read {text!r}")

def open_sheet(app, main):
    item = find(main, "menu item", pattern=r"^Settings\.\.\.")
    if item is None: fail("no Settings... menu item")
    do(item, "Press", wait_ms=300)
    return wait_for(lambda: next((w for w in app if w is not None and w.name == "Settings"
                                  and w.getRoleName() == "dialog"), None), 10, "the Settings sheet")

def close_sheet(app, sheet, button):
    do(find(sheet, "push button", button), "Press")
    wait_for(lambda: not any(w is not None and w.name == "Settings" and w.getRoleName() == "dialog" for w in app),
             5, f"the sheet closed by {button}")

def tab(sheet, title):
    t = find(sheet, "page tab", title)
    if t is None: fail(f"no page tab {title!r}")
    ai = t.queryAction()
    names = [ai.getName(i) for i in range(ai.nActions)]
    do(t, "Switch" if "Switch" in names else "Press" if "Press" in names else (names or ["(none)"])[0])
    return t

proc = subprocess.Popen([APP, "--data", DATA], stdout=subprocess.DEVNULL,
                        stderr=open(os.path.join(os.path.dirname(DATA), "tavlorn.log"), "w"))
try:
    app, main = a11y_support.main_window_up()
    lap("main window up")
    if ini("settings", "nrings") is not None: fail("nrings is set before the test changed it")

    # Change the number of rings and press OK.
    sheet = open_sheet(app, main)
    rings = wait_for(lambda: find(sheet, "text", "Number of rings"), 5, "the Number of rings field")
    if rings.queryText().getText(0, -1) != "3": fail(f"rings show {rings.queryText().getText(0, -1)!r}, want the default 3")
    set_text(rings, "7")
    shot("Settings", "settings-window-general.png")
    close_sheet(app, sheet, "OK")
    wait_for(lambda: ini("settings", "nrings") == "7", 5, "nrings = 7 in settings.ini")
    if ini("autohours", "enabled") is not None: fail("OK wrote the AutoHours page that was never shown")
    lap("General: rings 7, OK: settings.ini has nrings=7")

    # Open again: the page shows what was saved; changes and Cancel write nothing.
    before = settings_bytes()
    sheet = open_sheet(app, main)
    rings = wait_for(lambda: find(sheet, "text", "Number of rings"), 5, "the Number of rings field")
    if rings.queryText().getText(0, -1) != "7": fail("the saved number of rings is not shown again")
    set_text(rings, "12")
    tab(sheet, "AutoHours")
    # A page is made when its tab first comes to the front.
    use = wait_for(lambda: find(sheet, "check box", "Use AutoHours to automatically switch at times of day"),
                   5, "the AutoHours page")
    do(use, "Toggle")
    wait_for(lambda: checked(use), 5, "AutoHours ticked")
    shot("Settings", "settings-window-autohours.png")
    tab(sheet, "Prompts")
    wait_for(lambda: find(sheet, "list", "System Prompts"), 5, "the Prompts page")
    shot("Settings", "settings-window-prompts.png")
    close_sheet(app, sheet, "Cancel")
    time.sleep(0.5)
    if settings_bytes() != before: fail("Cancel changed settings.ini")
    if ini("settings", "nrings") != "7": fail("Cancel changed nrings")
    lap("changed on General and AutoHours, Cancel: settings.ini unchanged")

    proc.terminate()
    rc = proc.wait(timeout=30)
    if rc != 0: fail(f"tavlorn ended with {rc}")
    lap("tavlorn ended with 0")
finally:
    if proc.poll() is None: proc.kill()
print("OK")
