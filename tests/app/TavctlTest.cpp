// tavctl as scripts use it: the built binary run on a temporary data folder.
#include "support/RunProgram.h"
#include "support/TempFolder.h"


#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tav {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

using Result = test::ProgramResult;

// Runs the built tavctl on a temporary folder and checks ini get and ini set from both ends: the
// bytes in the file and the text printed. Run() passes the arguments as they are, Data() puts
// --data in front, and ExpectError() checks a refusal. SetUp() makes only an empty config folder,
// so each test must create the data folder or the registry entry it needs before its first
// command.
class TavctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "config");
    ::setenv("TAVLORN_CONFIG_DIR", (dir / "config").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("TAVLORN_CONFIG_DIR"); }

  Result Run(std::vector<std::string> args) {
    args.insert(args.begin(), TAVCTL_PATH);
    return test::RunProgram(std::move(args), dir.path());
  }
  // tavctl --data DATA ARGS...
  Result Data(std::vector<std::string> args) {
    args.insert(args.begin(), {"--data", data});
    return Run(std::move(args));
  }
  // Here the text is only a label for the failure output. The wording of the message is not
  // checked, just its prefix, its single line and the status.
  void ExpectError(const Result& r, const std::string& what) {
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_TRUE(r.err.starts_with("tavctl: ")) << what << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": " << r.err;
  }

  // Must stay declared first: members are initialised in declaration order, and data and ini are
  // built from it.
  TempFolder dir;
  std::string data = dir / "data";
  std::string ini = dir / "data/settings.ini";
};

TEST_F(TavctlTest, SetWritesTheTypesFormAndGetPrintsItBack) {
  std::filesystem::create_directory(data);
  // Each row goes there and back: printed is both the argument of set and the output of get,
  // written is what the file holds. 32700 is 9 * 3600 + 5 * 60 seconds. Time positions count 10000
  // per second, so 300000 is 30 s. 1104537540 is one minute before 2005 began in UTC. A datetime
  // of 0 is stored as an empty value and -127 dB as "--dB".
  struct Case { const char* type; const char* printed; const char* written; } cases[] = {
      {"text", "Default Answering Message", "Default Answering Message"},
      {"int", "-42", "-42"},
      {"bool", "true", "true"},
      {"bool", "false", "false"},
      {"tod", "32700", "09:05:00"},
      {"datetime", "1104537540", "31/12/04-23:59:00"},
      {"datetime", "0", ""},
      {"db", "-127", "--dB"},
      {"db", "-20", "-20dB"},
      {"timepos", "300000", " 0:00:30.0000"},
      {"timepos", "-10000", "-0:00:01.0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.printed);
    // Starting without the file makes its whole content predictable: one section with one key.
    std::filesystem::remove(ini);
    const Result set = Data({"ini", "set", "settings.ini", "settings", "key", c.printed, "--type", c.type});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(ReadBytes(ini), std::string("[settings]\r\nkey=") + c.written + "\r\n");
    const Result get = Data({"ini", "get", "settings.ini", "settings", "key", "--type", c.type});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, std::string(c.printed) + "\n");
  }
}

TEST_F(TavctlTest, GetReadsHandWrittenValues) {
  std::filesystem::create_directory(data);
  WriteBytes(ini, "[s]\nbool=TRUE\nyes=yes\ntod=9:5\npos=1:30\ndb=--dB\ndt=01/01/69-00:00:00\n"
                  "n=  12abc\ntext= Hello  \n");
  // Reading is more lenient than set: 12abc gives 12, and TRUE counts as true, though yes does
  // not. 1:30 is 90 s, thus 900000. The two-digit year 69 means 2069, and 36160 days of 86400 s
  // make 3124224000. Section S and key TEXT show that case does not matter.
  struct Case { const char* key; const char* type; const char* out; } cases[] = {
      {"bool", "bool", "true\n"}, {"yes", "bool", "false\n"}, {"tod", "tod", "32700\n"},
      {"pos", "timepos", "900000\n"}, {"db", "db", "-127\n"}, {"dt", "datetime", "3124224000\n"},
      {"n", "int", "12\n"},       {"text", "text", "Hello\n"}, {"TEXT", "text", "Hello\n"},
  };
  for (const auto& c : cases) {
    const Result r = Data({"ini", "get", "settings.ini", "S", c.key, "--type", c.type});
    EXPECT_EQ(r.status, 0) << c.key << r.err;
    EXPECT_EQ(r.out, c.out) << c.key;
  }
}

TEST_F(TavctlTest, DefaultsForMissingKeysAndFiles) {
  // A data folder whose settings file has not been written yet: missing keys and
  // missing files read as the default.
  std::filesystem::create_directories(dir / "data/OGMs");
  // Gives the folder some content, because ini get refuses an empty data folder with status 2.
  WriteBytes(dir / "data/OGMs/Default Answering Message.ini", "[ivr]\r\n");
  EXPECT_EQ(Data({"ini", "get", "settings.ini", "settings", "nrings", "--type", "int", "--default", "3"}).out, "3\n");
  EXPECT_EQ(Data({"ini", "get", "settings.ini", "settings", "ogm", "--default", "Default Answering Message"}).out,
            "Default Answering Message\n");
  EXPECT_EQ(Data({"ini", "get", "settings.ini", "settings", "x", "--default=-20", "--type=db"}).out, "-20\n");
  // Without --default, text gives an empty line, bool gives false and the other types give 0.
  struct Case { const char* type; const char* out; } none[] = {
      {"text", "\n"}, {"int", "0\n"}, {"bool", "false\n"}, {"tod", "0\n"},
      {"datetime", "0\n"}, {"db", "0\n"}, {"timepos", "0\n"},
  };
  for (const auto& c : none) {
    const Result r = Data({"ini", "get", "settings.ini", "settings", "x", "--type", c.type});
    EXPECT_EQ(r.status, 0) << c.type;
    EXPECT_EQ(r.out, c.out) << c.type;
  }
  // A present, empty key is empty, not the default.
  std::filesystem::create_directory(data);
  WriteBytes(ini, "[settings]\r\nnrings=\r\n");
  EXPECT_EQ(Data({"ini", "get", "settings.ini", "settings", "nrings", "--type", "int", "--default", "3"}).out, "0\n");
}

