/*
 * Keeps an INI text as a list of lines and edits that list, so that lines an edit leaves alone are
 * written back byte for byte. Parse splits the text and classifies each line, Analyse indexes the
 * sections and keys for the lookups, and Serialize joins the lines again. The index holds line
 * numbers, so every change to the lines must be followed by Analyse before the next lookup. Names
 * are compared trimmed and without regard to ASCII case, and the first section or key of a name
 * wins.
 */
#include "platform/profile/IniDocument.h"

#include <algorithm>

namespace tav::profile {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kCrLf = "\r\n";

// A carriage return counts as blank, so a stray one at the end of a line does not get into a name
// or value.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Only ASCII letters are folded, whatever the locale; names that differ in the case of an accented
// letter stay different.
char FoldChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the UTF-8 sequence a lead byte starts, 0 when it is not a lead byte.
std::size_t SequenceLength(unsigned char c) {
  // 0xC0 and 0xC1 could start only overlong forms, and bytes above 0xF4 lie beyond the last
  // Unicode character, so none of them counts as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string_view IniDocument::Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view IniDocument::CutValue(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  // Values are bytes; when the cut falls inside a well-formed UTF-8 sequence the
  // whole character goes, so a reader never gets half a character. Other bytes
  // (older single-byte files) are cut exactly at max.
  for (std::size_t back = 1; back <= 3 && back <= max; ++back) {
    // Walks back to the lead byte, at most three bytes before the cut since a sequence has at most
    // four. With max 5 and "abcd" followed by C3 A9, lead is 4 and the sequence needs 2 bytes
    // where only 1 fits, so "abcd" is returned.
    const std::size_t lead = max - back;
    const auto c = static_cast<unsigned char>(text[lead]);
    if (IsContinuation(c)) continue;
    const std::size_t len = SequenceLength(c);
    // A sequence no longer than back ends at or before the cut and is kept whole.
    if (len > back && lead + len <= text.size()) {
      bool wellFormed = true;
      for (std::size_t i = lead + 1; i < lead + len; ++i)
        wellFormed = wellFormed && IsContinuation(static_cast<unsigned char>(text[i]));
      if (wellFormed) return text.substr(0, lead);
    }
    break;
  }
  return text.substr(0, max);
}

// Makes the form under which names are indexed; storing and looking up must both go through it.
std::string IniDocument::Fold(std::string_view name) {
  std::string folded(Trim(name));
  for (char& c : folded) c = FoldChar(c);
  return folded;
}

bool IniDocument::IsValidSectionName(std::string_view name) {
  name = Trim(name);
  // A ']' would end the name early, and a line break would split the header when the text is
  // parsed again.
  return !name.empty() && name.find_first_of("]\r\n") == std::string_view::npos;
}

bool IniDocument::IsValidKeyName(std::string_view name) {
  name = Trim(name);
  // A leading '[' or ';' would make the line read back as a section or a comment, and an '=' would
  // end the name early.
  return !name.empty() && name.front() != '[' && name.front() != ';' &&
         name.find_first_of("=\r\n") == std::string_view::npos;
}

IniDocument IniDocument::Parse(std::string_view bytes) {
  IniDocument doc;
  // The mark is kept apart for Serialize; left in the first line, it would hide a '[' there and
  // the header would not be recognised.
  if (bytes.starts_with(kBom)) {
    doc.bom_ = kBom;
    bytes.remove_prefix(kBom.size());
  }
  doc.lines_.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
  while (!bytes.empty()) {
    Line line;
    const std::size_t nl = bytes.find('\n');
    // A last line without a line break keeps an empty eol, which SetValue looks for before it adds
    // anything after that line.
    if (nl == std::string_view::npos) {
      line.text = bytes;
      bytes = {};
    } else {
      std::string_view text = bytes.substr(0, nl);
      if (text.ends_with('\r')) {
        text.remove_suffix(1);
        line.eol = kCrLf;
      } else {
        line.eol = "\n";
      }
      line.text = text;
      bytes.remove_prefix(nl + 1);
    }
    AnalyseLine(line);
    doc.lines_.push_back(std::move(line));
  }
  doc.Analyse();
  return doc;
}

std::string IniDocument::Serialize() const {
  std::size_t size = bom_.size();
  for (const Line& line : lines_) size += line.text.size() + line.eol.size();
  std::string out;
  out.reserve(size);
  out += bom_;
  for (const Line& line : lines_) {
    out += line.text;
    out += line.eol;
  }
  return out;
}

// Tells whether bytes equals what Serialize would return, eating it piece by piece instead of
// building the whole text. Anything left over at the end counts as a difference.
bool IniDocument::HasText(std::string_view bytes) const {
  if (!bytes.starts_with(bom_)) return false;
  bytes.remove_prefix(bom_.size());
  for (const Line& line : lines_) {
    if (!bytes.starts_with(line.text)) return false;
    bytes.remove_prefix(line.text.size());
    if (!bytes.starts_with(line.eol)) return false;
    bytes.remove_prefix(line.eol.size());
  }
  return bytes.empty();
}

void IniDocument::AnalyseLine(Line& line) {
  line.kind = Kind::Other;
  line.name.clear();
  line.value.clear();
  const std::string_view t = Trim(line.text);
  if (t.starts_with('[')) {
    const std::size_t close = t.find(']');
    line.kind = Kind::Section;
    // Without a ']' the name runs to the end of the line, so "[abc" names abc. Text after the ']'
    // is ignored.
    line.name = Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return;
  }
  // A ';' starts a comment only at the front of a line; in "a=b ; c" it belongs to the value.
  if (t.starts_with(';')) return;
  const std::size_t eq = t.find('=');
  // Such a line stays Other: no lookup finds it, but Serialize still writes it.
  if (eq == std::string_view::npos) return;
  line.kind = Kind::Key;
  line.name = Trim(t.substr(0, eq));
  std::string_view value = Trim(t.substr(eq + 1));
  // Blanks are trimmed before the quotes go, so blanks inside the quotes survive. The size test
  // keeps a lone quote character from counting as a pair.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  line.value = CutValue(value);
}

void IniDocument::Analyse() {
  sections_.clear();
  sectionOrder_.clear();
  SectionInfo* current = nullptr;  // only while inside a first occurrence
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Kind::Section) {
      std::string folded = Fold(line.name);
      auto [it, inserted] = sections_.try_emplace(folded);
      if (inserted) {
        it->second.header = i;
        sectionOrder_.push_back(std::move(folded));
        current = &it->second;
      } else {
        // The keys under a repeated header are not indexed, until a header with a new name comes.
        current = nullptr;
      }
    }
    if (current == nullptr) continue;
    // One past the section's last line so far, counting comments and blank lines; at least header
    // + 1.
    current->end = i + 1;
    if (line.kind == Kind::Key) {
      // A later duplicate of a key stays in the lines but not in the index.
      auto [it, inserted] = current->keys.try_emplace(Fold(line.name), i);
      if (inserted) current->keyOrder.push_back(i);
    }
  }
}

