// tavctl ivr list / load / save and tavctl update as scripts use them; the output
// lines and exit statuses are a documented contract.
#include "support/RunProgram.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tav {
namespace {

using test::ProgramResult;
using test::ReadBytes;
using test::WriteBytes;

// One length byte, then the characters: "Shop" becomes 04 and its four letters. The cast keeps
// only the low byte of the size, so strings passed here must not exceed 255 bytes.
std::string Short(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }
// Builds one file record: tag byte, Short name, 32-bit size, data, then a 32-bit sum, both numbers
// low byte first. The sum starts at 0xFFFFFFFF and wraps: "abc" adds 294 and ends at 293, stored
// as 25 01 00 00, while empty data leaves FF FF FF FF.
std::string Entry(char tag, const std::string& name, const std::string& data) {
  std::uint32_t sum = 0xFFFFFFFFu, n = static_cast<std::uint32_t>(data.size());
  // Unsigned matters where char is signed: a byte of 0x80 or more would otherwise be sign-extended
  // and lower the sum.
  for (unsigned char c : data) sum += c;
  std::string out(1, tag);
  out += Short(name);
  for (int i = 0; i < 4; ++i) out += static_cast<char>(n >> (8 * i));
  out += data;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(sum >> (8 * i));
  return out;
}
// The explicit length keeps the two NUL bytes, at which a plain literal conversion would stop.
const std::string kHeader("\xDC\xFE\0\0", 4);

class TavctlIvrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"OGMs", "MailBoxes", "System Prompts", "Logs"})
      std::filesystem::create_directories(Data() + sub);
  }
  // Puts the program path and --data in front, so a test passes only the subcommand and its
  // options and works on its own temporary data folder.
  ProgramResult Tavctl(std::vector<std::string> args) {
    args.insert(args.begin(), {TAVCTL_PATH, "--data", Data()});
    return test::RunProgram(std::move(args), dir.path());
  }
  std::string Data() const { return dir.path() + "data/"; }
  test::TempFolder dir;
};

