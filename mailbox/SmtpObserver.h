// What SendSmtpMail reports while it works, and how its caller stops it.
//
// SilentMailObserver is the worker's: nothing is shown, ShouldStop asks the given stop
// test (the dispatcher's stop event). ProgressMailObserver is the main window's: the
// texts go to an "Email" progress box (line 0 caption, line 1 status), errors to a
// message box titled "Error", and a cancelled box stops the mail.
//
// Thread rules: an observer is used on the thread that calls SendSmtpMail.
// SilentMailObserver's stop test must be safe to call from that thread;
// ProgressMailObserver belongs to the loop thread (ui::Progress is loop-only).
#pragma once

#include "platform/ui/Ui.h"

#include <functional>
#include <string_view>

namespace tav {

class MailObserver {
 public:
  virtual ~MailObserver() = default;
  // Polled before each step and every tick of a reply wait.
  virtual bool ShouldStop() = 0;
  // line 0: caption, line 1: status.
  virtual void Status(std::string_view text, int line) = 0;
  virtual void Progress(double fraction) = 0;
  // A failure the owner should see (fixed texts; never holds a password).
  virtual void Error(std::string_view text) = 0;
};

class SilentMailObserver final : public MailObserver {
 public:
  // shouldStop may be empty (never stops). Not owned beyond a copy of the function.
  explicit SilentMailObserver(std::function<bool()> shouldStop = {});
  bool ShouldStop() override;
  void Status(std::string_view, int) override {}
  void Progress(double) override {}
  void Error(std::string_view) override {}

 private:
  std::function<bool()> shouldStop_;
};

class ProgressMailObserver final : public MailObserver {
 public:
  // progress must outlive the observer (it is the running RunProgress task's).
  explicit ProgressMailObserver(ui::Progress& progress);
  bool ShouldStop() override;
  void Status(std::string_view text, int line) override;
  void Progress(double fraction) override;
  void Error(std::string_view text) override;

 private:
  ui::Progress& progress_;
};

}  // namespace tav
