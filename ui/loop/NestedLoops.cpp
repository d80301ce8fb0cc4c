#include "ui/loop/NestedLoops.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

#include <vector>

#include "platform/log/Log.h"

namespace tav::nested {
namespace {

std::vector<Scope*>& Scopes() {
  static std::vector<Scope*> scopes;
  return scopes;
}
std::function<void()>& Shutdown() {
  static std::function<void()> shutdown;
  return shutdown;
}
bool g_requested = false;
bool g_shutdownPosted = false;

// Posted, so that it runs from the top-level loop once the current task returns.
void PostShutdown() {
  if (g_shutdownPosted) return;
  g_shutdownPosted = true;
  QTimer::singleShot(0, QCoreApplication::instance(), [] {
    if (!Scopes().empty()) {  // a loop opened meanwhile: wait for it too
      g_shutdownPosted = false;
      return;
    }
    log::Info("ui", "quit requested: shutting down");
    if (Shutdown()) Shutdown()();
  });
}

}  // namespace

Scope::Scope(std::function<void()> endNow) : endNow_(std::move(endNow)) {
  Scopes().push_back(this);
  if (g_requested) {
    // Opened after the request (by code that was unwinding): ends at once.
    QTimer::singleShot(0, QCoreApplication::instance(), [this, alive = &Scopes()] {
      for (Scope* s : *alive)
        if (s == this && !ended_) {
          ended_ = true;
          if (endNow_) endNow_();
        }
    });
  }
}

Scope::~Scope() {
  auto& scopes = Scopes();
  std::erase(scopes, this);
  if (g_requested && scopes.empty()) PostShutdown();
}

int Depth() { return static_cast<int>(Scopes().size()); }

void SetShutdown(std::function<void()> shutdown) { Shutdown() = std::move(shutdown); }

void RequestQuit() {
  if (g_requested) return;
  g_requested = true;
  auto& scopes = Scopes();
  if (scopes.empty()) {
    PostShutdown();
    return;
  }
  log::Info("ui", "quit requested inside " + std::to_string(scopes.size()) +
                      " dialog loop(s): held until they have ended");
  // Innermost first; a loop's end may close others, so work on a copy and re-check.
  const std::vector<Scope*> copy(scopes.rbegin(), scopes.rend());
  for (Scope* s : copy) {
    if (std::find(scopes.begin(), scopes.end(), s) == scopes.end() || s->ended_) continue;
    s->ended_ = true;
    if (s->endNow_) s->endNow_();
  }
}

bool QuitRequested() { return g_requested; }

void Reset() {
  g_requested = false;
  g_shutdownPosted = false;
  Shutdown() = nullptr;
}

}  // namespace tav::nested
