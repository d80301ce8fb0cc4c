// tavctl ini get / ini set: typed reads and writes of INI values.
#include "app/Tavctl.h"

#include "app/TavctlKeyNames.h"
#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "store/Settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>

namespace tav::tavctl {
namespace {

// The type selects both the accepted range and the store function. A new one needs a name in
// ParseType, a range in RangeOf and a case in both Printed and Write.
enum class ValueType { Text, Int, Bool, TimeOfDay, DateTime, Db, TimePosition };

std::optional<ValueType> ParseType(std::string_view name) {
  if (name == "text") return ValueType::Text;
  if (name == "int") return ValueType::Int;
  if (name == "bool") return ValueType::Bool;
  if (name == "tod") return ValueType::TimeOfDay;
  if (name == "datetime") return ValueType::DateTime;
  if (name == "db") return ValueType::Db;
  if (name == "timepos") return ValueType::TimePosition;
  return std::nullopt;
}

// def stays unset when no --default was given, which differs from an empty one: "--default=" is a
// valid empty text but fails the check of a number type.
struct IniArgs {
  Args positional;
  ValueType type = ValueType::Text;
  std::optional<std::string> def;
  bool quiet = false;  // --quiet (ini set): no note about unknown keys
};

// Options may stand anywhere after the command; "--" ends them, so a text value may
// begin with "--". A single '-' starts no option: "-20" is a value.
bool ParseIniArgs(const Args& args, bool allowDefault, IniArgs& out) {
  // The two commands share this parser: get passes true and accepts --default, set passes false
  // and accepts --quiet. A repeated option overwrites the earlier value.
  const bool isSet = !allowDefault;
  bool optionsDone = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsDone || !a.starts_with("--")) {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsDone = true;
      continue;
    }
    // Compared whole, since it takes no value; "--quiet=1" goes on to the unknown option message.
    if (isSet && a == "--quiet") {
      out.quiet = true;
      continue;
    }
    std::string name = a;
    std::optional<std::string> value;
    // Only the first '=' splits, so "--default=a=b" gives the value "a=b".
    if (const std::size_t eq = a.find('='); eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    }
    if (name != "--type" && !(allowDefault && name == "--default")) {
      Fail("unknown option '" + name + "' (see tavctl --help)");
      return false;
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        Fail(name + " needs a value");
        return false;
      }
      // The next argument is taken whatever it looks like, so "--default --x" gives "--x" and a
      // "--" here does not end the options.
      value = args[++i];
    }
    if (name == "--type") {
      const std::optional<ValueType> type = ParseType(*value);
      if (!type) {
        Fail("unknown type '" + *value + "' (text, int, bool, tod, datetime, db, timepos)");
        return false;
      }
      out.type = *type;
    } else {
      out.def = *value;
    }
  }
  return true;
}

