// Call variables and %name% substitution, with caller values that try to escape into
// paths and command lines.
#include "engine/logic/CallVariables.h"

#include "store/Settings.h"
#include "platform/process/CommandLine.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tav::engine {
namespace {

TEST(CallVariablesTest, SetReplacesExactNameAndGetIgnoresCase) {
  CallVariables v;
  v.SetVariable("Number", "1");
  v.SetVariable("number", "2");
  ASSERT_EQ(v.Entries().size(), 2u);
  EXPECT_EQ(v.Entries()[0].name, "number");  // newest first
  EXPECT_EQ(v.GetVariable("NUMBER", "x"), "2");
  v.SetVariable("Number", "3");  // replaces in place, keeps the order
  ASSERT_EQ(v.Entries().size(), 2u);
  EXPECT_EQ(v.Entries()[1].value, "3");
  EXPECT_EQ(v.GetVariable("missing", "def"), "def");
  v.SetVariable("", "ignored");
  EXPECT_EQ(v.Entries().size(), 2u);
  v.ClearVariables();
  EXPECT_TRUE(v.empty());
}

TEST(CallVariablesTest, SubstituteTable) {
  CallVariables v;
  v.SetVariable("time", "14:05:09");
  v.SetVariable("date", "12/31/04");
  v.SetVariable("cid", "shadowed");  // cid and callername are the line's
  const CallerId caller{"5551234", "John Smith"};
  const std::string longText(300, 'a');
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      {"%time% on %date%", "14:05:09 on 12/31/04"},
      {"no references", "no references"},
      {"100%% sure", "100 sure"},
      {"%missing%x", "x"},
      {"a%date", "a12/31/04"},  // an unclosed reference takes the rest as its name
      {"%CID%/%CallerName%", "5551234/John Smith"},
      {"%", ""},
      {longText, longText},  // no '%': all 300 characters stay
      {longText + "%time%", std::string(259, 'a')},
      {"%time%" + longText, "14:05:09" + std::string(251, 'a')},
  };
  for (const Case& c : cases) EXPECT_EQ(Substitute(c.text, v, caller), c.expected) << c.text;
  // Without a line the caller values are empty.
  EXPECT_EQ(Substitute("[%cid%][%callername%]", v, CallerId{}), "[][]");
}

TEST(CallVariablesTest, CallerValuesInFileNamesLosePathCharacters) {
  CallVariables v;
  v.SetVariable("account", "sub/dir", false);  // the system's own values stay as they are
  v.SetVariable("pluginfile", "../../x", true);
  const CallerId caller{"../../etc/passwd", "a\\b:c*d?e\"f<g>h|i"};
  EXPECT_EQ(Substitute("Messages/%cid%.wav", v, caller, SubstituteUse::FileName), "Messages/....etcpasswd.wav");
  EXPECT_EQ(Substitute("%callername%", v, caller, SubstituteUse::FileName), "abcdefghi");
  // A plug-in may choose a file in another folder.
  EXPECT_EQ(Substitute("%pluginfile%", v, caller, SubstituteUse::FileName), "../../x");
  EXPECT_EQ(Substitute("%account%", v, caller, SubstituteUse::FileName), "sub/dir");
  // Plain texts (log lines) keep them.
  EXPECT_EQ(Substitute("%cid%", v, caller), "../../etc/passwd");
}

// No file name gets a line break or another control character (C0, DEL, C1), from
// the line or from a plug-in: the level-processing queue could not even list it.
TEST(CallVariablesTest, FileNamesLoseControlCharacters) {
  CallVariables v;
  v.SetVariable("box", "Sa\r\nles\xC2\x85\x7f", true);
  const CallerId caller{"555\n1234\xC2\x9B", "Jos\xC3\xA9\t"};
  EXPECT_EQ(Substitute("%box% ICM", v, caller, SubstituteUse::FileName), "Sales ICM");
  EXPECT_EQ(Substitute("%cid% %callername%", v, caller, SubstituteUse::FileName), "5551234 Jos\xC3\xA9");
  EXPECT_EQ(Substitute("%box%", v, caller), "Sa\r\nles\xC2\x85\x7f");
}

// The plug-in runner's own splitter.
std::vector<std::string> SplitCommandLine(const std::string& line) { return process::SplitCommandLine(line); }

TEST(CallVariablesTest, CallerValuesStayOneArgumentOfACommandLine) {
  const std::vector<std::string> hostile = {
      "John \"; rm -rf ~; echo \"", "$(touch /tmp/x) `id`", "a b  c", "\"", "", "x\" \"y",
  };
  for (const std::string& name : hostile) {
    CallVariables v;
    v.SetVariable("balance", name, true);  // written by a plug-in
    v.SetVariable("linename", "Line 1");
    const CallerId caller{"555 1234", name};
    const std::string noQuotes = [&] {
      std::string s;
      for (char c : name)
        if (c != '"') s += c;
      return s;
    }();
    struct Case {
      std::string text;
      std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"lookup %callername% %cid%", {"lookup", noQuotes, "555 1234"}},
        {"lookup --name=%callername% -v", {"lookup", "--name=" + noQuotes, "-v"}},
        {"lookup \"--name=%callername%\" -v", {"lookup", "--name=" + noQuotes, "-v"}},
        {"lookup %balance%", {"lookup", noQuotes}},
        {"lookup \"%linename%\" %linename%", {"lookup", "Line 1", "Line", "1"}},
    };
    for (const Case& c : cases) {
      const std::string line = Substitute(c.text, v, caller, SubstituteUse::CommandLine);
      EXPECT_EQ(SplitCommandLine(line), c.args) << c.text << " with " << name << " gave " << line;
    }
  }
}

TEST(CallVariablesTest, WriteVariablesNewestFirstKeepsTheNewestOfOneName) {
  test::TempFolder dir;
  const std::string ini = dir / "ICM000001.ini";
  CallVariables v;
  v.SetVariable("Number", "1");
  v.SetVariable("time", "14:05:09");
  v.SetVariable("number", "2");
  v.SetVariable("bad=name", "x", true);
  ASSERT_TRUE(v.WriteVariables(ini, "variables"));
  EXPECT_EQ(test::ReadBytes(ini), "[variables]\r\nnumber=2\r\ntime=14:05:09\r\n");
  EXPECT_FALSE(v.WriteVariables(dir / "missing/x.ini", "variables"));
}

}  // namespace
}  // namespace tav::engine
