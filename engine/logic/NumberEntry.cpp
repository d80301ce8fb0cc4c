/*
 * Handles the keys a caller presses while entering a number. NumberEntryKey collects digits in the
 * caller's string; '#' or reaching the digit limit ends the entry, which then has to pass the
 * value range and the list, in that order, before it is stored as a call variable. The limits are
 * read from the OGM file at each key, so nothing is kept here between calls.
 */
#include "engine/logic/NumberEntry.h"

#include "engine/logic/OgmKeys.h"
#include "platform/thread/WholeFile.h"
#include "store/Paths.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace tav::engine {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether the list of the OGM lets the digits through (nothing to check: yes).
bool ListAllows(const std::string& ogmFile, std::string_view digits, const CallVariables& variables,
                const CallerId& caller) {
  // With the list enabled, a match allows the digits in normal mode and refuses them in exclude
  // mode; no match does the opposite.
  if (!Read(ogmFile, ogmkeys::kVarLimitListEnabled)) return true;
  const bool exclude = Read(ogmFile, ogmkeys::kVarLimitListExclude);
  std::string list;
  if (Read(ogmFile, ogmkeys::kVarLimitListIsFile)) {
    const std::string path =
        Substitute(Read(ogmFile, ogmkeys::kVarLimitListFile), variables, caller, SubstituteUse::FileName);
    // A list file that cannot be read checks nothing.
    std::optional<std::string> text = ReadWholeFile(path);
    if (!text) return true;
    list = std::move(*text);
  } else {
    list = CutText(Read(ogmFile, ogmkeys::kVarLimitList), kMaxSubstitutedChars);
  }
  return ListContains(list, digits) != exclude;
}

}  // namespace

// Only the file's text is lowered, so the constant it is compared with has to be in lower case.
bool IsNumberEntryOgm(const std::string& ogmFile) {
  const std::string type = Read(ogmFile, ogmkeys::kType);
  if (type.size() != ogmkeys::kTypeEnterNumber.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    const char c = (type[i] >= 'A' && type[i] <= 'Z') ? static_cast<char>(type[i] - 'A' + 'a') : type[i];
    if (c != ogmkeys::kTypeEnterNumber[i]) return false;
  }
  return true;
}

// Takes the leading digits, so an empty entry is 0. A number too large for the type stops at the
// maximum instead of overflowing, and so still compares as larger than smaller limits.
long long EntryValue(std::string_view digits) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  long long v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    const int d = c - '0';
    // Tests before multiplying, since v * 10 + d itself must not overflow.
    if (v > (kMax - d) / 10) return kMax;
    v = v * 10 + d;
  }
  return v;
}

// An item matches as a prefix: "12" in the list covers the digits "123", but "123" does not cover
// "12".
bool ListContains(std::string_view list, std::string_view digits) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    // A list file's lines may end in CR LF; those count as blanks around an item.
    while (!item.empty() && (IsBlank(item.front()) || item.front() == '\r' || item.front() == '\n'))
      item.remove_prefix(1);
    while (!item.empty() && (IsBlank(item.back()) || item.back() == '\r' || item.back() == '\n'))
      item.remove_suffix(1);
    // Empty items, as in "1,,2", are skipped because every text starts with the empty one.
    if (!item.empty() && digits.starts_with(item)) return true;
    start = end + 1;
  }
  return false;
}

NumberEntryResult NumberEntryKey(const std::string& ogmFile, std::string& digits, char key,
                                 CallVariables& variables, const CallerId& caller) {
  NumberEntryResult result;
  if (key >= '0' && key <= '9' && digits.size() < kMaxEntryDigits) digits += key;
  // The count and maxdigits are compared as 8-bit values, as the files were made for.
  const auto maxDigits = static_cast<std::uint8_t>(Read(ogmFile, ogmkeys::kMaxDigits));
  if (key == '#' || static_cast<std::uint8_t>(digits.size()) == maxDigits) {
    if (Read(ogmFile, ogmkeys::kVarLimit)) {
      const long long value = EntryValue(digits);
      // Both limits are themselves allowed. A bare '#' is checked as 0, so a minimum of 1 refuses
      // it.
      if (value < Read(ogmFile, ogmkeys::kVarLimitMin) || value > Read(ogmFile, ogmkeys::kVarLimitMax)) {
        // The refused digits stay in the caller's string; no path here clears it.
        result.step = NumberEntryStep::Invalid;
        return result;
      }
    }
    if (!ListAllows(ogmFile, digits, variables, caller)) {
      result.step = NumberEntryStep::Invalid;
      return result;
    }
    // The variable's name may itself hold %name% references. If it comes out empty, SetVariable
    // stores nothing, yet the step is still Accepted.
    result.varName = Substitute(Read(ogmFile, ogmkeys::kVarName), variables, caller);
    variables.SetVariable(result.varName, digits);
    result.step = NumberEntryStep::Accepted;
    return result;
  }
  // Reached only while the entry is still open. '*' leaves the digits as they are and is just
  // reported.
  if (key == '*') result.step = NumberEntryStep::Star;
  return result;
}

}  // namespace tav::engine
