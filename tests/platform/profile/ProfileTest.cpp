/*
 * Tests the INI file functions on real files in a temporary folder: bytes are put on disk, read or
 * changed through calls such as GetString, WriteString and Apply, and then compared. The cache
 * behind these calls is shared by the whole process, so tests compare its counters before and
 * after a step instead of expecting absolute numbers. Tests that need a fresh file to be served
 * from the cache set the settle time to zero first, and the fixture undoes this afterwards.
 */
#include "platform/profile/Profile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/profile/ProfileTestSupport.h"

namespace tav::profile {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

class ProfileTest : public ::testing::Test {
 protected:
  // The settle time and the cache outlive a test. A zero left behind would let a later test get a
  // cached answer where it relies on a new read.
  void TearDown() override {
    SetCacheSettleTime(std::chrono::seconds(2));
    FlushAll();
  }
  // Each test gets a new fixture and so its own folder.
  TempDir dir_;
};

TEST_F(ProfileTest, InPlaceEditKeepsEveryOtherByte) {
  const std::string path = dir_.File("settings.ini");
  const std::string before =
      "; Tavlorn settings\n"
      "[settings]\r\n"
      "nrings = 3\n"
      "  ; keep me  \r\n"
      "not a key line\n"
      "ogm=Default Answering Message\r\n"
      "\r\n"
      "[state]\n"
      "on=true";
  WriteBytes(path, before);

  ASSERT_TRUE(WriteString(path, "Settings", "NRINGS", "5"));
  std::string expected = before;
  // Only the digit differs: the key's spelling, the blanks around the equals sign and the bare LF
  // stay, although the call spelled the names differently.
  expected.replace(expected.find("nrings = 3"), 10, "nrings = 5");
  EXPECT_EQ(ReadBytes(path), expected);

  // A new key goes at the end of its section and ends with CR LF; so does a new
  // section, after the last line gets the line end it lacked.
  ASSERT_TRUE(WriteString(path, "settings", "fax", "false"));
  ASSERT_TRUE(WriteString(path, "line0", "use", "true"));
  // The four bytes replaced are the end of the ogm line and the empty line after it; the new key
  // goes between them, so the empty line still separates the sections.
  expected.replace(expected.find("\r\n\r\n[state]"), 4, "\r\nfax=false\r\n\r\n");
  expected += "\r\n[line0]\r\nuse=true\r\n";
  EXPECT_EQ(ReadBytes(path), expected);

  ASSERT_TRUE(DeleteKey(path, "SETTINGS", "Fax"));
  ASSERT_TRUE(DeleteSection(path, "LINE0"));
  expected.replace(expected.find("fax=false\r\n"), 11, "");
  // The file does not return to its first form: the CR LF that on=true gained when [line0] was
  // added remains.
  expected.replace(expected.find("[line0]\r\nuse=true\r\n"), 19, "");
  EXPECT_EQ(ReadBytes(path), expected);
}

TEST_F(ProfileTest, WriteCreatesFileWithCrLf) {
  const std::string path = dir_.File("new.ini");
  ASSERT_TRUE(WriteString(path, "s", "k", "v"));
  ASSERT_TRUE(WriteString(path, "s", "j", "w"));
  EXPECT_EQ(ReadBytes(path), "[s]\r\nk=v\r\nj=w\r\n");
  // New files may hold passwords: only the owner reads them.
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProfileTest, ReadsGiveValueEmptyOrDefault) {
  const std::string path = dir_.File("r.ini");
  WriteBytes(path, "[S]\nKey = \" quoted \" \nempty=\nlong=" + std::string(300, 'y') + "\n");
  EXPECT_EQ(GetString(path, "s", "key", "def"), " quoted ");
  // A key that is present but empty gives the empty value; the default is for a missing key,
  // section or file.
  EXPECT_EQ(GetString(path, "s", "empty", "def"), "");
  EXPECT_EQ(GetString(path, "s", "missing", "def"), "def");
  EXPECT_EQ(GetString(path, "other", "key", "def"), "def");
  EXPECT_EQ(GetString(dir_.File("none.ini"), "s", "key", "def"), "def");
  EXPECT_EQ(GetString(path, "s", "long", ""), std::string(258, 'y'));
  // Find tells an empty value from a missing key, which GetString cannot do when its default is
  // empty.
  EXPECT_EQ(Find(path, "s", "empty"), std::optional<std::string>(""));
  EXPECT_EQ(Find(path, "s", "missing"), std::nullopt);
  EXPECT_EQ(KeyNames(path, "s"), (std::vector<std::string>{"Key", "empty", "long"}));
  EXPECT_EQ(SectionNames(path), (std::vector<std::string>{"S"}));
}

TEST_F(ProfileTest, FileNamesIgnoreCase) {
  WriteBytes(dir_.File("Settings.ini"), "[s]\r\nk=v\r\n");
  const std::string other = dir_.File("SETTINGS.INI");
  EXPECT_EQ(GetString(other, "s", "k", ""), "v");
  ASSERT_TRUE(WriteString(other, "s", "k", "w"));
  EXPECT_EQ(ReadBytes(dir_.File("Settings.ini")), "[s]\r\nk=w\r\n");
  // Had the write not matched the existing name, a second file would now stand beside the first on
  // a case-sensitive file system.
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(ProfileTest, WriteIntoMissingFolderFailsAndCreatesNothing) {
  const std::string folder = dir_.File("missing");
  // A write may create a file but not the folder for it.
  EXPECT_FALSE(WriteString(folder + "/x.ini", "s", "k", "v"));
  EXPECT_FALSE(std::filesystem::exists(folder));
  // Deleting from a file that is not there has nothing to do.
  EXPECT_TRUE(DeleteKey(folder + "/x.ini", "s", "k"));
  EXPECT_TRUE(DeleteSection(folder + "/x.ini", "s"));
}

TEST_F(ProfileTest, FileModeKept) {
  const std::string path = dir_.File("mode.ini");
  WriteBytes(path, "[s]\r\nk=v\r\n");
  // This mode differs from the 0600 given to new files, so a replacement file that did not take
  // over the old mode would show.
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  ASSERT_TRUE(WriteString(path, "s", "k", "w"));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
}

TEST_F(ProfileTest, ReadOnlyFileOrFolderIsNotWritten) {
  const std::string path = dir_.File("ro.ini");
  WriteBytes(path, "[s]\r\nk=v\r\n");
  std::filesystem::create_directory(dir_.File("sub.ini"));
  // A folder with an INI file's name cannot be written by root either, so this check stands before
  // the skip.
  EXPECT_FALSE(WriteString(dir_.File("sub.ini"), "s", "k", "w"));
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // Renaming a new file over the old one needs permission on the folder only, so mode 0444 would
  // not by itself stop a replace.
  EXPECT_FALSE(WriteString(path, "s", "k", "w"));
  EXPECT_EQ(ReadBytes(path), "[s]\r\nk=v\r\n");
}

TEST_F(ProfileTest, SymbolicLinkIsWrittenThrough) {
  const std::string target = dir_.File("real.ini");
  const std::string link = dir_.File("link.ini");
  WriteBytes(target, "[s]\r\nk=v\r\n");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteString(link, "s", "k", "w"));
  // A rename onto the link's own path would turn it into a regular file and leave the target with
  // the old value, so both are checked.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadBytes(target), "[s]\r\nk=w\r\n");
}

TEST_F(ProfileTest, ValuesNeverSpanLinesAndUnreadableNamesAreRefused) {
  const std::string path = dir_.File("v.ini");
  // CR and LF are dropped from the value, giving ab=c on one line; kept, they would have started a
  // second key named b.
  ASSERT_TRUE(WriteString(path, "s", "k", "a\r\nb=c\n"));
  EXPECT_EQ(ReadBytes(path), "[s]\r\nk=ab=c\r\n");
  for (const auto& [section, key] : std::vector<std::pair<std::string, std::string>>{
           {"a]b", "k"}, {"", "k"}, {"s", "a=b"}, {"s", "[x"}, {"s", ";x"}, {"s", " "},
           {"s\nt", "k"}})
    EXPECT_FALSE(WriteString(path, section, key, "v")) << section << " " << key;
  EXPECT_EQ(ReadBytes(path), "[s]\r\nk=ab=c\r\n");
}

TEST_F(ProfileTest, SameValueIsNotWrittenAgain) {
  const std::string path = dir_.File("same.ini");
  ASSERT_TRUE(WriteString(path, "s", "k", "v"));
  const std::uint64_t writes = GetCacheStats().fileWrites;
  // Names are matched without case before the values are compared, so the other spelling still
  // finds the same value and saves a write.
  ASSERT_TRUE(WriteString(path, "S", "K", "v"));
  EXPECT_EQ(GetCacheStats().fileWrites, writes);
}

TEST_F(ProfileTest, BatchMakesAllItsEditsInOneReplace) {
  const std::string path = dir_.File("batch.ini");
  WriteBytes(path, "[a]\r\nold=1\r\ngone=x\r\n[b]\r\nz=9\r\n");
  const std::uint64_t writes = GetCacheStats().fileWrites;
  Batch batch;
  // The edits apply in order: old changes in place, new goes to the end of [a], [b] disappears and
  // [c] is appended with its line break removed.
  batch.Set("a", "old", "2").Set("a", "new", "n").Delete("a", "gone").DeleteSection("b").Set("c", "k", "v\r\nw");
  ASSERT_TRUE(Apply(path, batch));
  EXPECT_EQ(GetCacheStats().fileWrites, writes + 1);
  EXPECT_EQ(ReadBytes(path), "[a]\r\nold=2\r\nnew=n\r\n[c]\r\nk=vw\r\n");
  // Nothing to change: no write at all.
  ASSERT_TRUE(Apply(path, Batch().Set("a", "old", "2").Delete("a", "gone")));
  EXPECT_EQ(GetCacheStats().fileWrites, writes + 1);
  // One name that could not be read back refuses the whole batch.
  EXPECT_FALSE(Apply(path, Batch().Set("a", "old", "3").Set("a", "bad=key", "v")));
  // The first edit of the refused batch was valid, so a 3 here would mean that names were checked
  // only while edits were being applied.
  EXPECT_EQ(GetString(path, "a", "old", ""), "2");
  EXPECT_FALSE(Apply(dir_.File("no/such/folder.ini"), Batch().Set("a", "k", "v")));
}

TEST_F(ProfileTest, LeftoverTemporaryFileDoesNotBlockWrites) {
  const std::string path = dir_.File("t.ini");
  const std::string leftover = dir_.File(".t.ini.tavtmp");
  WriteBytes(leftover, "garbage from a writer that died");
  // With no permissions the leftover cannot be opened except by root, so a writer that tried to
  // reuse it would fail; it has to be removed.
  ASSERT_EQ(::chmod(leftover.c_str(), 0), 0);
  ASSERT_TRUE(WriteString(path, "s", "k", "v"));
  EXPECT_EQ(ReadBytes(path), "[s]\r\nk=v\r\n");
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

TEST_F(ProfileTest, CachedReadIsOneStatUntilTheFileChanges) {
  // With no settle time even a file written a moment ago may be answered from the cache.
  SetCacheSettleTime(std::chrono::nanoseconds(0));
  const std::string path = dir_.File("c.ini");
  WriteBytes(path, "[s]\r\nk=1\r\n");
  EXPECT_EQ(GetString(path, "s", "k", ""), "1");
  // Taken after the first read has filled the cache, so the second must add one hit and no file
  // read.
  CacheStats before = GetCacheStats();
  EXPECT_EQ(GetString(path, "s", "k", ""), "1");
  EXPECT_EQ(GetCacheStats().fileReads, before.fileReads);
  EXPECT_EQ(GetCacheStats().cacheHits, before.cacheHits + 1);

  // Replaced by another program (new file renamed over it): the new inode shows.
  WriteBytes(dir_.File("c.new"), "[s]\r\nk=2\r\n");
  // The new file has the same length as the old one, so size alone would not give the change away.
  ASSERT_EQ(::rename(dir_.File("c.new").c_str(), path.c_str()), 0);
  EXPECT_EQ(GetString(path, "s", "k", ""), "2");

  // After FlushFile the next read goes to the file even though nothing changed.
  before = GetCacheStats();
  // The upper-case spelling must reach the same cache entry as the name used for reading.
  FlushFile(dir_.File("C.INI"));
  EXPECT_EQ(GetString(path, "s", "k", ""), "2");
  EXPECT_EQ(GetCacheStats().fileReads, before.fileReads + 1);
}

TEST_F(ProfileTest, CacheKeepsOnlyTheMostRecentlyUsedFiles) {
  SetCacheSettleTime(std::chrono::nanoseconds(0));
  const auto name = [&](std::size_t i) { return dir_.File("f" + std::to_string(i) + ".ini"); };
  // The loop includes the upper bound, so it reads one file more than the cache holds and file 0,
  // the least recently used, drops out.
  for (std::size_t i = 0; i <= kCacheCapacity; ++i) {
    WriteBytes(name(i), "[s]\r\nk=" + std::to_string(i) + "\r\n");
    ASSERT_EQ(GetString(name(i), "s", "k", ""), std::to_string(i));
  }
  const CacheStats before = GetCacheStats();
  EXPECT_EQ(GetString(name(kCacheCapacity), "s", "k", ""), std::to_string(kCacheCapacity));
  EXPECT_EQ(GetCacheStats().cacheHits, before.cacheHits + 1);
  EXPECT_EQ(GetString(name(0), "s", "k", ""), "0");
  // Exactly one file read over both lookups: the newest file came from the cache and file 0 had to
  // be loaded again.
  EXPECT_EQ(GetCacheStats().fileReads, before.fileReads + 1);
}

TEST_F(ProfileTest, RecentlyChangedFileIsReadAgain) {
  // An edit in place within the same clock tick can keep size, inode and times;
  // such a file must not be served from the cache.
  const std::string path = dir_.File("inplace.ini");
  WriteBytes(path, "[s]\r\nk=aaa\r\n");
  EXPECT_EQ(GetString(path, "s", "k", ""), "aaa");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Opening with r+ neither truncates nor replaces the file, and bbb is as long as aaa, so inode
  // and size stay the same.
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fputs("[s]\r\nk=bbb\r\n", f);
  std::fclose(f);
  // Puts back the access and modification times from before the edit. The settle time is left
  // above zero here, so the file counts as too recently changed to trust the cached copy.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(GetString(path, "s", "k", ""), "bbb");
}

TEST_F(ProfileTest, WriteOfAnotherProcessIsSeen) {
  SetCacheSettleTime(std::chrono::nanoseconds(0));
  const std::string path = dir_.File("p.ini");
  ASSERT_TRUE(WriteString(path, "s", "k", "parent"));
  EXPECT_EQ(GetString(path, "s", "k", ""), "parent");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child starts with the parent's cache and must still see the file.
    const bool ok = GetString(path, "s", "k", "") == "parent" && WriteString(path, "s", "k", "child");
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent's cached copy still says parent, so this answer shows that the child's replacement
  // of the file was noticed.
  EXPECT_EQ(GetString(path, "s", "k", ""), "child");
  // A write must start from the file as it is now; building on the older cached text would undo
  // the child's value.
  ASSERT_TRUE(WriteString(path, "s", "j", "x"));
  EXPECT_EQ(ReadBytes(path), "[s]\r\nk=child\r\nj=x\r\n");
}

}  // namespace
}  // namespace tav::profile
