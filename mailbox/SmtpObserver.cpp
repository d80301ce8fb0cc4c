/*
 * Adapts the mail observer interface to its two users: the silent one just forwards a stop test,
 * the other passes texts, progress and cancellation through to a progress box.
 */
#include "mailbox/SmtpObserver.h"

namespace tav {

SilentMailObserver::SilentMailObserver(std::function<bool()> shouldStop)
    : shouldStop_(std::move(shouldStop)) {}

// Calling an empty std::function throws, so it is tested first; empty means never stop.
bool SilentMailObserver::ShouldStop() { return shouldStop_ && shouldStop_(); }

ProgressMailObserver::ProgressMailObserver(ui::Progress& progress) : progress_(progress) {}

bool ProgressMailObserver::ShouldStop() { return progress_.IsCancelled(); }

void ProgressMailObserver::Status(std::string_view text, int line) { progress_.SetText(text, line); }

void ProgressMailObserver::Progress(double fraction) { progress_.SetProgress(fraction); }

void ProgressMailObserver::Error(std::string_view text) {
  ui::MessageBox(text, "Error", ui::Buttons::Ok, ui::Icon::Exclamation);
}

}  // namespace tav
