/*
 * Checks file functions that find names regardless of case on a file system that tells cases
 * apart. Paths are resolved component by component to what is on disk, and opening, listing,
 * moving, copying and deleting are then expected to act on that existing entry. Each test works in
 * its own temporary folder, creates files with the standard library so that their exact case is
 * known, and reads the outcome back the same way. Listings of the folder show that no second entry
 * in another case has appeared.
 */
#include "platform/fs/Fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include "support/TempFolder.h"

namespace tav::fs {
namespace {

class FsTest : public ::testing::Test {
 protected:
  // The path ends in a slash, so tests append relative names to dir_ directly.
  void SetUp() override {
    dir_ = tmp_.path();
  }

  // This goes around the functions under test: the name reaches the disk exactly as given, even
  // when another case of it exists. The folder has to exist already.
  void Write(const std::string& rel, const std::string& text) {
    std::ofstream(dir_ + rel, std::ios::binary) << text;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Names come back in the order FindFiles gives them, so comparing with a list checks the sorting
  // too.
  std::vector<std::string> Names(const std::string& pattern) {
    std::vector<std::string> names;
    for (const auto& e : FindFiles(dir_ + pattern)) names.push_back(e.name);
    return names;
  }

  test::TempFolder tmp_;
  std::string dir_;
};

TEST_F(FsTest, OpensAndStatsAnotherCaseOfTheName) {
  std::filesystem::create_directory(dir_ + "System Prompts");
  Write("System Prompts/Goodbye.wav", "bye");

  // Both the folder and the file differ in case from the disk, so each component has to be looked
  // up on its own.
  const std::string asWritten = dir_ + "system prompts/GoodBye.wav";
  EXPECT_EQ(Resolve(asWritten), dir_ + "System Prompts/Goodbye.wav");
  EXPECT_TRUE(Exists(asWritten));
  EXPECT_TRUE(IsFile(asWritten));
  EXPECT_FALSE(IsDirectory(asWritten));
  EXPECT_TRUE(IsDirectory(dir_ + "SYSTEM PROMPTS/"));
  EXPECT_EQ(FileSize(asWritten), 3);
  std::FILE* f = OpenFile(asWritten, "rb");
  ASSERT_NE(f, nullptr);
  // The buffer starts zeroed, so the 3 bytes read are a terminated string for the comparison
  // below.
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 3u);
  std::fclose(f);
  EXPECT_STREQ(buf, "bye");

