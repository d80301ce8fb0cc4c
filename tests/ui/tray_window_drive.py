#!/usr/bin/python3
"""Drives tavlorn's tray icon with the mouse, as an owner would, in a real system tray
under a window manager: the icon docks with the picture for on and its tip; its menu
(right click) switches answering off and on, with check marks, [state] on in
settings.ini and the picture following; Close to Tray hides the window (not minimised:
there is a tray) and a click, a double click or Open brings it back in front; Exit asks
the close question: Yes hides the window, No ends the program and takes the icon away.
Usage: tray_window_drive.py TAVLORN DATA SHOTS PANEL"""
import os, re, subprocess, sys, time
import pyatspi
import a11y_support
from a11y_support import wait_for, find, do, checked, visible, active, xdo

APP, DATA, SHOTS, PANEL = sys.argv[1:5]
lap, fail = a11y_support.reporter(SHOTS, "tray-failure.png")
# The pictures' own fills: green while answering; grey, struck through in red, while off.
GREEN, GREY, RED = "#2E9D4A", "#7B8794", "#D64545"

def docked():
    """The tray icon: tavlorn's window inside the tray's panel."""
    tree = subprocess.run(["xwininfo", "-tree", "-id", PANEL], capture_output=True, text=True, timeout=10).stdout
    m = re.search(r'^\s*(0x[0-9a-f]+) "[^"]*": \("tavlorn" "tavlorn"\)', tree, re.M)
    return m.group(1) if m else None

def colours(name):
    """How many pixels of each colour the tray shows; the picture is kept as SHOTS/name."""
    path = os.path.join(SHOTS, name)
    subprocess.run(["import", "-window", PANEL, path], check=True, timeout=10)
    hist = subprocess.run(["convert", path, "-format", "%c", "histogram:info:-"],
                          capture_output=True, text=True, timeout=10).stdout
    return {m.group(2): int(m.group(1)) for m in re.finditer(r"^\s*(\d+):.*?(#[0-9A-F]{6})", hist, re.M)}

def tray_shows(on, name):
    def right():
        c = colours(name)
        if on: return c.get(GREEN, 0) > 40 and not c.get(GREY) and not c.get(RED)
        return c.get(GREY, 0) > 40 and c.get(RED, 0) > 4 and not c.get(GREEN)
    wait_for(right, 5, f"the tray picture for {'on' if on else 'off'}")

def state_on(): return a11y_support.setting(DATA, "state", "on", "true")

def tray_click(button, clicks=1):
    xdo("mousemove", "--window", ICON, "11", "11", "click", "--repeat", str(clicks), "--delay", "120", button)

def popups():
    return set(xdo("search", "--onlyvisible", "--classname", "^tavlorn$")) - {WID, ICON}

def tray_menu():
    """Menu 4, opened with a right click on the icon: its window (popups are not in
    the accessibility tree)."""
    before = popups()
    tray_click("3")
    end = time.time() + 5
    while time.time() < end:
        if popups() - before: return popups() - before
        time.sleep(0.05)
    fail(f"no tray menu: popups before {before}, now {popups()}, active {active()}, "
         f"mapped {xdo('search', '--onlyvisible', '--name', '.')}")

def marks(menu):
    """Which of Tavlorn On and Tavlorn Off, the menu's first two rows, carry a check
    mark: dark pixels in the row's indicator."""
    path = os.path.join(os.path.dirname(DATA), "menu.png")
    subprocess.run(["import", "-window", next(iter(menu)), path], check=True, timeout=10)
    def dark(y):
        return float(subprocess.run(["convert", path, "-crop", f"24x21+0+{y}", "+repage", "-colorspace", "Gray",
                                     "-threshold", "30%", "-format", "%[fx:1-mean]", "info:"],
                                    capture_output=True, text=True, timeout=10).stdout)
    return dark(0) > 0.01, dark(21) > 0.01

def corner(name):
    """A picture of the screen's top right corner (the tray and its menu) as SHOTS/name."""
    time.sleep(0.3)
    path = os.path.join(SHOTS, name)
    subprocess.run(["import", "-window", "root", path], check=True, timeout=10)
    subprocess.run(["convert", path, "-crop", "360x140+664+0", "+repage", path], check=True, timeout=10)

def pick(keys, menu=None):
    """Picks an item of the tray menu with the keyboard (the open menu has it)."""
    menu = menu or tray_menu()
    xdo("key", "--delay", "60", *keys)
    wait_for(lambda: not popups() & menu, 5, f"the tray menu closed after {keys}")