const IniDocument::SectionInfo* IniDocument::FindSection(std::string_view section) const {
  const auto it = sections_.find(Fold(section));
  return it == sections_.end() ? nullptr : &it->second;
}

// An empty result means there is no such key, while a key with nothing after '=' gives an empty
// view. The view points into the stored line, so use it or copy it before the next edit.
std::optional<std::string_view> IniDocument::Find(std::string_view section,
                                                  std::string_view key) const {
  const SectionInfo* info = FindSection(section);
  if (info == nullptr) return std::nullopt;
  const auto it = info->keys.find(Fold(key));
  if (it == info->keys.end()) return std::nullopt;
  return std::string_view(lines_[it->second].value);
}

std::vector<std::string> IniDocument::SectionNames() const {
  std::vector<std::string> names;
  names.reserve(sectionOrder_.size());
  // The index holds folded names, so the spelling is taken from the header line, in file order.
  for (const std::string& folded : sectionOrder_)
    names.push_back(lines_[sections_.at(folded).header].name);
  return names;
}

std::vector<std::string> IniDocument::KeyNames(std::string_view section) const {
  std::vector<std::string> names;
  if (const SectionInfo* info = FindSection(section))
    for (std::size_t i : info->keyOrder) names.push_back(lines_[i].name);
  return names;
}

