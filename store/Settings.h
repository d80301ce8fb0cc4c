// Typed reads and writes of INI values, in exactly the text formats the settings files
// use. Every read goes to the file (through the profile cache) and every write is
// complete when it returns, so components never keep settings in memory.
//
// Formats:
//   int       "%d"; read: leading blanks, optional sign, digits up to the first other
//             character, no digits give 0
//   bool      "true"/"false"; read: true exactly when the text equals "true" in any case
//   time of day (seconds since midnight)  "%.2d:%.2d:%.2d"
//   date and time (local seconds since 1970)  "%.2d/%.2d/%.2d-%.2d:%.2d:%.2d"
//             (day/month/two-digit year); 0 is written as the empty text
//   dB (signed 8-bit)  "%ddB"; -127 and below "--dB"
//   time position (1/10000 s)  " %ld:%.2ld:%.2ld.%.4ld" (a leading blank, or '-')
// A present but empty key reads as the empty text, so as 0 or false, not the default.
// The parsers accept any text; digit runs too long for the type saturate at its
// limits instead of overflowing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/profile/Profile.h"

namespace tav {

std::string GetString(const std::string& file, std::string_view section, std::string_view key,
                      std::string_view def);
bool SetString(const std::string& file, std::string_view section, std::string_view key,
               std::string_view value);
bool DeleteKey(const std::string& file, std::string_view section, std::string_view key);
bool DeleteSection(const std::string& file, std::string_view section);

int GetInt(const std::string& file, std::string_view section, std::string_view key, int def);
bool SetInt(const std::string& file, std::string_view section, std::string_view key, int value);

bool GetBool(const std::string& file, std::string_view section, std::string_view key, bool def);
bool SetBool(const std::string& file, std::string_view section, std::string_view key, bool value);

int GetTimeOfDay(const std::string& file, std::string_view section, std::string_view key, int def);
bool SetTimeOfDay(const std::string& file, std::string_view section, std::string_view key,
                  int seconds);

std::int64_t GetDateTime(const std::string& file, std::string_view section, std::string_view key,
                         std::int64_t def);
bool SetDateTime(const std::string& file, std::string_view section, std::string_view key,
                 std::int64_t localSeconds);

int GetDb(const std::string& file, std::string_view section, std::string_view key, int def);
bool SetDb(const std::string& file, std::string_view section, std::string_view key, int db);

std::int32_t GetTimePosition(const std::string& file, std::string_view section,
                             std::string_view key, std::int32_t def);
bool SetTimePosition(const std::string& file, std::string_view section, std::string_view key,
                     std::int32_t timeUnits10k);

// The text forms on their own (for tavctl, the editors and the .ivr format).
int ParseInt(std::string_view text);
bool ParseBool(std::string_view text);
int ParseTimeOfDay(std::string_view text);
std::int64_t ParseDateTime(std::string_view text);
int ParseDb(std::string_view text);
std::int32_t ParseTimePosition(std::string_view text);
std::string FormatInt(int value);
std::string FormatBool(bool value);
std::string FormatTimeOfDay(int seconds);
std::string FormatDateTime(std::int64_t localSeconds);
std::string FormatDb(int db);
std::string FormatTimePosition(std::int32_t timeUnits10k);

// Lists: a count key "<prefix>count" and items "<prefix><index><suffix>".
bool SetListCount(const std::string& file, std::string_view section, std::string_view prefix, int n);
int GetListCount(const std::string& file, std::string_view section, std::string_view prefix);
std::string ListItemKey(std::string_view prefix, int index, std::string_view suffix);
// Copies the value of item `from` to item `to` and deletes item `from`.
bool MoveListItem(const std::string& file, std::string_view section, std::string_view prefix,
                  int from, int to, std::string_view suffix);

// Several writes of one file in the formats above, made by Commit as one atomic
// replace of the file instead of one per key (message files, the level queue).
class SettingsBatch {
 public:
  explicit SettingsBatch(std::string file) : file_(std::move(file)) {}
  SettingsBatch& SetString(std::string_view section, std::string_view key, std::string_view value);
  SettingsBatch& SetInt(std::string_view section, std::string_view key, int value);
  SettingsBatch& SetBool(std::string_view section, std::string_view key, bool value);
  SettingsBatch& SetDateTime(std::string_view section, std::string_view key, std::int64_t localSeconds);
  SettingsBatch& SetDb(std::string_view section, std::string_view key, int db);
  SettingsBatch& SetTimeOfDay(std::string_view section, std::string_view key, int seconds);
  SettingsBatch& SetTimePosition(std::string_view section, std::string_view key, std::int32_t timeUnits10k);
  SettingsBatch& DeleteKey(std::string_view section, std::string_view key);
  const std::string& file() const { return file_; }
  // False when the file could not be written; nothing of the batch is then.
  bool Commit() const { return profile::Apply(file_, batch_); }
  // Written by a background thread, the caller not waiting for the disk: only for
  // edits whose loss in a crash start-up repairs (see profile::ApplyDeferred).
  void CommitDeferred() const { profile::ApplyDeferred(file_, batch_); }

 private:
  std::string file_;
  profile::Batch batch_;
};

// After this no cached copy of file is used by later reads.
void FlushFile(const std::string& file);

}  // namespace tav
