"""What the whole-window drivers share: waiting, finding accessibles by role and name,
running their actions. A driver sets on_fail to its own failure report."""
import configparser, os, re, subprocess, sys, time
import pyatspi
from gi.repository import GLib

def on_fail(what):
    print("FAIL:", what, flush=True)
    sys.exit(1)

def fail(what): on_fail(what)

def reporter(shots, failure_png):
    """lap(what) prints the time since now with what; fail(what) saves the screen as
    failure_png in shots and ends the driver. fail is also what these helpers call."""
    global on_fail
    t0 = time.time()
    def lap(what): print(f"{time.time()-t0:7.3f} s  {what}", flush=True)
    def failed(what):
        print("FAIL:", what, flush=True)
        subprocess.run(["import", "-window", "root", os.path.join(shots, failure_png)], timeout=10)
        sys.exit(1)
    on_fail = failed
    return lap, failed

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

def xdo(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10).stdout.split()

def visible(name):
    """The ids of the mapped windows titled name."""
    return xdo("search", "--onlyvisible", "--name", f"^{name}$")

def active(): return (xdo("getactivewindow") or [""])[0]

def setting(data, section, key, fallback):
    """A value of the data folder's settings.ini as the program wrote it."""
    c = configparser.ConfigParser(interpolation=None); c.read(os.path.join(data, "settings.ini"))
    return c.get(section, key, fallback=fallback)

T0 = time.time()
def lap(what): print(f"{time.time()-T0:7.3f} s  {what}", flush=True)

def fail_with_screenshot(path):
    """Makes every failure print its reason and keep a picture of the whole screen."""
    global on_fail
    def report(what):
        print("FAIL:", what, flush=True)
        subprocess.run(["import", "-window", "root", path], timeout=10)
        sys.exit(1)
    on_fail = report

def shot(shots, title, name):
    """A picture of the window titled title, as shots/name; returns the window id."""
    wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{title}$"],
                         capture_output=True, text=True, timeout=10).stdout.split()[0]
    time.sleep(0.3)
    subprocess.run(["import", "-window", wid, os.path.join(shots, name)], check=True, timeout=10)
    return wid

def main_window_up():
    """tavlorn's accessible application and its main window, once the splash is gone
    and the start's boxes (no telephone lines here) are answered."""
    desktop = pyatspi.Registry.getDesktop(0)
    app = wait_for(lambda: next((a for a in desktop if a is not None and a.name == "tavlorn"), None),
                   20, "tavlorn on the accessibility bus")
    # The splash window is called "Tavlorn" too; the main window is the one with menus.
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
    return app, main

def start_tavlorn(program, data):
    """tavlorn started on the data folder, its error output in tavlorn.log beside it."""
    return subprocess.Popen([program, "--data", data], stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(os.path.dirname(data), "tavlorn.log"), "w"))

def exit_tavlorn(app, main, proc):
    """File > Exit and No to "Confirm Stop", which ends the program; fails unless it
    ends with 0."""
    do(find(main, "menu item", "Exit\tAlt+F4"), "Press", wait_ms=300)
    q = wait_for(lambda: next((w for w in app if w is not None and w.name == "Confirm Stop"), None), 10, "Confirm Stop")
    do(find(q, "push button", "No"), "Press")
    rc = proc.wait(timeout=30)
    if rc != 0: fail(f"tavlorn ended with {rc}")
