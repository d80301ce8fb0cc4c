// Builds the set of telephone lines from the "line%d" sections of settings.ini (N from
// 0 to 63), detects voice lines when none is configured, opens every line and gives
// each one its call session. Rebuilt from scratch each time the settings change.
//
// The program's manager builds TAPI lines (LTapiLine); tests may give other factories.
//
// Thread rules: loop thread only, never from inside a line event (Setup destroys the
// lines). Ownership: the manager owns the lines and the TAPI line factory it makes
// itself; factories given to it are not owned and must outlive it.
#pragma once

#include <memory>
#include <vector>

#include "platform/loop/Loop.h"
#include "telephony/LPhoneLine.h"
#include "telephony/LineFactory.h"
#include "telephony/SessionFactory.h"

namespace tav {

class LineManager {
 public:
  // Sections "line0" to "line63"; higher numbers are never used.
  static constexpr int kMaxLines = 64;

  LineManager(LineFactory& lines, SessionFactory& sessions);
  // TAPI lines reporting on loop.
  explicit LineManager(SessionFactory& sessions, Loop* loop = Loop::Current());
  ~LineManager();
  LineManager(const LineManager&) = delete;
  LineManager& operator=(const LineManager&) = delete;

  // Clears [state] restart, destroys the old lines and builds the new set. With no
  // usable device the owner is told ("No TAPI Devices") and there are no lines.
  void Setup();
  // Destroys every line; calls in progress end with them.
  void DestroyLines();

  const std::vector<std::unique_ptr<LPhoneLine>>& Lines() const { return lines_; }
  int Count() const { return static_cast<int>(lines_.size()); }
  // Lines of the set whose open failed (a SIP port in use, say).
  int ClosedCount() const { return static_cast<int>(closed_.size()); }
  // Tries to open them again; returns how many are still closed.
  int ReopenClosedLines();
  // Outgoing forward calls are placed on the first line; null without lines.
  LPhoneLine* FirstLine() const { return lines_.empty() ? nullptr : lines_.front().get(); }

 private:
  int CountLinesInUse() const;
  int DetectLines();

  std::unique_ptr<LineFactory> ownedLineFactory_;  // before lineFactory_, which may refer to it
  LineFactory& lineFactory_;
  SessionFactory& sessionFactory_;
  std::vector<std::unique_ptr<LPhoneLine>> lines_;
  struct Closed {
    LPhoneLine* line;
    int device;
    int endOfCallMode;
  };
  std::vector<Closed> closed_;
};

}  // namespace tav