std::vector<std::pair<std::string, std::string>> IniDocument::ReadSection(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> entries;
  if (const SectionInfo* info = FindSection(section))
    for (std::size_t i : info->keyOrder) entries.emplace_back(lines_[i].name, lines_[i].value);
  return entries;
}

// Returns whether the text changed. An existing key is rewritten in its line, a new key joins its
// section, and a missing section is appended together with the key. The value is written as given,
// without added quotes, and the line is then read again, so outer blanks do not show up in
// lookups.
bool IniDocument::SetValue(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  const SectionInfo* info = FindSection(section);
  if (info != nullptr) {
    const auto it = info->keys.find(Fold(key));
    if (it != info->keys.end()) {
      // Keep the key as written and the blanks after '=', unless the value brings
      // its own leading blank (a time position): blanks must not pile up.
      Line& line = lines_[it->second];
      // The line was classified as a key, so the '=' is there. For "Volume = 5", the value "7"
      // keeps the blank and " 7" replaces it; both give "Volume = 7".
      std::size_t start = line.text.find('=') + 1;
      if (value.empty() || (value.front() != ' ' && value.front() != '\t'))
        while (start < line.text.size() && (line.text[start] == ' ' || line.text[start] == '\t'))
          ++start;
      std::string text = line.text.substr(0, start);
      text += value;
      // Compared as text, so a value that is already there causes no change.
      if (text == line.text) return false;
      line.text = std::move(text);
      AnalyseLine(line);
      Analyse();
      return true;
    }
    // New keys go after the section's last non-blank line, so the blank lines that
    // separate it from the next section stay where they are.
    std::size_t last = info->end - 1;
    while (last > info->header && Trim(lines_[last].text).empty()) --last;
    // This may be the file's last line without a line break; the new key would otherwise run on
    // from its text.
    if (lines_[last].eol.empty()) lines_[last].eol = kCrLf;
    Line line;
    line.text = std::string(key) + "=" + std::string(value);
    line.eol = kCrLf;
    AnalyseLine(line);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last + 1), std::move(line));
    // The insertion moved every later line down by one, so the stored line numbers are stale until
    // this runs.
    Analyse();
    return true;
  }
  if (!lines_.empty() && lines_.back().eol.empty()) lines_.back().eol = kCrLf;
  Line header;
  header.text = "[" + std::string(section) + "]";
  header.eol = kCrLf;
  AnalyseLine(header);
  lines_.push_back(std::move(header));
  Line line;
  line.text = std::string(key) + "=" + std::string(value);
  line.eol = kCrLf;
  AnalyseLine(line);
  lines_.push_back(std::move(line));
  Analyse();
  return true;
}

bool IniDocument::DeleteKey(std::string_view section, std::string_view key) {
  const SectionInfo* info = FindSection(section);
  if (info == nullptr) return false;
  const std::string folded = Fold(key);
  if (!info->keys.contains(folded)) return false;
  // Every duplicate goes too, or the next one would surface in place of the deleted key.
  const std::size_t header = info->header;
  const std::size_t end = info->end;
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // Only the indexed occurrence of the section is searched; keys under a repeated header stay.
    const bool drop =
        i > header && i < end && lines_[i].kind == Kind::Key && Fold(lines_[i].name) == folded;
    if (!drop) kept.push_back(std::move(lines_[i]));
  }
  lines_ = std::move(kept);
  Analyse();
  return true;
}

bool IniDocument::DeleteSection(std::string_view section) {
  const std::string folded = Fold(section);
  if (!sections_.contains(folded)) return false;
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  bool inside = false;
  for (Line& line : lines_) {
    // Each header decides anew, so every occurrence of the section goes, comments and blank lines
    // included. If only the first went, a repeated one would take its place in the index. Lines
    // before the first header stay.
    if (line.kind == Kind::Section) inside = Fold(line.name) == folded;
    if (!inside) kept.push_back(std::move(line));
  }
  lines_ = std::move(kept);
  Analyse();
  return true;
}

}  // namespace tav::profile
