// The application's side of IVR program files: the host the load, save and "New IVR"
// procedures work through (lists, lines, the line set-up timer, which files lines
// use), and the remote update's hand-over (WM_USER+15): the worker blocks while the
// loop thread loads the downloaded file silently.
//
// Thread rules: everything on the loop thread except HandOver, which the worker
// calls. Pending hand-overs hold no pointer to this object once it is gone.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/TavlornView.h"
#include "ivrfile/IvrProgram.h"
#include "platform/loop/Loop.h"
#include "telephony/LineManager.h"

namespace tav {

// A file is in use while some line's player or recorder holds it open, which it does
// for exactly as long as it plays or records it: the process's open descriptors tell.
class OpenFileProbe final : public ivr::FileUseProbe {
 public:
  bool IsInUse(const std::string& path) override;
};

class TavlornProgram final : public ivr::ProgramHost {
 public:
  // How long a remote load waits before it tries again while another long task
  // (a save, load, import, compression) holds the progress box.
  static constexpr std::int64_t kBusyRetryMs = 250;

  TavlornProgram(Loop& loop, TavlornView& view, LineManager& lines,
                 std::function<void(std::int64_t ms)> armLineSetup);
  ~TavlornProgram() override;
  TavlornProgram(const TavlornProgram&) = delete;
  TavlornProgram& operator=(const TavlornProgram&) = delete;

  void RefreshLists() override;
  void DestroyLines() override;
  void ArmLineSetup(int ms) override;
  ivr::FileUseProbe* FileUse() override { return &probe_; }

  // The hand-over for the worker thread: loads path silently on the loop thread and
  // returns when that is done (true: the end record was reached) or stopping()
  // turned true. It holds no pointer to this object, so a worker that outlives the
  // program loads nothing and returns false.
  using HandOverFn = std::function<bool(const std::string& path, const std::function<bool()>& stopping)>;
  HandOverFn HandOver() const;

  // The command line's load (not silent): at once, or once the long task that holds
  // the progress box has ended.
  void Load(const std::string& path, bool silent);

 private:
  struct Shared;
  struct Pending;
  static bool Wait(const std::shared_ptr<Shared>& shared, const std::string& path,
                   const std::function<bool()>& stopping);
  static void Attempt(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Pending>& pending);

  TavlornView& view_;
  LineManager& lines_;
  std::function<void(std::int64_t)> armLineSetup_;
  OpenFileProbe probe_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tav
