#!/usr/bin/python3
"""Drives the OGM editor through AT-SPI as an owner would: OGM > Open Out-Going
Messages List..., New OGM... (the proposed name "OGM 1"), the Key Response page's
"Press '1'" set to "Leave Message for Mailbox..." (its detail box confirmed), OK on the
sheet, the list closed; then OGMs/OGM 1.ini must hold the route. The program is ended
through File > Exit. Screenshots go to SHOTS.
Usage: ogm_editor_drive.py TAVLORN DATA SHOTS"""
import configparser, os, subprocess, sys, time
import pyatspi
import a11y_support
from a11y_support import wait_for, find, do

APP, DATA, SHOTS = sys.argv[1:4]
lap = a11y_support.lap
a11y_support.fail_with_screenshot(os.path.join(SHOTS, "ogm-editor-failure.png"))
fail = a11y_support.fail

def shot(title, name): return a11y_support.shot(SHOTS, title, name)

def window(app, title):
    return wait_for(lambda: next((w for w in app if w is not None and w.name == title
                                  and w.getRoleName() in ("dialog", "alert")), None), 10, f"window {title!r}")

def gone(app, title):
    wait_for(lambda: not any(w is not None and w.name == title for w in app), 10, f"{title} closed")

def names(root):
    return sorted({(a.getRoleName(), a.name) for a in pyatspi.findAllDescendants(root, lambda a: a is not None)})

def ogm_ini(name):
    c = configparser.ConfigParser(interpolation=None, strict=False)
    c.optionxform = str
    c.read(os.path.join(DATA, "OGMs", name + ".ini"))
    return c

proc = a11y_support.start_tavlorn(APP, DATA)
try:
    app, main = a11y_support.main_window_up()
    lap("main window up")

    do(find(main, "menu item", "Open Out-Going Messages List..."), "Press", wait_ms=300)
    lst = window(app, "OGM List")
    table = wait_for(lambda: find(lst, "tree", "Out-Going Messages") or find(lst, "tree table", "Out-Going Messages"),
                     5, "the OGM rows")
    ti = table.queryTable()
    rows = [ti.getAccessibleAt(r, 0).name for r in range(ti.nRows)]
    if rows != ["Main"]: fail(f"rows {rows}, want Main")
    if not ti.isRowSelected(0): fail("the current OGM Main is not selected")
    shot("OGM List", "ogm-list-window.png")
    lap("OGM List shows Main, selected")

    do(find(lst, "push button", "New OGM..."), "Press", wait_ms=300)
    ask = window(app, "Enter New OGM Name")
    edit = wait_for(lambda: find(ask, "text"), 5, "the name edit")
    proposed = edit.queryText().getText(0, -1)
    if proposed != "OGM 1": fail(f"proposed {proposed!r}, want 'OGM 1'")
    do(find(ask, "push button", "OK"), "Press", wait_ms=300)
    sheet = window(app, "OGM Properties")
    lap("New OGM: 'OGM 1' proposed and taken; the sheet is open")

    tab = wait_for(lambda: find(sheet, "page tab", "Key Response"), 5, "the Key Response tab")
    ai = tab.queryAction()
    if ai.nActions < 1: fail("the Key Response tab has no action")
    ai.doAction(0)
    time.sleep(0.3)
    # On the bus a combo box is named by its entry; the label "Press '1'" points to it.
    label = wait_for(lambda: find(sheet, "label", "Press '1'"), 5, "the Press '1' label")
    press1 = next((r.getTarget(0) for r in label.getRelationSet()
                   if r.getRelationType() == pyatspi.RELATION_LABEL_FOR), None)
    if press1 is None or press1.getRoleName() != "combo box": fail(f"the Press '1' label labels {press1}")
    if press1.name != "Goodbye (Polite Hang-up)": fail(f"Press '1' shows {press1.name!r}, want Main's goodbye")
    shot("OGM Properties", "ogm-key-response-window.png")
    # The owner opens the list with the mouse and picks with the keyboard: L for
    # "Leave Message for Mailbox...", Return.
    x, y, w, h = press1.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], check=True, timeout=10)
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "l", "Return"], check=True, timeout=10)
    detail = window(app, "Leave Message for Mailbox")
    mbx = wait_for(lambda: find(detail, "combo box"), 5, "the mailbox list")
    # A new action proposes the first mailbox.
    if mbx.name != "Default": fail(f"the mailbox list shows {mbx.name!r}, want 'Default'")
    shot("Leave Message for Mailbox", "ogm-mailbox-detail-window.png")
    do(find(detail, "push button", "OK"), "Press")
    gone(app, "Leave Message for Mailbox")
    if press1.name != "Leave Message for Mailbox...": fail(f"Press '1' shows {press1.name!r}")
    lap(f"Press '1' = {press1.name!r}: mailbox detail box confirmed")
    do(find(sheet, "push button", "OK"), "Press", wait_ms=300)
    gone(app, "OGM Properties")

    ini = ogm_ini("OGM 1")
    got = {k: ini.get("ivr", k, fallback=None) for k in ("press1", "press1mbx", "wait", "playcomplete")}
    want = {"press1": "mailbox", "press1mbx": "Default", "wait": "5", "playcomplete": "hangup"}
    if got != want: fail(f"OGM 1.ini [ivr] {got}, want {want}")
    if ogm_ini("Main").get("ivr", "press1", fallback=None) != "goodbye": fail("Main.ini changed")
    lap(f"OGMs/OGM 1.ini: {got}")
    rows = wait_for(lambda: (lambda r: r if len(r) == 2 else None)(
        [table.queryTable().getAccessibleAt(r, 0).name for r in range(table.queryTable().nRows)]), 5, "two rows")
    if rows != ["Main", "OGM 1"] and rows != ["OGM 1", "Main"]: fail(f"rows {rows}")
    shot("OGM List", "ogm-list-window-new.png")
    do(find(lst, "push button", "Close"), "Press")
    gone(app, "OGM List")
    lap("list closed")

    a11y_support.exit_tavlorn(app, main, proc)
    lap("tavlorn ended")
finally:
    if proc.poll() is None: proc.kill()
print("OK")
