/*
 * Restores, shows, raises and activates a widget and, on X11, can also send the window manager a
 * client message asking for it to be made active. The Qt calls come first, so the native window
 * whose id goes into the message exists by then. If the connection, atom or screen is missing, the
 * request ends quietly and the Qt calls still stand.
 */
#include "ui/main/Foreground.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#if TAV_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace tav {

namespace {

#if TAV_HAVE_XCB
// _NET_ACTIVE_WINDOW with the source "pager" (2), which window managers honour
// without comparing the time of the user's last input with another window's.
void AskWindowManager(QWidget* w) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection() || !w->windowHandle()) return;
  xcb_connection_t* c = x11->connection();
  static constexpr char kName[] = "_NET_ACTIVE_WINDOW";
  // The 1 means "only if it exists": the server then answers XCB_ATOM_NONE for a name nobody has
  // interned.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kName - 1, kName), nullptr);
  if (!atom) return;
  const xcb_atom_t activeWindow = atom->atom;
  std::free(atom);
  if (activeWindow == XCB_ATOM_NONE) return;  // no window manager announced it
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (!screen) return;
  xcb_client_message_event_t ev;
  std::memset(&ev, 0, sizeof ev);
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = static_cast<xcb_window_t>(w->winId());
  ev.type = activeWindow;
  ev.data.data32[0] = 2;
  ev.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&ev));
  // The event only sits in xcb's output buffer until this flush.
  xcb_flush(c);
}
#endif

}  // namespace

void BringToFront(QWidget* w, bool ownerAsked) {
  if (!w) return;
  w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  w->show();
  w->raise();
  w->activateWindow();
#if TAV_HAVE_XCB
  if (ownerAsked && QGuiApplication::platformName() == QLatin1String("xcb")) AskWindowManager(w);
#endif
}

}  // namespace tav
