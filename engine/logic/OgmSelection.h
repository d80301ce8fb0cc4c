// OGM selection: before an OGM plays (the first of a call, or the target of "go") its
// schedule and caller-ID rules may refuse the call or send it to another OGM, whose
// rules are then tested in turn. At most kMaxOgmsTested OGMs are tested in one
// selection (the first and 32 redirections), so a loop of redirections ends in a
// refusal.
//
// Loop thread; reads the OGMs' properties files.
#pragma once

#include "engine/logic/CallVariables.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tav::engine {

inline constexpr int kMaxOgmsTested = 33;

// The properties file of an OGM: the OGMs folder + name + ".ini".
std::string OgmPropertiesPath(std::string_view name);

// Whether the schedule of [datetime] lets the OGM play at nowLocalSeconds (local
// seconds since 1970); an OGM without a schedule always does.
bool InSchedule(const std::string& ogmFile, std::int64_t nowLocalSeconds);

// Whether a caller-ID rule fires: mode 0 the number starts with the pattern, 1 it
// contains it, 2 it does not start with it, 3 it does not contain it, other modes
// never. Exact, case-sensitive comparison; an empty pattern is in every number.
bool CidRuleFires(std::string_view callerNumber, std::string_view pattern, int scanMode);

struct OgmSelectionResult {
  std::optional<std::string> ogmFile;  // the properties path of the accepted OGM
  int tested = 0;                      // OGMs tested
};

// Selects the OGM called name for a call from caller at nowLocalSeconds; redirection
// targets are substituted with the file-name rule.
OgmSelectionResult SelectOgmAt(std::string_view name, const CallVariables& variables,
                               const CallerId& caller, std::int64_t nowLocalSeconds);
// The same at the current local time (store/Clock.h).
std::optional<std::string> SelectOgm(std::string_view name, const CallVariables& variables,
                                     const CallerId& caller);

}  // namespace tav::engine
