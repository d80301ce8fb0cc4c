// INI text from anywhere (settings files, program files unpacked from an .ivr):
// parsing must never fail, must give the bytes back unchanged, and an edit must
// read back as written while leaving the rest of the document as it was.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/profile/IniDocument.h"

using tav::profile::IniDocument;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// What a read gives for a value written as is.
std::string AsRead(std::string_view value) {
  value = IniDocument::Trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return std::string(IniDocument::CutValue(value));
}

bool SameName(std::string_view a, std::string_view b) {
  a = IniDocument::Trim(a);
  b = IniDocument::Trim(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const IniDocument doc = IniDocument::Parse(bytes);
  Check(doc.Serialize() == bytes);
  Check(doc.HasText(bytes));
  for (const std::string& s : doc.SectionNames())
    for (const auto& [key, value] : doc.ReadSection(s)) {
      Check(value.size() <= IniDocument::kValueMax);
      Check(doc.Find(s, key).has_value());
    }

  // An edit chosen by the input itself: the first section (or a new one), a key
  // named by the first line's bytes, a value from the last bytes.
  const auto sections = doc.SectionNames();
  std::string section = sections.empty() ? "fuzz" : sections.front();
  if (!IniDocument::IsValidSectionName(section)) section = "fuzz";
  std::string key(bytes.substr(0, std::min<std::size_t>(bytes.find('\n'), 12)));
  if (!IniDocument::IsValidKeyName(key)) key = "key";
  std::string value(bytes.substr(size > 300 ? size - 300 : size / 2));
  std::erase(value, '\r');
  std::erase(value, '\n');

  IniDocument edited = doc;
  edited.SetValue(section, key, value);
  const auto readBack = edited.Find(section, key);
  Check(readBack.has_value() && *readBack == AsRead(value));
  const IniDocument reparsed = IniDocument::Parse(edited.Serialize());
  Check(edited.HasText(edited.Serialize()) && !doc.HasText(edited.Serialize() + "x"));
  Check(reparsed.Find(section, key) == readBack);
  // The edited index agrees with a fresh parse, and other sections are untouched.
  Check(reparsed.SectionNames() == edited.SectionNames());
  for (const std::string& s : reparsed.SectionNames()) {
    Check(reparsed.ReadSection(s) == edited.ReadSection(s));
    if (!SameName(s, section)) Check(doc.ReadSection(s) == reparsed.ReadSection(s));
  }

  edited.DeleteKey(section, key);
  Check(!edited.Find(section, key).has_value());
  Check(!IniDocument::Parse(edited.Serialize()).Find(section, key).has_value());
  edited.DeleteSection(section);
  Check(!edited.HasSection(section));
  Check(!IniDocument::Parse(edited.Serialize()).HasSection(section));
  return 0;
}
