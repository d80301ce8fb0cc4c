// Number entry on real OGM properties files: completion by count and by '#', the
// range, inclusive and exclusive lists, list files.
#include "engine/logic/NumberEntry.h"

#include "store/Settings.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tav::engine {
namespace {

using Step = NumberEntryStep;

class NumberEntryTest : public ::testing::Test {
 protected:
  void Set(const char* key, const std::string& value) { ASSERT_TRUE(SetString(ogm, "ivr", key, value)); }

  // Types keys from an empty collection; the steps of each key.
  std::vector<Step> Type(const std::string& keys) {
    digits.clear();
    std::vector<Step> steps;
    for (char k : keys) {
      const NumberEntryResult r = NumberEntryKey(ogm, digits, k, vars, caller);
      steps.push_back(r.step);
      if (r.step == Step::Accepted) lastVar = r.varName;
    }
    return steps;
  }
  // The step of the last key.
  Step Final(const std::string& keys) { return Type(keys).back(); }

  test::TempFolder dir;
  std::string ogm = dir / "Entry.ini";
  std::string digits;
  std::string lastVar;
  CallVariables vars;
  CallerId caller{"5551234", "John"};
};

TEST_F(NumberEntryTest, FourDigitsCompleteWithoutHash) {
  EXPECT_FALSE(IsNumberEntryOgm(ogm));
  Set("type", "EnterNumber");
  EXPECT_TRUE(IsNumberEntryOgm(ogm));
  EXPECT_EQ(Type("1234"), (std::vector<Step>{Step::Continue, Step::Continue, Step::Continue, Step::Accepted}));
  EXPECT_EQ(lastVar, "number");
  EXPECT_EQ(vars.GetVariable("number", ""), "1234");
  EXPECT_EQ(Type("12#"), (std::vector<Step>{Step::Continue, Step::Continue, Step::Accepted}));
  EXPECT_EQ(vars.GetVariable("number", ""), "12");
  // '#' alone stores the empty text; '*' is never collected.
  EXPECT_EQ(Final("#"), Step::Accepted);
  EXPECT_EQ(vars.GetVariable("number", "x"), "");
  EXPECT_EQ(Type("1*"), (std::vector<Step>{Step::Continue, Step::Star}));
  EXPECT_EQ(digits, "1");
  EXPECT_EQ(Type("A1"), (std::vector<Step>{Step::Continue, Step::Continue}));
}

TEST_F(NumberEntryTest, MaxDigitsIsAnEightBitValueAndNineteenDigitsAreTheMost) {
  Set("maxdigits", "260");  // 260 as 8 bits is 4
  EXPECT_EQ(Final("1234"), Step::Accepted);
  Set("maxdigits", "0");
  std::vector<Step> steps = Type(std::string(25, '7') + "#");
  EXPECT_EQ(steps[18], Step::Continue);
  EXPECT_EQ(steps.back(), Step::Accepted);
  EXPECT_EQ(vars.GetVariable("number", ""), std::string(19, '7'));
  Set("maxdigits", "19");
  EXPECT_EQ(Type(std::string(19, '3')).back(), Step::Accepted);
}

TEST_F(NumberEntryTest, RangeCheck) {
  Set("varlimit", "true");
  Set("varlimitmin", "100");
  Set("varlimitmax", "500");
  Set("maxdigits", "19");
  struct Case {
    std::string keys;
    Step step;
  };
  const std::vector<Case> cases = {
      {"99#", Step::Invalid},   {"100#", Step::Accepted}, {"500#", Step::Accepted},
      {"501#", Step::Invalid},  {"#", Step::Invalid},     {"0000150#", Step::Accepted},
      // Far beyond any int: it must not wrap round into the range.
      {"4294967396#", Step::Invalid}, {"9999999999999999999#", Step::Invalid},
  };
  for (const Case& c : cases) EXPECT_EQ(Final(c.keys), c.step) << c.keys;
  Set("varlimitmin", "0");
  EXPECT_EQ(Final("#"), Step::Accepted);  // no digits are 0
}

TEST_F(NumberEntryTest, ListWithBlanksAroundCommas) {
  Set("maxdigits", "19");
  Set("varlimitlistenabled", "true");
  Set("varlimitlist", "100, 200 ,300,,");
  struct Case {
    std::string keys;
    bool inList;
  };
  const std::vector<Case> cases = {
      {"100#", true}, {"200#", true}, {"300#", true}, {"2005#", true},
      {"20#", false}, {"#", false},   {"400#", false}, {"1#", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Final(c.keys), c.inList ? Step::Accepted : Step::Invalid) << "include " << c.keys;
  Set("varlimitlistexclude", "true");
  for (const Case& c : cases)
    EXPECT_EQ(Final(c.keys), c.inList ? Step::Invalid : Step::Accepted) << "exclude " << c.keys;
}

TEST_F(NumberEntryTest, ListFile) {
  Set("maxdigits", "19");
  Set("varlimitlistenabled", "true");
  Set("varlimitlistisfile", "true");
  Set("varlimitlist", "999");  // not used while the list is a file
  // The file name is substituted, and a caller value cannot lead it elsewhere.
  Set("varlimitlistfile", dir / "lists/%cid%.txt");
  EXPECT_EQ(Final("123#"), Step::Accepted);  // missing file: every number
  ASSERT_TRUE(std::filesystem::create_directory(dir / "lists"));
  test::WriteBytes(dir / "lists/5551234.txt", "");
  EXPECT_EQ(Final("123#"), Step::Accepted);  // empty file: the same
  test::WriteBytes(dir / "lists/5551234.txt", "100\r\n, 200\r\n,300\r\n");
  EXPECT_EQ(Final("300#"), Step::Accepted);
  EXPECT_EQ(Final("999#"), Step::Invalid);
  EXPECT_EQ(Final("2001#"), Step::Accepted);
  // A list beyond the whole-file limit is read up to it.
  test::WriteBytes(dir / "lists/5551234.txt", std::string(40000, ',') + "777");
  EXPECT_EQ(Final("777#"), Step::Invalid);

  caller.number = "../lists/5551234";
  EXPECT_EQ(Final("999#"), Step::Accepted);  // "..lists5551234.txt" does not exist
}

TEST_F(NumberEntryTest, VarNameIsSubstituted) {
  vars.SetVariable("linenumber", "3");
  Set("varname", "acct%linenumber%");
  EXPECT_EQ(Final("4321"), Step::Accepted);
  EXPECT_EQ(lastVar, "acct3");
  EXPECT_EQ(vars.GetVariable("acct3", ""), "4321");
}

TEST(ListContainsTest, Table) {
  struct Case {
    const char* list;
    const char* digits;
    bool found;
  };
  const std::vector<Case> cases = {
      {"100, 200 ,300", "100", true}, {"100, 200 ,300", "2005", true}, {"100, 200 ,300", "20", false},
      {"", "1", false},               {" , ,", "", false},             {"5", "5", true},
      {"\t12\t", "123", true},        {"12", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ListContains(c.list, c.digits), c.found) << c.list << " / " << c.digits;
}

}  // namespace
}  // namespace tav::engine
