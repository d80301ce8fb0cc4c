/*
 * Exercises ReadWholeFile and WriteWholeFile on real files in a temporary folder that belongs to
 * the running test. Paths are built by appending a name straight to dir_, so the folder's path has
 * to end in a separator. What was written is read back through the fixture's own Read, so a fault
 * in ReadWholeFile can't mask one in WriteWholeFile.
 */
#include "platform/thread/WholeFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include "support/TempFolder.h"

namespace tav {
namespace {

class WholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
  }
  std::string Read(const std::string& rel) {
    std::ifstream in(dir_ + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  test::TempFolder tmp_;
  std::string dir_;
};

TEST_F(WholeFileTest, ReadsAtMostTheLimitAndNothingForMissingOrEmpty) {
  EXPECT_FALSE(ReadWholeFile(dir_ + "missing.txt").has_value());
  std::ofstream(dir_ + "empty.txt").close();
  EXPECT_FALSE(ReadWholeFile(dir_ + "empty.txt").has_value());
  EXPECT_FALSE(ReadWholeFile(dir_).has_value());  // a folder

  std::string big(kWholeFileMaxBytes + 100, 'x');
  big[0] = 'A';
  // The two marks sit on the first and last byte within the limit, which shows that the 100 bytes
  // dropped are those at the end.
  big[kWholeFileMaxBytes - 1] = 'Z';
  std::ofstream(dir_ + "Email Template.txt", std::ios::binary) << big;
  auto text = ReadWholeFile(dir_ + "EMAIL TEMPLATE.TXT");
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), kWholeFileMaxBytes);
  EXPECT_EQ(text->front(), 'A');
  EXPECT_EQ(text->back(), 'Z');

  // The explicit length keeps the zero byte; without it the string would end after "a".
  std::ofstream(dir_ + "small.txt", std::ios::binary) << std::string("a\0b", 3);
  EXPECT_EQ(ReadWholeFile(dir_ + "small.txt"), std::string("a\0b", 3));
}

TEST_F(WholeFileTest, WriteCreatesOrReplacesTheExistingCaseVariant) {
  ASSERT_TRUE(WriteWholeFile(dir_ + "notes.txt", "first"));
  EXPECT_EQ(Read("notes.txt"), "first");
  ::chmod((dir_ + "notes.txt").c_str(), 0600);

  ASSERT_TRUE(WriteWholeFile(dir_ + "NOTES.TXT", "second"));
  EXPECT_EQ(Read("notes.txt"), "second");
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "notes.txt").c_str(), &st), 0);
  // Replacing the content must keep the 0600 set above, not fall back to the mode of a new file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(WriteWholeFile(dir_ + "notes.txt", ""));
  EXPECT_EQ(Read("notes.txt"), "");

  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1);  // no second file, no temporary left

  EXPECT_FALSE(WriteWholeFile(dir_ + "missing/notes.txt", "x"));
  EXPECT_FALSE(WriteWholeFile(dir_, "x"));
  EXPECT_FALSE(WriteWholeFile("", "x"));
}

}  // namespace
}  // namespace tav
