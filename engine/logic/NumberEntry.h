// Number entry: an OGM of type "enternumber" collects the caller's digits into a
// call variable instead of treating keys as menu choices. The session keeps the
// digits (at most kMaxEntryDigits) and hands each key to NumberEntryKey, which reads
// the OGM's [ivr] keys at that moment (ogmkeys::kMaxDigits, kVarLimit ...).
//
// A number is complete on '#' or when maxdigits digits are there; it is then checked
// against the range and the list (an item matches a number that begins with it) and,
// when it passes, stored in the variable named by varname. What follows (the "press#"
// action, "InvalidNumber", the "press*" action) is the session's.
//
// Loop thread; reads the OGM's properties file and the list file.
#pragma once

#include "engine/logic/CallVariables.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tav::engine {

inline constexpr std::size_t kMaxEntryDigits = 19;

enum class NumberEntryStep {
  Continue,  // keep collecting (the key was collected or is ignored)
  Invalid,   // out of range or refused by the list: play "InvalidNumber"
  Accepted,  // stored in the variable: run "press#"
  Star,      // '*': run "press*"
};

struct NumberEntryResult {
  NumberEntryStep step = NumberEntryStep::Continue;
  std::string varName;  // Accepted: the variable that now holds the digits
};

// Whether the OGM collects numbers: [ivr] type is "enternumber" in any case.
bool IsNumberEntryOgm(const std::string& ogmFile);

// One key of number entry in the OGM whose properties file is ogmFile. digits is
// the session's collection; an accepted number is set in variables.
NumberEntryResult NumberEntryKey(const std::string& ogmFile, std::string& digits, char key,
                                 CallVariables& variables, const CallerId& caller);

// Whether a list of comma-separated items holds the digits: items are trimmed of
// blanks, empty ones skipped, and an item matches digits that begin with it.
bool ListContains(std::string_view list, std::string_view digits);

// The digits as an integer for the range check: empty gives 0; values beyond the
// 64-bit range saturate.
long long EntryValue(std::string_view digits);

}  // namespace tav::engine