TEST_F(TavctlIvrTest, ListPrintsOneLinePerRecordAndWritesNothing) {
  const std::string file = dir / "p.ivr";
  // Tags 0 to 3 carry files, 0x10 and 0x11 a two-byte count and that many names, 0x20 three Short
  // strings, 0x30 a two-byte length and text, and 0xFF ends the package. "abc" stays a separate
  // operand because "\x00abc" in one literal would be read as a single hex escape.
  WriteBytes(file, kHeader + Entry(0, "Welcome.wav", "abc") + Entry(1, "Beep.wav", "") +
                       Entry(2, "Sales.mbx", "m") + Entry(3, "Email Template.txt", "t") +
                       std::string("\x10\x02\x00", 3) + Short("Welcome") + Short("Sales") + std::string("\x11\x00\x00", 3) +
                       "\x20" + Short("settings") + Short("ogm") + Short("Two words\n") +
                       std::string("\x30\x03\x00", 3) + "abc" + "\x31" + "\xFF");
  ProgramResult r = Tavctl({"ivr", "list", file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ogm Welcome.wav 3\nprompt Beep.wav 0\nmailbox Sales.mbx 1\ndata Email Template.txt 1\n"
                   "keep-ogm 2\nkeep-mbx 0\nsetting settings ogm Two words\\n\nnotes 3\nnotespopup\nend\n");
  // Damaged: what was read, then the load's error text.
  std::string bad = kHeader + Entry(0, "A.wav", "abc") + Entry(0, "B.wav", "xyz") + "\xFF";
  // Changed after Entry has summed "xyz", so the stored sum is 32 too high for the data. A.wav is
  // still listed, B.wav is not.
  bad[bad.find("xyz")] = 'X';
  WriteBytes(file, bad);
  r = Tavctl({"ivr", "list", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "ogm A.wav 3\nerror File checksum error. This means the file you are attempting to load is corrupt.\n");
  WriteBytes(file, kHeader + Entry(0, "../x", "a") + "\xFF");
  r = Tavctl({"ivr", "list", file});
  EXPECT_EQ(r.out, "error File name error. This means the file you are attempting to load is corrupt.\n");
  EXPECT_FALSE(std::filesystem::exists(Data() + "settings.ini"));
  EXPECT_TRUE(std::filesystem::is_empty(Data() + "OGMs"));
  EXPECT_EQ(Tavctl({"ivr", "list"}).status, 2);
}

TEST_F(TavctlIvrTest, LoadAndSaveReportThroughTheirExitStatus) {
  const std::string file = dir / "p.ivr";
  WriteBytes(file, kHeader + Entry(0, "Shop.ini", "[ivr]\r\nopen=true\r\n") + "\xFF");
  ProgramResult r = Tavctl({"ivr", "load", file, "--silent"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("[Error]"), std::string::npos);
  // The package carries open=true, so this proves that the load rewrites the value instead of
  // copying the file byte for byte.
  EXPECT_NE(ReadBytes(Data() + "OGMs/Shop.ini").find("open=false"), std::string::npos);
  EXPECT_NE(ReadBytes(Data() + "settings.ini").find("ivrfile=" + file), std::string::npos);
  // Not silent: the box text on stderr, as the headless Ui shows it.
  WriteBytes(file, kHeader);
  r = Tavctl({"ivr", "load", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[Error] Invalid Tag Error."), std::string::npos) << r.err;
  r = Tavctl({"ivr", "load", file, "--silent"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("[Error]"), std::string::npos) << r.err;

  const std::string out = dir / "saved.ivr";
  // Needs the Shop.ini that the load above left in OGMs; the choice names it without its
  // extension.
  WriteBytes(Data() + "save.dat", "[save]\r\nfilename=" + out + "\r\nogmcount=1\r\nogm0=Shop\r\n");
  r = Tavctl({"ivr", "save", "--choices", "save.dat"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The size is taken from disk because the load altered the content.
  EXPECT_EQ(Tavctl({"ivr", "list", out}).out, "ogm Shop.ini " +
            std::to_string(std::filesystem::file_size(Data() + "OGMs/Shop.ini")) + "\nend\n");
  // The / binds tighter than +, so the path is joined first. The folder "none" does not exist,
  // which makes creating the file fail.
  WriteBytes(Data() + "save.dat", "[save]\r\nfilename=" + dir / "none/x.ivr" + "\r\n");
  r = Tavctl({"ivr", "save", "--choices", "save.dat"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[Error] Unable to create file."), std::string::npos) << r.err;
}

TEST_F(TavctlIvrTest, UpdateSaysWhatTheCheckDid) {
  // A data folder without a remote server (tavctl refuses one that has no settings).
  WriteBytes(Data() + "settings.ini", "[settings]\r\nuserid=7\r\n");
  ProgramResult r = Tavctl({"update"});
  EXPECT_EQ(r.out, "update none\n");
  EXPECT_EQ(r.status, 0);
  const std::string share = dir / "share/";
  std::filesystem::create_directories(share);
  // The package holds a single setting record, so its arrival shows up as ogm=Shop in
  // settings.ini.
  WriteBytes(share + "tav7.ivr", kHeader + "\x20" + Short("settings") + Short("ogm") + Short("Shop") + "\xFF");
  WriteBytes(Data() + "settings.ini", "[settings]\r\nuserid=7\r\n[remote]\r\nmode=1\r\nfolder=" + share +
                                          "\r\nnextcheck=01/01/20-00:00:00\r\n");
  r = Tavctl({"update"});
  EXPECT_EQ(r.out, "update loaded " + share + "tav7.ivr\n") << r.err;
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(ReadBytes(Data() + "settings.ini").find("ogm=Shop"), std::string::npos);
  EXPECT_EQ(Tavctl({"update"}).out, "update none\n") << "no automatic check: nextcheck emptied";
  // Fills nextcheck again so that the next update really looks at the share; the package is still
  // the one already loaded, hence "unchanged".
  EXPECT_EQ(Tavctl({"ini", "set", "settings.ini", "remote", "nextcheck", "1", "--type", "datetime"}).status, 0);
  EXPECT_EQ(Tavctl({"update"}).out, "update unchanged\n");
  std::filesystem::remove(share + "tav7.ivr");
  EXPECT_EQ(Tavctl({"ini", "set", "settings.ini", "remote", "nextcheck", "1", "--type", "datetime"}).status, 0);
  r = Tavctl({"update"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("update failed ")) << r.out;
}

}  // namespace
}  // namespace tav
