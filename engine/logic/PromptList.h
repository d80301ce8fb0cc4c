// A prompt list: what a prompt sequence plays, in order. Each entry is a file (a
// path of at most 259 characters) or a stretch of silence.
#pragma once

#include "store/Paths.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tav::engine {

struct PromptEntry {
  std::string path;                   // empty for silence
  std::int32_t silenceTime10k = 0;  // for silence
  bool IsSilence() const { return path.empty(); }
};

class PromptList {
 public:
  void AddFile(std::string_view path) { entries_.push_back(PromptEntry{CutText(path), 0}); }
  void AddSilence(std::int32_t timeUnits10k) {
    entries_.push_back(PromptEntry{std::string(), timeUnits10k < 0 ? 0 : timeUnits10k});
  }

  const std::vector<PromptEntry>& Entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<PromptEntry> entries_;
};

}  // namespace tav::engine