// A strict decimal integer within [lo, hi], the printed form of the number types.
std::optional<std::int64_t> ParseNumber(std::string_view text, std::int64_t lo, std::int64_t hi) {
  // from_chars accepts a minus but no plus, so a leading plus is removed first. A lone "+" leaves
  // an empty text, which is refused below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t v = 0;
  // The end must be the end of the text, or "12x" would pass as 12. A number too large for 64 bits
  // is reported through ec.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

// Both bounds are included; what completes the message "... is not ...".
struct Range {
  std::int64_t lo, hi;
  const char* what;
};

Range RangeOf(ValueType type) {
  switch (type) {
    case ValueType::Int: return {INT_MIN, INT_MAX, "an integer"};
    case ValueType::TimeOfDay: return {0, INT_MAX, "seconds since midnight (0 or more)"};
    case ValueType::DateTime: return {INT64_MIN, INT64_MAX, "seconds since 1970"};
    case ValueType::Db: return {-127, 127, "a level in dB from -127 to 127"};
    case ValueType::TimePosition: return {INT32_MIN, INT32_MAX, "a time in 1/10000 s"};
    // Text and Bool land here, but CheckPrinted deals with them before it asks for a range. A
    // number type without a case of its own would accept nothing but 0.
    default: return {0, 0, ""};
  }
}

// A value in the printed form of its type, checked; a bool is "true" or "false".
std::optional<std::string> CheckPrinted(ValueType type, const std::string& value,
                                        std::string_view what) {
  if (type == ValueType::Text) return value;
  if (type == ValueType::Bool) {
    if (value == "true" || value == "false") return value;
    Fail(std::string(what) + " '" + value + "' is not true or false");
    return std::nullopt;
  }
  const Range r = RangeOf(type);
  const std::optional<std::int64_t> n = ParseNumber(value, r.lo, r.hi);
  if (!n) {
    Fail(std::string(what) + " '" + value + "' is not " + r.what);
    return std::nullopt;
  }
  // Printing the number again gives one form for each value: "+007" becomes "7". Printed and Write
  // rely on getting this form.
  return std::to_string(*n);
}

bool CheckName(std::string_view value, std::string_view what, std::string_view forbidden) {
  if (value.empty()) {
    Fail(std::string(what) + " must not be empty");
    return false;
  }
  if (value.find_first_of(forbidden) != std::string_view::npos) {
    Fail(std::string(what) + " '" + std::string(value) + "' holds a character an INI file cannot keep there");
    return false;
  }
  return true;
}

// An existing FILE that cannot be read is an error; a missing one reads as empty.
bool CheckReadable(const std::string& path) {
  if (!fs::Exists(path)) return true;
  // Needs its own test, because opening a folder read-only can succeed.
  if (fs::IsDirectory(path)) {
    Fail("cannot read " + path + ": it is a folder");
    return false;
  }
  // Opened only to find out whether reading is allowed, so that a refusal is reported instead of
  // passing for a missing value.
  const int fd = fs::OpenFd(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Fail("cannot read " + path + ": " + std::strerror(errno));
    return false;
  }
  ::close(fd);
  return true;
}

// def must have been through CheckPrinted or be one of RunIniGet's own defaults. The value goes
// through the typed getter and is then formatted again, so the output has the type's form and not
// necessarily the file's spelling.
std::string Printed(ValueType type, const std::string& path, const std::string& section,
                    const std::string& key, const std::string& def) {
  switch (type) {
    case ValueType::Text: return GetString(path, section, key, def);
    case ValueType::Int: return std::to_string(GetInt(path, section, key, ParseInt(def)));
    case ValueType::Bool: return FormatBool(GetBool(path, section, key, def == "true"));
    case ValueType::TimeOfDay:
      return std::to_string(GetTimeOfDay(path, section, key, ParseInt(def)));
    case ValueType::DateTime: {
      // ParseInt yields only an int, so this type is parsed in 64 bits. The result can be used
      // unchecked because def was checked with the same limits.
      const std::int64_t d = def.empty() ? 0 : *ParseNumber(def, INT64_MIN, INT64_MAX);
      return std::to_string(GetDateTime(path, section, key, d));
    }
    case ValueType::Db: return std::to_string(GetDb(path, section, key, ParseInt(def)));
    case ValueType::TimePosition:
      return std::to_string(GetTimePosition(path, section, key, ParseInt(def)));
  }
  return {};
}

// Expects a value returned by CheckPrinted, which is why the 64-bit parse is used without a test.
// False means that nothing confirmed the write.
bool Write(ValueType type, const std::string& path, const std::string& section,
           const std::string& key, const std::string& value) {
  switch (type) {
    case ValueType::Text: return SetString(path, section, key, value);
    case ValueType::Int: return SetInt(path, section, key, ParseInt(value));
    case ValueType::Bool: return SetBool(path, section, key, value == "true");
    case ValueType::TimeOfDay: return SetTimeOfDay(path, section, key, ParseInt(value));
    case ValueType::DateTime:
      return SetDateTime(path, section, key, *ParseNumber(value, INT64_MIN, INT64_MAX));
    case ValueType::Db: return SetDb(path, section, key, ParseInt(value));
    case ValueType::TimePosition: return SetTimePosition(path, section, key, ParseInt(value));
  }
  return false;
}

// Needs at least three arguments, so callers test the count first. The lengths are given because a
// plain literal would end at its NUL and leave that character out of the set. A ']' would close
// the section header early, and a '=' would cut the key short.
bool CheckFileSectionKey(const Args& p) {
  return CheckName(p[0], "FILE", std::string_view("\0", 1)) &&
         CheckName(p[1], "SECTION", std::string_view("]\r\n\0", 4)) &&
         CheckName(p[2], "KEY", std::string_view("=[\r\n\0", 5));
}

}  // namespace

int RunIniGet(const Args& args) {
  IniArgs a;
  if (!ParseIniArgs(args, true, a)) return kExitError;
  if (a.positional.size() != 3) return Fail("usage: tavctl ini get FILE SECTION KEY [--type TYPE] [--default VALUE]");
  if (!CheckFileSectionKey(a.positional)) return kExitError;
  std::string def;
  // Checked only after all arguments are read, so --type may follow --default: "--default 5 --type
  // int" is checked as an int.
  if (a.def) {
    const std::optional<std::string> checked = CheckPrinted(a.type, *a.def, "--default");
    if (!checked) return kExitError;
    def = *checked;
  } else if (a.type == ValueType::Bool) {
    def = "false";
  } else if (a.type != ValueType::Text) {
    // Number types fall back to 0 and text to an empty line, so a missing key still prints
    // something and the exit code stays the same.
    def = "0";
  }
  const std::string path = DataPath(a.positional[0]);
  if (path.empty() || !CheckReadable(path)) return kExitError;
  PrintLine(Printed(a.type, path, a.positional[1], a.positional[2], def));
  return kExitOk;
}

int RunIniSet(const Args& args) {
  IniArgs a;
  if (!ParseIniArgs(args, false, a)) return kExitError;
  if (a.positional.size() != 4) return Fail("usage: tavctl ini set FILE SECTION KEY VALUE [--type TYPE] [--quiet]");
  if (!CheckFileSectionKey(a.positional)) return kExitError;
  const std::string& raw = a.positional[3];
  // A line break would end the value and start a line of its own in the file.
  if (raw.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Fail("VALUE must be one line");
  }
  // The value is checked before the path is worked out, so a bad value never reaches the file.
  const std::optional<std::string> value = CheckPrinted(a.type, raw, "VALUE");
  if (!value) return kExitError;
  const std::string path = DataPath(a.positional[0]);
  if (path.empty()) return kExitError;
  // Only a folder is refused up front; other obstacles show as a false from Write.
  if (fs::IsDirectory(path)) return Fail("cannot write " + path + ": it is a folder");
  // Writes the checked form and not the typed one: "+5" with --type int is stored from "5".
  if (!Write(a.type, path, a.positional[1], a.positional[2], *value)) {
    return Fail("cannot write " + path);
  }
  // Written all the same: a program of the owner's may keep keys of its own.
  if (!a.quiet && IsUnknownKey(path, a.positional[1], a.positional[2])) {
    log::Warning("note", "[" + a.positional[1] + "] " + a.positional[2] + " is not a key Tavlorn reads");
  }
  return kExitOk;
}

}  // namespace tav::tavctl
