/*
 * Checks joining, cutting, re-extending and splitting of paths purely as text, without touching
 * the disk. Extensions carry their dot throughout, so the parts from a split can be handed
 * straight back to the joining functions. Results that grow too long are shortened silently, not
 * reported as errors.
 */
#include "store/Paths.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

TEST(Paths, Append) {
  EXPECT_EQ(AppendPath("/data", "settings.ini"), "/data/settings.ini");
  EXPECT_EQ(AppendPath("/data/", "settings.ini"), "/data/settings.ini");
  // An empty folder must not turn into "/", which would make a relative name absolute.
  EXPECT_EQ(AppendPath("", "settings.ini"), "settings.ini");
  EXPECT_EQ(AppendPath("/data/OGMs", "Main Menu", ".ini"), "/data/OGMs/Main Menu.ini");
  EXPECT_EQ(AppendPath("/data/Logs/", "", ".txt"), "/data/Logs/.txt");
  EXPECT_EQ(WithTrailingSlash("/data"), "/data/");
  EXPECT_EQ(WithTrailingSlash("/data/"), "/data/");
  EXPECT_EQ(WithTrailingSlash(""), "");
}

TEST(Paths, LongResultsAreCutTo259) {
  const std::string folder(250, 'f');
  const std::string joined = AppendPath(folder, "0123456789.wav");
  EXPECT_EQ(joined.size(), kMaxPathChars);
  // 250 characters and the slash leave room for 8 of the name's 14.
  EXPECT_EQ(joined, folder + "/01234567");
  // 250 + 1 + 4 + 4 is exactly 259, so nothing is cut.
  EXPECT_EQ(AppendPath(folder, "name", ".wav").size(), kMaxPathChars);
  // 258 + 4 is 262, so only the dot of ".wav" survives.
  EXPECT_EQ(ReplaceExtension(std::string(258, 'a') + ".x", ".wav").size(), kMaxPathChars);
  // A cut never leaves half a UTF-8 character: "é" is two bytes at 258 and 259.
  const std::string utf8 = std::string(258, 'a') + "\xc3\xa9";
  EXPECT_EQ(CutText(utf8), std::string(258, 'a'));
  EXPECT_EQ(CutText("short"), "short");
}

TEST(Paths, ReplaceExtension) {
  EXPECT_EQ(ReplaceExtension("/d/OGMs/Menu.wav", ".ini"), "/d/OGMs/Menu.ini");
  EXPECT_EQ(ReplaceExtension("/d/OGMs/Menu", ".ini"), "/d/OGMs/Menu.ini");
  // Only a dot after the last slash starts an extension.
  EXPECT_EQ(ReplaceExtension("/d/v1.2/Menu", ".ini"), "/d/v1.2/Menu.ini");
  EXPECT_EQ(ReplaceExtension("a.b.c", ""), "a.b");
}

TEST(Paths, Split) {
  struct Case { const char* path; const char* folder; const char* name; const char* ext; } cases[] = {
      {"/d/MailBoxes/000001.wav", "/d/MailBoxes/", "000001", ".wav"},
      {"/d/v1.2/readme", "/d/v1.2/", "readme", ""},
      {"file.tar.gz", "", "file.tar", ".gz"},
      {"/d/Logs/.txt", "/d/Logs/", "", ".txt"},
      {"/d/", "/d/", "", ""},
  };
  for (const auto& c : cases) {
    const PathParts p = SplitPath(c.path);
    EXPECT_EQ(p.folder, c.folder) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
    EXPECT_EQ(p.ext, c.ext) << c.path;
    EXPECT_EQ(p.folder + p.name + p.ext, c.path);
  }
}

}  // namespace
}  // namespace tav
