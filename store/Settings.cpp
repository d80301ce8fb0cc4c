// The typed operations: one profile read or write per call, nothing kept in memory.
#include "store/Settings.h"

#include "platform/profile/Profile.h"

#include <optional>

namespace tav {
namespace {

// A missing key gives the default; a present one, even empty, is parsed.
template <typename T, typename Parse>
T ReadTyped(const std::string& file, std::string_view section, std::string_view key, T def,
            Parse parse) {
  // The optional keeps a missing key apart from an empty one: with def 5, no key gives 5, while a
  // key with empty text goes through ParseInt and gives 0.
  const std::optional<std::string> text = profile::Find(file, section, key);
  // def is returned unparsed and unclamped, so a caller can pass a value the parser never returns,
  // such as -1 for a time of day, to detect a missing key. T follows from def alone; a parser with
  // a wider result would be narrowed silently by the cast.
  return text ? static_cast<T>(parse(*text)) : def;
}

}  // namespace

std::string GetString(const std::string& file, std::string_view section, std::string_view key,
                      std::string_view def) {
  return profile::GetString(file, section, key, def);
}

// The typed setters end here after formatting their value, so a change here reaches them and
// SetListCount too, but not MoveListItem, which writes to the profile directly.
bool SetString(const std::string& file, std::string_view section, std::string_view key,
               std::string_view value) {
  return profile::WriteString(file, section, key, value);
}

bool DeleteKey(const std::string& file, std::string_view section, std::string_view key) {
  return profile::DeleteKey(file, section, key);
}

bool DeleteSection(const std::string& file, std::string_view section) {
  return profile::DeleteSection(file, section);
}

int GetInt(const std::string& file, std::string_view section, std::string_view key, int def) {
  // def does not cover garbled text: "abc" under an existing key gives 0.
  return ReadTyped(file, section, key, def, ParseInt);
}
bool SetInt(const std::string& file, std::string_view section, std::string_view key, int value) {
  return SetString(file, section, key, FormatInt(value));
}

bool GetBool(const std::string& file, std::string_view section, std::string_view key, bool def) {
  // Text such as "yes" or "1" reads as false even when def is true.
  return ReadTyped(file, section, key, def, ParseBool);
}
bool SetBool(const std::string& file, std::string_view section, std::string_view key, bool value) {
  return SetString(file, section, key, FormatBool(value));
}

int GetTimeOfDay(const std::string& file, std::string_view section, std::string_view key, int def) {
  // The result may exceed a day, since "25:00:00" gives 90000; range checks are left to the
  // caller.
  return ReadTyped(file, section, key, def, ParseTimeOfDay);
}
bool SetTimeOfDay(const std::string& file, std::string_view section, std::string_view key,
                  int seconds) {
  // A negative value is stored as midnight, so -1 written as a mark for "no time" comes back as 0.
  return SetString(file, section, key, FormatTimeOfDay(seconds));
}

std::int64_t GetDateTime(const std::string& file, std::string_view section, std::string_view key,
                         std::int64_t def) {
  // Zero survives a round trip: it is stored as empty text, which parses to 0 again, and def
  // appears only when the key is absent.
  return ReadTyped(file, section, key, def, ParseDateTime);
}
bool SetDateTime(const std::string& file, std::string_view section, std::string_view key,
                 std::int64_t localSeconds) {
  // Only two digits of the year are stored, so years 1970 to 2069 read back unchanged; 2070 is
  // written as "70" and returns as 1970.
  return SetString(file, section, key, FormatDateTime(localSeconds));
}

int GetDb(const std::string& file, std::string_view section, std::string_view key, int def) {
  return ReadTyped(file, section, key, def, ParseDb);
}
bool SetDb(const std::string& file, std::string_view section, std::string_view key, int db) {
  // Values above 127 are written as given but clamped on reading, so 200 is stored as "200dB" and
  // reads back as 127.
  return SetString(file, section, key, FormatDb(db));
}

std::int32_t GetTimePosition(const std::string& file, std::string_view section,
                             std::string_view key, std::int32_t def) {
  // The 32-bit result reaches its limit at 59:39:08.3647; longer positions read as that limit.
  return ReadTyped(file, section, key, def, ParseTimePosition);
}
bool SetTimePosition(const std::string& file, std::string_view section, std::string_view key,
                     std::int32_t timeUnits10k) {
  return SetString(file, section, key, FormatTimePosition(timeUnits10k));
}

// Nothing separates or pads the parts: "item", 7 and "name" give "item7name". A suffix must not
// begin with a digit, or index 1 with "2x" and index 12 with "x" would share one key.
std::string ListItemKey(std::string_view prefix, int index, std::string_view suffix) {
  std::string key(prefix);
  key += std::to_string(index);
  key += suffix;
  return key;
}

bool SetListCount(const std::string& file, std::string_view section, std::string_view prefix,
                  int n) {
  // Touches the count alone; the caller must keep it in step with the items it adds, moves or
  // deletes.
  return SetInt(file, section, std::string(prefix) + "count", n);
}

int GetListCount(const std::string& file, std::string_view section, std::string_view prefix) {
  return GetInt(file, section, std::string(prefix) + "count", 0);
}

bool MoveListItem(const std::string& file, std::string_view section, std::string_view prefix,
                  int from, int to, std::string_view suffix) {
  // Copying an item onto itself and then deleting the source would lose it.
  if (from == to) return true;
  // One call moves one suffix, so an item spread over several suffixed keys needs a call for each.
  const std::string fromKey = ListItemKey(prefix, from, suffix);
  const std::string toKey = ListItemKey(prefix, to, suffix);
  const std::optional<std::string> value = profile::Find(file, section, fromKey);
  // A missing item stays missing at its new place rather than becoming an empty one,
  // which would read as the empty text instead of the reader's default.
  if (!value) {
    // A value left under the target key would pass for the moved item, so it has to go.
    profile::DeleteKey(file, section, toKey);
    return true;
  }
  // Writing before deleting means a failed write leaves the item at its old place. The target's
  // former value is overwritten, so a gap at 2 is closed from below: 3 to 2 first, then 4 to 3.
  if (!profile::WriteString(file, section, toKey, *value)) return false;
  return profile::DeleteKey(file, section, fromKey);
}

void FlushFile(const std::string& file) { profile::FlushFile(file); }

SettingsBatch& SettingsBatch::SetString(std::string_view section, std::string_view key, std::string_view value) {
  // Only collected here; the file stays as it is until Commit or CommitDeferred hands the batch
  // over.
  batch_.Set(section, key, value);
  return *this;
}
SettingsBatch& SettingsBatch::SetInt(std::string_view section, std::string_view key, int value) {
  // Inside the class this name finds the member, not the free function of the same name, so the
  // value joins the batch instead of going straight to the file.
  return SetString(section, key, FormatInt(value));
}
SettingsBatch& SettingsBatch::SetBool(std::string_view section, std::string_view key, bool value) {
  return SetString(section, key, FormatBool(value));
}
SettingsBatch& SettingsBatch::SetDateTime(std::string_view section, std::string_view key,
                                          std::int64_t localSeconds) {
  return SetString(section, key, FormatDateTime(localSeconds));
}
SettingsBatch& SettingsBatch::SetDb(std::string_view section, std::string_view key, int db) {
  return SetString(section, key, FormatDb(db));
}
SettingsBatch& SettingsBatch::SetTimeOfDay(std::string_view section, std::string_view key, int seconds) {
  return SetString(section, key, FormatTimeOfDay(seconds));
}
SettingsBatch& SettingsBatch::SetTimePosition(std::string_view section, std::string_view key,
                                              std::int32_t timeUnits10k) {
  return SetString(section, key, FormatTimePosition(timeUnits10k));
}
SettingsBatch& SettingsBatch::DeleteKey(std::string_view section, std::string_view key) {
  batch_.Delete(section, key);
  return *this;
}

}  // namespace tav
