// The parsed form of one INI file that keeps its text line by line, so an edit
// rewrites only the line it changes and every other byte stays as it was.
//
// Parsing never fails: any bytes give a document, and Serialize() gives those bytes
// back unchanged. A line is a section header ("[name]", name up to the first ']'),
// a key line (the first '=' splits key from value, both trimmed), a comment (';'
// first) or other text (kept, but not a key). Keys before the first section belong
// to no section. For duplicate sections and keys the first occurrence wins.
//
// A document is a value: it is not locked, and a const one may be read from any
// number of threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tav::profile {

class IniDocument {
 public:
  // The longest value a read gives; longer values are cut.
  static constexpr std::size_t kValueMax = 258;

  static IniDocument Parse(std::string_view bytes);
  std::string Serialize() const;
  // Whether Serialize() would give exactly these bytes (cheaper than parsing them).
  bool HasText(std::string_view bytes) const;

  // The value of the first matching key in the first matching section, trimmed,
  // with one pair of enclosing double quotes removed and cut to kValueMax bytes.
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;

  bool HasSection(std::string_view section) const { return FindSection(section) != nullptr; }
  std::vector<std::string> SectionNames() const;
  std::vector<std::string> KeyNames(std::string_view section) const;
  std::vector<std::pair<std::string, std::string>> ReadSection(std::string_view section) const;

  // Edits return true when the text changed. Names are trimmed; the caller has
  // checked them with IsValidSectionName / IsValidKeyName and removed CR and LF from
  // the value. New lines end with CR LF.
  bool SetValue(std::string_view section, std::string_view key, std::string_view value);
  bool DeleteKey(std::string_view section, std::string_view key);
  // Removes every occurrence of the section with all its lines.
  bool DeleteSection(std::string_view section);

  // Names that read back as themselves once written.
  static bool IsValidSectionName(std::string_view name);
  static bool IsValidKeyName(std::string_view name);
  static std::string_view Trim(std::string_view text);
  // Cuts text to at most max bytes without splitting a UTF-8 sequence.
  static std::string_view CutValue(std::string_view text, std::size_t max = kValueMax);

 private:
  enum class Kind { Other, Section, Key };
  struct Line {
    std::string text;  // without its line end
    std::string eol;   // "\r\n", "\n" or empty (last line)
    Kind kind = Kind::Other;
    std::string name;   // section or key name as written, trimmed
    std::string value;  // key lines: the value as a read gives it
  };
  struct SectionInfo {
    std::size_t header = 0;  // line index of the first occurrence
    std::size_t end = 0;     // one past its last line
    std::unordered_map<std::string, std::size_t> keys;  // folded name -> first line
    std::vector<std::size_t> keyOrder;                  // first lines, file order
  };

  void Analyse();
  const SectionInfo* FindSection(std::string_view section) const;
  static std::string Fold(std::string_view name);
  static void AnalyseLine(Line& line);

  std::string bom_;  // a UTF-8 byte order mark at the start, kept on write
  std::vector<Line> lines_;
  std::unordered_map<std::string, SectionInfo> sections_;
  std::vector<std::string> sectionOrder_;  // folded names, file order
};

}  // namespace tav::profile
