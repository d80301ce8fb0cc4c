// Bringing the main window to the front when the owner starts the program again.
// Window managers refuse a program that raises itself on its own (focus stealing);
// a second start is the owner asking for the window, so on X11 the request goes to
// the window manager the way a taskbar's does.
//
// GUI thread only.
#pragma once

class QWidget;

namespace tav {

// Shows w restored (not minimised), raises it and asks for the keyboard focus. With
// ownerAsked (a second start, the tray's Open) the window manager is asked as well;
// without it (a new message) the window manager may keep the focus where it is.
void BringToFront(QWidget* w, bool ownerAsked);

}  // namespace tav