TEST_F(TavctlTest, FilesInsideAndOutsideTheDataFolder) {
  std::filesystem::create_directories(dir / "data/OGMs");
  ASSERT_EQ(Data({"ini", "set", "OGMs/Main.ini", "ogm", "log", "true", "--type", "bool"}).status, 0);
  EXPECT_EQ(ReadBytes(dir / "data/OGMs/Main.ini"), "[ogm]\r\nlog=true\r\n");
  // An absolute path is used as it stands; relative names land under the --data folder.
  ASSERT_EQ(Data({"ini", "set", dir / "other.ini", "a", "b", "c"}).status, 0);
  EXPECT_EQ(ReadBytes(dir / "other.ini"), "[a]\r\nb=c\r\n");
  // A value that starts like an option follows "--".
  ASSERT_EQ(Data({"ini", "set", "settings.ini", "s", "k", "--", "--dB"}).status, 0);
  // set stored the value as plain text, but "--dB" is also the written form of -127, so reading it
  // as db gives that number.
  EXPECT_EQ(Data({"ini", "get", "settings.ini", "s", "k", "--type", "db"}).out, "-127\n");
}

TEST_F(TavctlTest, WithoutDataTheRegisteredFolderIsUsed) {
  std::filesystem::create_directory(dir / "registered");
  // Must be there before the first run: without --data, tavctl takes its folder from the DataFiles
  // entry of registry.ini in the config folder.
  WriteBytes(dir / "config/registry.ini",
             "[Software\\Belmora\\TAV\\CurrentVersion\\Folders]\r\nDataFiles=" + (dir / "registered") + "\r\n");
  ASSERT_EQ(Run({"ini", "set", "settings.ini", "settings", "nrings", "5", "--type", "int"}).status, 0);
  EXPECT_EQ(ReadBytes(dir / "registered/settings.ini"), "[settings]\r\nnrings=5\r\n");
  EXPECT_EQ(Run({"ini", "get", "settings.ini", "settings", "nrings", "--type", "int"}).out, "5\n");
}

TEST_F(TavctlTest, BadArgumentsAndUnreadableFilesExitWith2) {
  // A folder named like an INI file, so that reading and writing it both fail. It also keeps the
  // data folder from being empty, so the get cases are not refused just for that.
  std::filesystem::create_directories(dir / "data/folder.ini");
  ExpectError(Data({"ini", "get", "settings.ini", "s", "k", "--type", "float"}), "bad type");
  ExpectError(Data({"ini", "set", "settings.ini", "s", "k", "abc", "--type", "int"}), "int not a number");
  ExpectError(Data({"ini", "set", "settings.ini", "s", "k", "12x", "--type", "tod"}), "tod trailing");
  // The number is past 2147483647, the largest 32-bit int.
  ExpectError(Data({"ini", "set", "settings.ini", "s", "k", "99999999999", "--type", "int"}), "int range");
  ExpectError(Data({"ini", "set", "settings.ini", "s", "k", "200", "--type", "db"}), "db range");
  ExpectError(Data({"ini", "set", "settings.ini", "s", "k", "yes", "--type", "bool"}), "bool");
  ExpectError(Data({"ini", "set", "settings.ini", "s", "k", "a\nb"}), "two lines");
  ExpectError(Data({"ini", "get", "settings.ini", "s", "k", "--type", "int", "--default", "x"}), "bad default");
  ExpectError(Data({"ini", "get", "settings.ini", "s"}), "missing KEY");
  ExpectError(Data({"ini", "get", "settings.ini", "s", "k", "--bogus"}), "unknown option");
  ExpectError(Data({"ini", "get", "settings.ini", "s", "k", "--type"}), "option without value");
  ExpectError(Data({"ini", "set", "settings.ini", "s", "k", "v", "--default", "x"}), "--default on set");
  ExpectError(Data({"ini", "get", "folder.ini", "s", "k"}), "folder as FILE");
  ExpectError(Data({"ini", "set", "folder.ini", "s", "k", "v"}), "folder as FILE for set");
  // set creates a missing file but not the folders above it.
  ExpectError(Data({"ini", "set", "no/such/folder.ini", "s", "k", "v"}), "unwritable");
  ExpectError(Data({"ini", "get", "settings.ini", "", "k"}), "empty SECTION");
  ExpectError(Data({"ini", "set", "settings.ini", "s", "a=b", "v"}), "'=' in KEY");
  ExpectError(Data({"ini", "get", std::string(300, 'x'), "s", "k"}), "path too long");
  ExpectError(Data({"ini", "frob"}), "unknown subcommand");
  ExpectError(Data({"frob"}), "unknown command");
  ExpectError(Run({"--data"}), "--data without folder");
  ExpectError(Run({"--verbose", "ini"}), "unknown global option");
}

TEST_F(TavctlTest, Usage) {
  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: tavctl")) << help.out;
  EXPECT_NE(help.out.find("ini get FILE SECTION KEY"), std::string::npos);
  // Help that was asked for goes to stdout with status 0. Without arguments the usage is an error,
  // so it goes to stderr and a script reading stdout does not take it for a result.
  const Result none = Run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(none.err.starts_with("usage: tavctl")) << none.err;
}

}  // namespace
}  // namespace tav
