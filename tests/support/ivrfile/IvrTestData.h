// Building .ivr bytes by hand, and a fixture with data folders of its own, a scripted
// Ui that keeps every box, and a temporary folder of its own (TMPDIR).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/profile/Profile.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "support/TempFolder.h"

namespace tav::test {

// Builds the bytes of an .ivr file piece by piece and gives tests a separate environment to use
// them in. Each builder call appends to one string and returns the object, so a file is written as
// a chain that starts with the constructor's four bytes and is read with str(). Nothing checks the
// order or adds the closing byte, so a test can also build incomplete files. The fixture redirects
// TMPDIR, the data folder and the current Ui for each test, then undoes the TMPDIR and Ui changes.
class IvrBytes {
 public:
  // The explicit length keeps the two zero bytes, at which a plain C string would end.
  IvrBytes() { bytes_ = std::string("\xDC\xFE\0\0", 4); }
  IvrBytes& U8(int v) {
    bytes_ += static_cast<char>(v);
    return *this;
  }
  // Low byte first: 0x1234 is written as 34 12. U32 builds on this, low half first.
  IvrBytes& U16(unsigned v) { return U8(v & 0xFF).U8(v >> 8); }
  IvrBytes& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  IvrBytes& Raw(const std::string& s) {
    bytes_ += s;
    return *this;
  }
  // The length is a single byte, so s may have at most 255 bytes; 256 would be written as length 0
  // with all the bytes following.
  IvrBytes& Short(const std::string& s) { return U8(static_cast<int>(s.size())).Raw(s); }
  IvrBytes& Entry(int tag, const std::string& name, const std::string& data) {
    // The sum starts at 0xFFFFFFFF and wraps: for "AB" it is 65 + 66 - 1 = 130. The unsigned char
    // keeps bytes from 0x80 up from being added as negative numbers.
    std::uint32_t sum = 0xFFFFFFFFu;
    for (unsigned char c : data) sum += c;
    return U8(tag).Short(name).U32(static_cast<std::uint32_t>(data.size())).Raw(data).U32(sum);
  }
  IvrBytes& Setting(const std::string& section, const std::string& key, const std::string& value) {
    return U8(0x20).Short(section).Short(key).Short(value);
  }
  IvrBytes& Keep(int tag, const std::vector<std::string>& names) {
    U8(tag).U16(static_cast<unsigned>(names.size()));
    for (const std::string& n : names) Short(n);
    return *this;
  }
  IvrBytes& End() { return U8(0xFF); }
  const std::string& str() const { return bytes_; }

 private:
  std::string bytes_;
};

class IvrFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp / "tmp");
    // Unset and empty are both kept as "", and TearDown unsets the variable in either case.
    oldTmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", (tmp / "tmp").c_str(), 1);
    // The final slash is needed, because Use appends the subfolder names directly.
    Use("a/");
    ui::SetCurrent(&ui);
  }
  void TearDown() override {
    ui::SetCurrent(nullptr);
    if (oldTmp_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", oldTmp_.c_str(), 1);
    profile::FlushAll();
  }
  // Makes tmp/name the data folder, with its four subfolders.
  std::string Use(const std::string& name) {
    const std::string data = tmp / name;
    for (const char* sub : {"", "OGMs", "MailBoxes", "System Prompts", "Logs"})
      std::filesystem::create_directories(data + sub);
    UseDataFolder(data);
    profile::FlushAll();
    return data;
  }
  std::string Data() const { return TheFolders().data; }
  std::string Ogms() const { return TheFolders().ogms; }
  std::string Boxes() const { return TheFolders().mailboxes; }
  std::string Prompts() const { return TheFolders().prompts; }
  // Every file below dir, relative, sorted.
  static std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> out;
    // A missing folder gives an empty list, where the iterator would throw.
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
      if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), dir).string());
    // Directory iteration has no fixed order, so sorting makes lists comparable.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const ui::MessageBoxRequest& r : ui.Shown()) t.push_back(r.text);
    return t;
  }

  TempFolder tmp;
  ui::ScriptedUi ui;

 private:
  std::string oldTmp_;
};

}  // namespace tav::test
