#include "engine/logic/CallVariables.h"

#include "platform/profile/IniDocument.h"
#include "store/Paths.h"
#include "store/Settings.h"

#include <algorithm>

namespace tav::engine {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string WithoutQuotes(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value)
    if (c != '"') out += c;
  return out;
}

}  // namespace

void CallVariables::SetVariable(std::string_view name, std::string_view value, bool fromCaller) {
  if (name.empty()) return;
  for (CallVariable& v : entries_) {
    if (v.name == name) {
      v.value = value;
      v.fromCaller = fromCaller;
      return;
    }
  }
  entries_.insert(entries_.begin(), CallVariable{std::string(name), std::string(value), fromCaller});
}

const CallVariable* CallVariables::FindVariable(std::string_view name) const {
  for (const CallVariable& v : entries_)
    if (EqualNoCase(v.name, name)) return &v;
  return nullptr;
}

std::string CallVariables::GetVariable(std::string_view name, std::string_view def) const {
  const CallVariable* v = FindVariable(name);
  return v ? v->value : std::string(def);
}

void CallVariables::ClearVariables() { entries_.clear(); }

bool CallVariables::WriteVariables(const std::string& file, std::string_view section) const {
  SettingsBatch batch(file);
  WriteVariables(batch, section);
  return batch.Commit();
}

void CallVariables::WriteVariables(SettingsBatch& batch, std::string_view section) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const CallVariable& v = entries_[i];
    // A newer entry of the same name (in another case) has been written already;
    // writing this older one would replace its value in the file.
    const bool shadowed = std::any_of(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(i),
                                      [&](const CallVariable& n) { return EqualNoCase(n.name, v.name); });
    if (shadowed) continue;
    if (!profile::IniDocument::IsValidKeyName(v.name)) continue;
    batch.SetString(section, v.name, v.value);
  }
}

std::string RemoveFileNameChars(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value)
    if (kFileNameUnsafeChars.find(c) == std::string_view::npos) out += c;
  return out;
}

std::string RemoveControlChars(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c == 0x7F) continue;
    // C1, U+0080 to U+009F, as UTF-8.
    if (c == 0xC2 && i + 1 < value.size() && (static_cast<unsigned char>(value[i + 1]) & 0xE0) == 0x80) {
      ++i;
      continue;
    }
    out += value[i];
  }
  return out;
}

std::string Substitute(std::string_view text, const CallVariables& variables, const CallerId& caller,
                       SubstituteUse use) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  bool insideQuotes = false;  // of the command line built so far
  std::size_t i = 0;
  while (i < text.size() && out.size() <= kMaxSubstitutedChars) {
    const char c = text[i];
    if (c != '%') {
      if (c == '"') insideQuotes = !insideQuotes;
      out += c;
      ++i;
      continue;
    }
    std::size_t end = text.find('%', i + 1);
    if (end == std::string_view::npos) end = text.size();
    const std::string name = CutText(text.substr(i + 1, end - i - 1), kMaxSubstitutedChars);
    i = end < text.size() ? end + 1 : end;

    std::string value;
    bool fromCaller = false;  // a value from outside the system
    bool fromLine = false;    // the caller number or name the line reported
    if (EqualNoCase(name, "cid")) {
      value = caller.number;
      fromCaller = fromLine = true;
    } else if (EqualNoCase(name, "callername")) {
      value = caller.name;
      fromCaller = fromLine = true;
    } else if (const CallVariable* v = variables.FindVariable(name)) {
      value = v->value;
      fromCaller = v->fromCaller;
    }
    // A plug-in may name a file to play in a folder of its choice, so only the
    // line's values lose their path characters.
    if (use == SubstituteUse::FileName) {
      // No file name holds a line break or another control character, whoever gave
      // the value (the queue of level processing could not even list it).
      value = RemoveControlChars(value);
      if (fromLine) value = RemoveFileNameChars(value);
    } else if (fromCaller && use == SubstituteUse::CommandLine) {
      value = insideQuotes ? WithoutQuotes(value) : "\"" + WithoutQuotes(value) + "\"";
    } else if (use == SubstituteUse::CommandLine) {
      // The system's own values may hold quotes too; keep track of the grouping.
      insideQuotes ^= (std::count(value.begin(), value.end(), '"') % 2) != 0;
    }
    out += value;
  }
  return CutText(out, kMaxSubstitutedChars);
}

}  // namespace tav::engine
