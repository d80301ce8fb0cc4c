// The call variables: named text values that a call carries (the answer sets time,
// date, line and sequence number; number entry and plug-ins add more), and the
// %name% substitution that puts them into the texts of the OGM files.
//
// The list keeps the newest entry first, as the stored messages list them. Names are
// set with their exact case but looked up without regard to case, so after "Number"
// and then "number" are set there are two entries and a lookup of "NUMBER" finds the
// newer one.
//
// Values that come from the caller are untrusted: where a substituted text names a
// file, the caller number and name lose the characters that would make them a path,
// and in a command line they, and variables that a plug-in program wrote, each stay
// one argument whatever they contain.
//
// A value object: one thread (the loop's) uses it at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "store/Settings.h"

namespace tav::engine {

// Texts of the OGM files that substitution works on, and its results, hold at most
// this many characters.
inline constexpr std::size_t kMaxSubstitutedChars = 259;

struct CallVariable {
  std::string name;
  std::string value;
  bool fromCaller = false;  // set from outside the system (a plug-in's output)
};

class CallVariables {
 public:
  // Replaces the value of the entry with exactly this name, or adds a new entry at
  // the front. An empty name is ignored (it could never be written to a message).
  void SetVariable(std::string_view name, std::string_view value, bool fromCaller = false);
  // The value of the newest entry whose name matches without regard to case.
  std::string GetVariable(std::string_view name, std::string_view def) const;
  // The same entry, or null.
  const CallVariable* FindVariable(std::string_view name) const;
  void ClearVariables();

  // Writes every variable, newest first, as a key of its name into section of the
  // INI file. INI keys ignore case, so of names that differ only in case the newest
  // value is the one kept. Names that cannot be keys (with '=' and the like) are
  // left out. False when the file could not be written.
  bool WriteVariables(const std::string& file, std::string_view section) const;
  // The same as part of a larger batch of writes to one file.
  void WriteVariables(SettingsBatch& batch, std::string_view section) const;

  // Newest first.
  const std::vector<CallVariable>& Entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<CallVariable> entries_;  // newest first
};

// The caller as the line reported it; both empty when the session has no line.
struct CallerId {
  std::string_view number;
  std::string_view name;
};

enum class SubstituteUse {
  Text,         // log lines, variable names, numbers to dial
  FileName,     // OGM and mailbox names, file paths
  CommandLine,  // the command line of a program an OGM starts
};

// The characters a caller value loses where the text names a file.
inline constexpr std::string_view kFileNameUnsafeChars = "\\/:*?\"<>|";
std::string RemoveFileNameChars(std::string_view value);
// Drops C0 controls, DEL and C1 controls (U+0080 to U+009F in UTF-8).
std::string RemoveControlChars(std::string_view value);

// Replaces the %name% references of text: "cid" and "callername" (any case) by the
// caller's number and name, any other name by its variable (empty when there is
// none). Two adjacent '%' give the empty text, and a '%' without a closing one takes
// the rest of the text as its name. A text without '%' comes back unchanged (even
// when longer than the limit); otherwise the result is cut to kMaxSubstitutedChars.
//
// use FileName: the caller number and name have kFileNameUnsafeChars removed.
// use CommandLine: a caller value (the caller number and name, a variable set with
// fromCaller) loses its double quotes and is enclosed in a pair
// of them, so it is one argument for the command line splitter (blanks separate,
// double quotes group); inside a group that the text itself opened it is inserted
// without the enclosing pair, which would otherwise end the group.
std::string Substitute(std::string_view text, const CallVariables& variables,
                       const CallerId& caller, SubstituteUse use = SubstituteUse::Text);

}  // namespace tav::engine
