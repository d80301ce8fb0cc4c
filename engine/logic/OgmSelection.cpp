/*
 * Finds the OGM that a call really gets by following redirections from a starting name.
 * SelectOgmAt turns each name into a properties path and applies the schedule, then the caller-ID
 * rule; a redirection sends its target name round the same loop. The time is passed in once, so
 * every OGM of one selection is judged at the same moment. A result without a file means refusal.
 */
#include "engine/logic/OgmSelection.h"

#include "engine/logic/DataPaths.h"
#include "engine/logic/OgmKeys.h"
#include "platform/fs/Fs.h"
#include "store/CivilTime.h"
#include "store/Clock.h"
#include "store/Folders.h"
#include "store/Paths.h"

namespace tav::engine {
namespace {

enum class Verdict { Accept, Refuse, Redirect };

// A default Decision accepts, so "return {}" in the two rule functions lets the OGM play as far as
// that rule goes.
struct Decision {
  Verdict verdict = Verdict::Accept;
  std::string target;  // Redirect: the next OGM's name
};

Decision ScheduleDecision(const std::string& ogmFile, std::int64_t now, const CallVariables& variables,
                          const CallerId& caller) {
  if (!Read(ogmFile, ogmkeys::kScheduleEnabled) || InSchedule(ogmFile, now)) return {};
  switch (Read(ogmFile, ogmkeys::kFailMode)) {
    case 1:
      return {Verdict::Redirect,
              Substitute(Read(ogmFile, ogmkeys::kFailOgm), variables, caller, SubstituteUse::FileName)};
    case 2:
      return {Verdict::Refuse, {}};
    default:
      return {};  // the schedule is ignored
  }
}

Decision CidDecision(const std::string& ogmFile, const CallVariables& variables, const CallerId& caller) {
  if (!Read(ogmFile, ogmkeys::kCidEnabled)) return {};
  if (!CidRuleFires(caller.number, Read(ogmFile, ogmkeys::kCidPattern), Read(ogmFile, ogmkeys::kCidScanMode)))
    return {};
  switch (Read(ogmFile, ogmkeys::kCidMode)) {
    case 1:
      return {Verdict::Redirect,
              Substitute(Read(ogmFile, ogmkeys::kCidOgm), variables, caller, SubstituteUse::FileName)};
    case 2:
      return {Verdict::Refuse, {}};
    default:
      return {};
  }
}

}  // namespace

std::string OgmPropertiesPath(std::string_view name) { return AppendPath(TheFolders().ogms, name, ".ini"); }

bool InSchedule(const std::string& ogmFile, std::int64_t now) {
  if (!Read(ogmFile, ogmkeys::kScheduleEnabled)) return true;
  const std::int64_t commence = Read(ogmFile, ogmkeys::kCommence);
  const std::int64_t expire = Read(ogmFile, ogmkeys::kExpire);
  if (commence > now) return false;
  // The expiry is exclusive, and 0 means that there is none.
  if (expire != 0 && expire <= now) return false;
  const CivilTime t = LocalSecondsToCivil(now);
  const int timeOfDay = t.hour * 3600 + t.minute * 60 + t.second;
  const int start = Read(ogmFile, ogmkeys::kTodStart);
  const int end = Read(ogmFile, ogmkeys::kTodEnd);
  // With start 79200 (22:00) and end 21600 (06:00), 23:00 and 05:00 are inside and 12:00 is
  // outside. Equal start and end take the first branch and leave no time open.
  if (end >= start) {
    if (timeOfDay < start || timeOfDay >= end) return false;
  } else if (timeOfDay >= end && timeOfDay < start) {
    return false;  // outside a window across midnight
  }
  // The day is that of now, so after midnight the new day's bit counts. A mask of 62 (bits 1 to 5)
  // allows Monday to Friday.
  const int weekdays = Read(ogmFile, ogmkeys::kWeekdays) & 0x7F;
  return (weekdays & (1 << t.weekday)) != 0;
}

// An empty caller number fires modes 2 and 3 for any pattern that is not empty.
bool CidRuleFires(std::string_view number, std::string_view pattern, int scanMode) {
  switch (scanMode) {
    case 0:
      return number.starts_with(pattern);
    case 1:
      return number.find(pattern) != std::string_view::npos;
    case 2:
      return !number.starts_with(pattern);
    case 3:
      return number.find(pattern) == std::string_view::npos;
    default:
      return false;
  }
}

OgmSelectionResult SelectOgmAt(std::string_view name, const CallVariables& variables, const CallerId& caller,
                               std::int64_t now) {
  OgmSelectionResult result;
  std::string current(name);
  while (result.tested < kMaxOgmsTested) {
    ++result.tested;
    // An empty name would name the file ".ini" itself; a name with a '/' or ".."
    // would name a file outside the OGMs folder.
    if (current.empty() || !PlainName(current, "OGM")) return result;
    const std::string path = OgmPropertiesPath(current);
    if (!fs::IsFile(path)) return result;
    Decision d = ScheduleDecision(path, now, variables, caller);
    // The caller-ID rule is read only when the schedule accepts, so a schedule refusal or
    // redirection wins over it.
    if (d.verdict == Verdict::Accept) d = CidDecision(path, variables, caller);
    if (d.verdict == Verdict::Refuse) return result;
    if (d.verdict == Verdict::Redirect) {
      current = std::move(d.target);
      continue;
    }
    result.ogmFile = path;
    return result;
  }
  // Reached only when the last OGM allowed still redirects; ogmFile is unset, as for a refusal.
  return result;
}

std::optional<std::string> SelectOgm(std::string_view name, const CallVariables& variables,
                                     const CallerId& caller) {
  return SelectOgmAt(name, variables, caller, LocalNowSeconds()).ogmFile;
}

}  // namespace tav::engine
