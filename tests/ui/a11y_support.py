"""What the whole-window drivers share: waiting, finding accessibles by role and name,
running their actions, timing laps and screenshots. A driver sets on_fail to its own
failure report."""
import os, re, subprocess, sys, time
import pyatspi
from gi.repository import GLib

def on_fail(what):
    print("FAIL:", what, flush=True)
    sys.exit(1)

def fail(what): on_fail(what)

def wait_for(fn, timeout=10.0, what="condition"):
    end = time.time() + timeout
    while time.time() < end:
        try:
            r = fn()
        except Exception:
            r = None
        if r: return r
        time.sleep(0.05)
    fail(f"timed out waiting for {what}")

def find(root, role, name=None, pattern=None):
    def ok(a):
        if a is None or a.getRoleName() != role: return False
        if name is not None and a.name != name: return False
        if pattern is not None and not re.match(pattern, a.name or ""): return False
        return True
    return pyatspi.findDescendant(root, ok)

def do(acc, action, wait_ms=None):
    ai = acc.queryAction()
    names = [ai.getName(i) for i in range(ai.nActions)]
    if action not in names: fail(f"{acc.getRoleName()} {acc.name!r} has no action {action}: {names}")
    if wait_ms is None: return ai.doAction(names.index(action))
    # A command that runs a modal box answers only when the box closes.
    pyatspi.setTimeout(wait_ms, -1)
    try:
        return ai.doAction(names.index(action))
    except GLib.GError as e:
        if "Did not receive a reply" not in str(e): raise
        return None
    finally:
        pyatspi.setTimeout(800, 15000)

def checked(acc): return acc.getState().contains(pyatspi.STATE_CHECKED)

def stopwatch():
    """A lap(what) that prints what with the seconds since this call."""
    t0 = time.time()
    return lambda what: print(f"{time.time()-t0:7.3f} s  {what}", flush=True)

def screenshot(shots, title, name, settle=0.0):
    """Saves the visible window titled title (waiting for it) as shots/name, after
    settle seconds for it to paint; returns its window id."""
    wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{title}$"],
                         capture_output=True, text=True, timeout=10).stdout.split()[0]
    if settle: time.sleep(settle)
    subprocess.run(["import", "-window", wid, os.path.join(shots, name)], check=True, timeout=10)
    return wid

def fail_with_screenshot(shots, name):
    """A failure report that saves the whole screen as shots/name first."""
    def report(what):
        print("FAIL:", what, flush=True)
        subprocess.run(["import", "-window", "root", os.path.join(shots, name)], timeout=10)
        sys.exit(1)
    return report

def application(name):
    """The program called name on the accessibility bus, once it is there."""
    desktop = pyatspi.Registry.getDesktop(0)
    return wait_for(lambda: next((a for a in desktop if a is not None and a.name == name), None),
                    20, f"{name} on the accessibility bus")

def tavlorn_main_window(app):
    """tavlorn's main window once the start is over: the splash (also called "Tavlorn",
    but without menus) clicked away and the boxes of the start confirmed with OK (a
    data folder without telephone lines says so)."""
    main = wait_for(lambda: next((w for w in app if w is not None and w.name == "Tavlorn"
                                  and find(w, "menu bar") is not None), None), 10, "the main window")
    # The splash sits in the middle of the screen until clicked (or 7 s).
    subprocess.run(["xdotool", "mousemove", "512", "384", "click", "1"], timeout=10)
    wait_for(lambda: sum(1 for w in app if w is not None and w.name == "Tavlorn") == 1, 10, "the splash gone")
    time.sleep(1.5)
    for w in list(app):
        if w is not None and w.getRoleName() in ("alert", "dialog") and w.name != "Tavlorn":
            ok = find(w, "push button", "OK")
            if ok: do(ok, "Press")
    return main