  // Missing components are kept as given, the trailing slash too.
  EXPECT_EQ(Resolve(dir_ + "SYSTEM PROMPTS/Missing/X.wav"), dir_ + "System Prompts/Missing/X.wav");
  EXPECT_EQ(Resolve(dir_ + "system prompts/"), dir_ + "System Prompts/");
  EXPECT_FALSE(Exists(dir_ + "system prompts/Hello.wav"));
  // -1 tells a missing file from an empty one, which has size 0.
  EXPECT_EQ(FileSize(dir_ + "nothing"), -1);
  EXPECT_EQ(Resolve(""), "");
}

TEST_F(FsTest, ExactNamePreferredWhenBothExist) {
  Write("Goodbye.wav", "lower");
  Write("GoodBye.wav", "upper");
  EXPECT_EQ(Resolve(dir_ + "Goodbye.wav"), dir_ + "Goodbye.wav");
  EXPECT_EQ(Resolve(dir_ + "GoodBye.wav"), dir_ + "GoodBye.wav");
  // Neither exact: the first in sorted order, every time.
  EXPECT_EQ(Resolve(dir_ + "GOODBYE.WAV"), dir_ + "GoodBye.wav");
}

TEST_F(FsTest, WritingAnotherCaseWritesTheExistingFile) {
  std::filesystem::create_directory(dir_ + "OGMs");
  Write("OGMs/Main Menu.ini", "old");

  // Mode "w" has to empty the existing "Main Menu.ini" and not create a second file beside it. The
  // descriptor opened next appends to that same file, which gives "new!".
  std::FILE* f = OpenFile(dir_ + "ogms/MAIN MENU.ini", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("new", f);
  std::fclose(f);
  int fd = OpenFd(dir_ + "ogms/main menu.INI", O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "!", 1), 1);
  ::close(fd);
  // A new file inside an existing folder of another case goes into that folder,
  // with the case it was given.
  f = OpenFile(dir_ + "ogms/Sales.ini", "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);

  EXPECT_EQ(Read(dir_ + "OGMs/Main Menu.ini"), "new!");
  // A single entry shows that no folder named "ogms" was made next to "OGMs".
  EXPECT_EQ(Names("*"), std::vector<std::string>{"OGMs"});
  EXPECT_EQ(Names("OGMs/*"), (std::vector<std::string>{"Main Menu.ini", "Sales.ini"}));
}

TEST_F(FsTest, RelativePaths) {
  std::filesystem::create_directory(dir_ + "Logs");
  Write("Logs/Call.log", "x");
  // The working folder belongs to the whole process, so it is saved here and put back at the end
  // for the tests that follow.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  EXPECT_EQ(Resolve("logs/CALL.LOG"), "Logs/Call.log");
  // "." and ".." stay in the path as written; only the names between them take the case found on
  // disk.
  EXPECT_EQ(Resolve("./logs/../LOGS/call.log"), "./Logs/../Logs/Call.log");
  EXPECT_TRUE(IsFile("LOGS/call.log"));
  std::vector<std::string> names;
  for (const auto& e : FindFiles("*.*")) names.push_back(e.name);
  // The listing leaves out "." and "..", and does not go down into the folder.
  EXPECT_EQ(names, std::vector<std::string>{"Logs"});
  std::filesystem::current_path(old);
}

TEST(MatchPattern, Cases) {
  // The rows follow the Windows rules: "*.*" also matches names without a dot, "Sales.*" matches
  // plain "Sales" but not "Salesman", and "?" stands for exactly one character. Case is ignored
  // throughout.
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.ini", "Sales.INI", true},
      {"*.ini", "Sales.ini.bak", false},
      {"*.*", "readme", true},
      {"*.*", ".hidden", true},
      {"*", "", true},
      {"Front Desk ICM*.ini", "front desk icm000001.ini", true},
      {"Front Desk ICM*.ini", "Front Desk.ini", false},
      {"ICM??????.wav", "ICM000012.wav", true},
      {"ICM??????.wav", "ICM00012.wav", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"Sales.*", "Sales", true},
      {"Sales.*", "Sales.mbx", true},
      {"Sales.*", "Salesman", false},
      {"*a*b*c", "xaxbxbxc", true},
      {"*a*b*c", "xaxbxbx", false},
      {"exact.wav", "EXACT.WAV", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchPattern(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
  }
}

TEST_F(FsTest, FindFilesMatchesWithoutCaseAndSortsByName) {
  for (const char* n : {"Front Desk.ini", "Front Desk ICM000010.ini", "front desk icm000002.ini",
                        "Front Desk ICM000001.ini", "Front Desk ICM000001.wav", "Sales.mbx",
                        "a_b", "Ab", "readme"}) {
    Write(n, "12345");
  }
  std::filesystem::create_directory(dir_ + "Sub.d");

  EXPECT_EQ(Names("FRONT DESK ICM*.INI"),
            (std::vector<std::string>{"Front Desk ICM000001.ini", "front desk icm000002.ini",
                                      "Front Desk ICM000010.ini"}));
  // A space sorts before a dot, so the names with " ICM" come before "Front Desk.ini".
  EXPECT_EQ(Names("*.ini"),
            (std::vector<std::string>{"Front Desk ICM000001.ini", "front desk icm000002.ini",
                                      "Front Desk ICM000010.ini", "Front Desk.ini"}));
  // "ICM000010" is left out because its fifth digit is 1, where the pattern wants 0.
  EXPECT_EQ(Names("Front Desk ICM00000?.*"),
            (std::vector<std::string>{"Front Desk ICM000001.ini", "Front Desk ICM000001.wav",
                                      "front desk icm000002.ini"}));
  // Upper-case order: '_' comes after the letters.
  EXPECT_EQ(Names("a*"), (std::vector<std::string>{"Ab", "a_b"}));
  // The nine files and the folder make ten; names without a dot are counted too.
  EXPECT_EQ(Names("*.*").size(), 10u);
  EXPECT_TRUE(Names("*.txt").empty());
  EXPECT_TRUE(FindFiles(dir_ + "Missing/*.*").empty());

  auto entries = FindFiles(dir_ + "s*");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "Sales.mbx");
  EXPECT_FALSE(entries[0].isDirectory);
  EXPECT_EQ(entries[0].size, 5);
  EXPECT_GT(entries[0].times.creationNs, 0);
  EXPECT_EQ(entries[1].name, "Sub.d");
  EXPECT_TRUE(entries[1].isDirectory);
  // The folder part is resolved too.
  EXPECT_EQ(FindFiles(dir_ + "SUB.D/*").size(), 0u);
  Write("Sub.d/x.ini", "");
  EXPECT_EQ(FindFiles(dir_ + "SUB.D/*.INI").size(), 1u);
}

TEST_F(FsTest, TempFilesAreUniqueAndEmptyInTheTempFolder) {
  const char* old = std::getenv("TMPDIR");
  // The value is copied at once, because the pointer from getenv may stop being valid when the
  // variable is changed below.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir_.substr(0, dir_.size() - 1).c_str(), 1);
  EXPECT_EQ(TempFolder(), dir_);
  const std::string a = TempFileName("tav");
  const std::string b = TempFileName("tav");
  EXPECT_NE(a, b);
  for (const auto& p : {a, b}) {
    EXPECT_EQ(p.rfind(dir_ + "tav", 0), 0u) << p;
    EXPECT_EQ(p.substr(p.size() - 4), ".tmp");
    // Size 0 and not -1 means the file was really created, which reserves the name against the
    // next call.
    EXPECT_EQ(FileSize(p), 0);
  }
  // A slash in the prefix becomes "_", so the prefix cannot point into another folder.
  EXPECT_EQ(TempFileName("a/b").rfind(dir_ + "a_b", 0), 0u);
  ::setenv("TMPDIR", (dir_ + "missing").c_str(), 1);
  // A TMPDIR that does not exist is passed over for /tmp/.
  EXPECT_EQ(TempFolder(), "/tmp/");
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST_F(FsTest, FileTimes) {
  Write("ICM000001.wav", "x");
  auto t = GetFileTimes(dir_ + "icm000001.WAV");
  ASSERT_TRUE(t.has_value());
  EXPECT_GT(t->creationNs, 0);
  EXPECT_GT(t->lastWriteNs, 0);
  // The extra 250 ns would be lost if the time were kept in whole seconds or microseconds on the
  // way.
  const std::int64_t when = 1'000'000'000LL * 1'700'000'000LL + 250;
  ASSERT_TRUE(SetLastWriteTime(dir_ + "ICM000001.WAV", when));
  EXPECT_EQ(GetFileTimes(dir_ + "ICM000001.wav")->lastWriteNs, when);
  EXPECT_FALSE(GetFileTimes(dir_ + "ICM000002.wav").has_value());
  EXPECT_FALSE(SetLastWriteTime(dir_ + "ICM000002.wav", when));
}

TEST_F(FsTest, MoveOntoACaseVariantReplacesIt) {
  Write("ICM000003.ini", "new");
  Write("Icm000001.ini", "old");
  // Both names are in another case than on disk. The target resolves to the existing
  // "Icm000001.ini", which gets the new content and keeps its own case.
  ASSERT_TRUE(MoveFile(dir_ + "icm000003.INI", dir_ + "ICM000001.ini"));
  EXPECT_EQ(Names("*"), std::vector<std::string>{"Icm000001.ini"});
  EXPECT_EQ(Read(dir_ + "Icm000001.ini"), "new");

  // Another case of its own name renames it.
  ASSERT_TRUE(MoveFile(dir_ + "Icm000001.ini", dir_ + "ICM000001.ini"));
  EXPECT_EQ(Names("*"), std::vector<std::string>{"ICM000001.ini"});
  EXPECT_TRUE(MoveFile(dir_ + "ICM000001.ini", dir_ + "ICM000001.ini"));

  EXPECT_FALSE(MoveFile(dir_ + "missing.ini", dir_ + "x.ini"));
  EXPECT_FALSE(Exists(dir_ + "x.ini"));
}

TEST_F(FsTest, WriteAllAppendsOrWritesAtAnOffsetWithoutMovingThePosition) {
  const int fd = ::open((dir_ + "w.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string big(1 << 20, 'x');  // more than one write may take
  EXPECT_TRUE(WriteAll(fd, big));
  // The second argument is the offset: "AB" replaces the bytes at 2 and 3 and adds nothing to the
  // length. The write after it still lands at the end, so the file grows by 3 only.
  EXPECT_TRUE(WriteAll(fd, 2, "AB", 2));
  EXPECT_TRUE(WriteAll(fd, "end"));
  ::close(fd);
  const std::string got = Read(dir_ + "w.bin");
  EXPECT_EQ(got.size(), big.size() + 3);
  EXPECT_EQ(got.substr(0, 5), "xxABx");
  EXPECT_EQ(got.substr(got.size() - 4), "xend");
  EXPECT_FALSE(WriteAll(-1, "x"));
}

TEST_F(FsTest, CopyDeleteAndFolders) {
  Write("Greeting.wav", "hello");
  Write("Copy.wav", "old");
  // An old time is set on the source so that a copy that keeps it can be told from one stamped
  // with the current time.
  ASSERT_TRUE(SetLastWriteTime(dir_ + "Greeting.wav", 1'000'000'000LL * 1'600'000'000LL));

  // With true as the last argument, an existing target makes the copy fail, and "COPY.WAV" counts
  // as existing because "Copy.wav" is there.
  EXPECT_FALSE(CopyFile(dir_ + "greeting.wav", dir_ + "COPY.WAV", true));
  EXPECT_EQ(Read(dir_ + "Copy.wav"), "old");
  ASSERT_TRUE(CopyFile(dir_ + "greeting.wav", dir_ + "COPY.WAV", false));
  EXPECT_EQ(Read(dir_ + "Copy.wav"), "hello");
  EXPECT_EQ(GetFileTimes(dir_ + "Copy.wav")->lastWriteNs, 1'000'000'000LL * 1'600'000'000LL);
  ASSERT_TRUE(CopyFile(dir_ + "greeting.wav", dir_ + "New.wav", true));
  EXPECT_EQ(Read(dir_ + "New.wav"), "hello");
  EXPECT_FALSE(CopyFile(dir_ + "missing.wav", dir_ + "Other.wav", false));
  EXPECT_EQ(Names("*"), (std::vector<std::string>{"Copy.wav", "Greeting.wav", "New.wav"}));

  EXPECT_TRUE(DeleteFile(dir_ + "NEW.WAV"));
  // Deleting a file that is already gone reports failure.
  EXPECT_FALSE(DeleteFile(dir_ + "NEW.WAV"));
  EXPECT_FALSE(Exists(dir_ + "New.wav"));

  ASSERT_TRUE(CreateDirectories(dir_ + "MailBoxes/Sales/Old/"));
  EXPECT_TRUE(CreateDirectory(dir_ + "mailboxes/SALES"));  // already there
  EXPECT_TRUE(CreateDirectories(dir_ + "MAILBOXES/sales/Older"));
  EXPECT_TRUE(IsDirectory(dir_ + "MailBoxes/Sales/Older"));
  // "Copy.wav" is a file, so no folder can be made below it.
  EXPECT_FALSE(CreateDirectories(dir_ + "Copy.wav/x"));
  EXPECT_FALSE(RemoveDirectory(dir_ + "mailboxes/sales"));  // not empty
  EXPECT_TRUE(RemoveDirectory(dir_ + "mailboxes/sales/old"));
  EXPECT_FALSE(IsDirectory(dir_ + "MailBoxes/Sales/Old"));
}

}  // namespace
}  // namespace tav::fs
