/*
 * Table-driven checks of the text handling on both sides of a plug-in call: a command line is
 * split into arguments, and URL form data is decoded into name and value pairs. The quoting test
 * runs QuoteArgument's result through SplitCommandLine, so the two must agree on what a double
 * quote means.
 */
#include "platform/process/CommandLine.h"
#include "platform/process/FormData.h"

#include <gtest/gtest.h>

namespace tav::process {
namespace {

using Args = std::vector<std::string>;

// Double quotes only stop blanks from separating, so a"b c"d is the single argument ab cd.
// Backslashes and shell characters are ordinary text, and an unclosed quote runs to the end of the
// line.
TEST(CommandLine, SplitsByBlanksAndQuotes) {
  struct Case {
    const char* line;
    Args args;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"prog", {"prog"}},
      {"  prog  a\tb  ", {"prog", "a", "b"}},
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"prog \"\"", {"prog", ""}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"\"C:\\Program Files\\x.exe\" /q", {"C:\\Program Files\\x.exe", "/q"}},
      {"prog \"unclosed rest", {"prog", "unclosed rest"}},
      {"prog ; rm -rf / | cat > f", {"prog", ";", "rm", "-rf", "/", "|", "cat", ">", "f"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

// Whatever a caller's name holds, quoting it gives exactly one argument: the name
// without its double quotes.
TEST(CommandLine, QuotedValueStaysOneArgument) {
  const char* names[] = {
      "John Smith",
      "\"; rm -rf ~; echo \"",
      "$(touch pwned) `id` ${HOME}",
      "a\"b\" c\"",
      "",
      "  \t ",
      "it's | > < & *",
  };
  for (const char* name : names) {
    std::string expected;
    for (const char* p = name; *p; ++p)
      if (*p != '"') expected.push_back(*p);
    // The tail shows that no name swallows what follows it; an empty name still fills its place.
    EXPECT_EQ(SplitCommandLine("plugin " + QuoteArgument(name) + " tail"),
              (Args{"plugin", expected, "tail"}))
        << name;
  }
}

// A name without = gets an empty value, an empty name is dropped, and broken escapes stay as text.
TEST(FormData, DecodesPairs) {
  struct Case {
    const char* text;
    FormPairs pairs;
  } cases[] = {
      {"account=1234&name=John+Smith%21", {{"account", "1234"}, {"name", "John Smith!"}}},
      {"", {}},
      {"a=&=skipped&&b", {{"a", ""}, {"b", ""}}},
      {"x=1=2", {{"x", "1=2"}}},
      {"p%41th=%2Fetc%2fpasswd", {{"pAth", "/etc/passwd"}}},
      {"bad=%zz%4&pct=100%", {{"bad", "%zz%4"}, {"pct", "100%"}}},
      {"nul=a%00b", {{"nul", std::string("a\0b", 3)}}},
      {"account=1234\n", {{"account", "1234"}}},
      {"account=1234\r\n", {{"account", "1234"}}},
      {"note=two%0Alines", {{"note", "two\nlines"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseFormData(c.text), c.pairs) << c.text;
}

}  // namespace
}  // namespace tav::process