def put_away(how):
    wait_for(lambda: WID not in visible("Tavlorn"), 10, f"the window hidden by {how}")
    state = subprocess.run(["xprop", "-id", WID, "WM_STATE"], capture_output=True, text=True, timeout=10).stdout
    if "Iconic" in state: fail(f"{how} minimised the window, though there is a tray")
    if docked() != ICON: fail(f"the tray icon went away with the window ({how})")

def back(how):
    wait_for(lambda: WID in visible("Tavlorn"), 10, f"the window back after {how}")
    wait_for(lambda: active() == WID, 10, f"the window in front after {how} (active {active()})")

def confirm_stop(answer):
    box = wait_for(lambda: next((w for w in app if w is not None and w.name == "Confirm Stop"), None), 10, "Confirm Stop")
    do(find(box, "push button", answer), "Press")
    wait_for(lambda: not visible("Confirm Stop"), 5, "Confirm Stop closed")

log = open(os.path.join(os.path.dirname(DATA), "tavlorn.log"), "w")
proc = subprocess.Popen([APP, "--data", DATA], stdout=subprocess.DEVNULL, stderr=log)
try:
    app, main = a11y_support.main_window_up()
    WID = wait_for(lambda: (visible("Tavlorn") or [None])[0], 10, "the main window on screen")
    ICON = wait_for(docked, 10, "the icon docked in the tray")
    tray_shows(True, "tray-on.png")
    lap(f"icon {ICON} docked in the tray, picture for on")

    # A hand comes to rest on the icon: the tip needs a move inside it, not only the
    # entry; the first rest just after the start was sometimes missed, so move again.
    def hover_tip():
        xdo("mousemove", "--window", ICON, "6", "6")
        xdo("mousemove", "--window", ICON, "11", "11")
        end = time.time() + 1.5
        while time.time() < end:
            t = next((w for w in app if w is not None and w.getRoleName() == "tool tip"
                      and w.getState().contains(pyatspi.STATE_SHOWING)), None)
            if t: return t
            time.sleep(0.1)
    tip = wait_for(hover_tip, 8, "the icon's tip")
    if tip.name != "Tavlorn": fail(f"the tip says {tip.name!r}")
    corner("tray-tip.png")
    lap("tip: 'Tavlorn'")

    menu = tray_menu()
    corner("tray.png")
    wait_for(lambda: marks(menu) == (True, False), 3, "the check mark on Tavlorn On")
    pick(["f"], menu)  # Tavlorn O&ff
    wait_for(lambda: state_on() == "false", 5, "[state] on = false")
    switch = find(main, "check box", "Click to turn TAV on or off")
    wait_for(lambda: not checked(switch), 5, "the window's switch off")
    tray_shows(False, "tray-off.png")
    lap("right click: On checked; Tavlorn Off: [state] on = false, the window's switch and the tray picture off")

    menu = tray_menu()
    corner("tray-menu-off.png")
    wait_for(lambda: marks(menu) == (False, True), 3, "the check mark on Tavlorn Off")
    pick(["o"], menu)  # Tavlorn &On
    wait_for(lambda: state_on() == "true", 5, "[state] on = true")
    wait_for(lambda: checked(switch), 5, "the window's switch on")
    tray_shows(True, "tray-on.png")
    lap("right click: Off checked; Tavlorn On: [state] on = true, picture on")

    do(find(main, "menu item", "Close to Tray"), "Press")
    put_away("File > Close to Tray")
    tray_click("1")
    back("a click on the icon")
    lap("File > Close to Tray hides the window; a click on the icon brings it back in front")

    pick(["c"])  # &Close to Tray
    put_away("the tray's Close to Tray")
    tray_click("1", clicks=2)
    back("a double click on the icon")
    lap("tray Close to Tray hides; a double click brings it back")

    do(find(main, "menu item", "Close to Tray"), "Press")
    put_away("File > Close to Tray")
    pick(["Down", "Down", "Down", "Return"])  # Open, below the separator
    back("the tray's Open")
    lap("the tray's Open brings the window back in front")

    pick(["x"])  # E&xit
    confirm_stop("Yes")
    put_away("Yes to the close question")
    if proc.poll() is not None: fail(f"tavlorn ended ({proc.returncode}) on Yes")
    lap("Exit, Yes: hidden, still running, icon in the tray")
    pick(["x"])  # E&xit
    confirm_stop("No")
    rc = proc.wait(timeout=30)
    if rc != 0: fail(f"tavlorn ended with {rc}")
    wait_for(lambda: docked() is None, 5, "the icon gone from the tray")
    lap("Exit, No: ended with 0, icon gone")
finally:
    if proc.poll() is None: proc.kill()
print("OK")
