// tavctl readnumber as scripts use it: the exact output for each reading type.
#include "support/RunProgram.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tav {
namespace {

using test::ProgramResult;

// Runs tavctl readnumber with a reading type and a value and compares status, stdout and stderr.
// Tavctl() puts the program path first and passes no --data, since the words come from the
// arguments alone. PrintsTheWords has the readings that succeed, some of them without any words,
// and BadArguments the calls refused with status 2.
class TavctlReadNumberTest : public ::testing::Test {
 protected:
  ProgramResult Tavctl(std::vector<std::string> args) {
    args.insert(args.begin(), TAVCTL_PATH);
    return test::RunProgram(std::move(args), dir.path());
  }
  test::TempFolder dir;
};

TEST_F(TavctlReadNumberTest, PrintsTheWords) {
  struct Case {
    std::string type, value, out;
  };
  // Type 2 counts cents, so 1234 is 12 dollars and 34 cents, read as 30 and 4. In type 1, 2500001
  // is 2 million, then 5 100 1000 for 500000, then 1.
  const std::vector<Case> cases = {
      {"1", "2500001", "2 Million 5 100 1000 1\n"},
      {"1", "0", "0\n"},
      {"0", "0451", "0 4 5 1\n"},
      {"2", "1234", "12 Dollars 30 4 Cents\n"},
      {"2", "500", "5 Dollars\n"},
      {"3", "99", "90 9 Dollars\n"},
      {"3", "", "0 Dollars\n"},
      {"1", "-5", ""},  // no words: no output at all
      {"0", "", ""},
      {"7", "12", ""},
  };
  for (const Case& c : cases) {
    ProgramResult r = Tavctl({"readnumber", c.type, c.value});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.type << " " << c.value;
    EXPECT_EQ(r.err, "");
  }
  ProgramResult r = Tavctl({"readnumber", "--", "1", "-5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(TavctlReadNumberTest, BadArguments) {
  // A type that is no number is refused, unlike the number 7 above, which succeeds and prints
  // nothing.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"readnumber"}, {"readnumber", "1"}, {"readnumber", "x", "1"}, {"readnumber", "1", "2", "3"},
           {"readnumber", "", "1"}}) {
    ProgramResult r = Tavctl(args);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_TRUE(r.err.starts_with("tavctl: ")) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace tav
