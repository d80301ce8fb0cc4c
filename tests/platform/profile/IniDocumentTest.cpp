/*
 * Checks that an INI document answers lookups, takes edits and still writes back the text it was
 * given. Two table-driven suites do most of the work: read cases parse a text, look up one key and
 * expect the text back unchanged, while edit cases make one change and compare the whole result.
 * After an edit the result is also parsed afresh, which catches an index that no longer matches
 * the text. The remaining tests cover the listing of names and the names that are refused.
 */
#include "platform/profile/IniDocument.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace tav::profile {
namespace {

using ::testing::TestWithParam;

// One lookup in one text. The name becomes part of the generated test's name, so it must be unique
// in the table and made of letters and digits.
struct ReadCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  // No value means the key must not be found, which is different from a key that is present with
  // an empty value.
  std::optional<std::string> expected;
};

class IniReadTest : public TestWithParam<ReadCase> {};

// A lookup settles on the first match and does not merge duplicates: with [s] followed by [S], a
// key that only the second one holds is not found.
TEST_P(IniReadTest, FindsValue) {
  const ReadCase& c = GetParam();
  const IniDocument doc = IniDocument::Parse(c.text);
  const auto value = doc.Find(c.section, c.key);
  if (c.expected) {
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(std::string(*value), *c.expected);
  } else {
    EXPECT_FALSE(value.has_value()) << std::string(value.value_or(""));
  }
  // Whatever was parsed is written back byte for byte.
  EXPECT_EQ(doc.Serialize(), c.text);
}

// Longer than the 258 bytes a lookup returns. The cut applies to the value found, not to the text:
// Serialize must still give all 300 bytes back.
const std::string kLong300(300, 'x');

// The steps on a value have an order: outer blanks go first, then one pair of quotes, then the cut
// at 258 bytes. So blanks inside quotes survive, and 300 quoted x give 258 x with no quote among
// them. In cutKeepsUtf8Whole, 257 letters put the two-byte character on bytes 258 and 259, so the
// value ends at 257; the same layout in Latin-1 keeps the single byte 258.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniReadTest,
    ::testing::Values(
        ReadCase{"plain", "[s]\r\nk=v\r\n", "s", "k", "v"},
        ReadCase{"sectionAndKeyIgnoreCase", "[SeTTings]\r\nNRings=5\r\n", "settings", "nrINGS",
                 "5"},
        ReadCase{"lfOnly", "[s]\nk=v\nj=w\n", "s", "j", "w"},
        ReadCase{"noFinalNewline", "[s]\nk=v", "s", "k", "v"},
        ReadCase{"utf8Bom", "\xEF\xBB\xBF[s]\r\nk=v\r\n", "s", "k", "v"},
        ReadCase{"blanksTrimmed", "  [ s ]  \r\n\t k \t=  v w  \r\n", "s", "k", "v w"},
        ReadCase{"queryTrimmed", "[s]\r\nk=v\r\n", " s ", " k ", "v"},
        ReadCase{"quotesRemoved", "[s]\r\nk=\" a b \"\r\n", "s", "k", " a b "},
        ReadCase{"onlyOnePairOfQuotes", "[s]\r\nk=\"\"x\"\"\r\n", "s", "k", "\"x\""},
        ReadCase{"loneQuoteKept", "[s]\r\nk=\"\r\n", "s", "k", "\""},
        ReadCase{"emptyPresent", "[s]\r\nk=\r\n", "s", "k", ""},
        ReadCase{"emptyQuoted", "[s]\r\nk=\"\"\r\n", "s", "k", ""},
        ReadCase{"missingKey", "[s]\r\nk=v\r\n", "s", "x", std::nullopt},
        ReadCase{"missingSection", "[s]\r\nk=v\r\n", "t", "k", std::nullopt},
        ReadCase{"keyOutsideSection", "k=v\r\n[s]\r\n", "s", "k", std::nullopt},
        ReadCase{"lineWithoutEqualsIsNoKey", "[s]\r\nk\r\n", "s", "k", std::nullopt},
        ReadCase{"commentIsNoKey", "[s]\r\n;k=v\r\n", "s", ";k", std::nullopt},
        ReadCase{"semicolonInValueKept", "[s]\r\nk=a;b\r\n", "s", "k", "a;b"},
        ReadCase{"firstEqualsSplits", "[s]\r\nk=a=b\r\n", "s", "k", "a=b"},
        ReadCase{"firstDuplicateKeyWins", "[s]\r\nk=1\r\nK=2\r\n", "s", "k", "1"},
        ReadCase{"firstDuplicateSectionWins", "[s]\r\nk=1\r\n[S]\r\nk=2\r\nj=3\r\n", "s", "j",
                 std::nullopt},
        ReadCase{"sectionsDoNotLeak", "[a]\r\nk=1\r\n[b]\r\n", "b", "k", std::nullopt},
        ReadCase{"unclosedHeader", "[s\r\nk=v\r\n", "s", "k", "v"},
        ReadCase{"backslashesInSection", "[Software\\A\\B]\r\nk=v\r\n", "software\\a\\b", "k",
                 "v"},
        ReadCase{"cutAt258", "[s]\r\nk=" + kLong300 + "\r\n", "s", "k", std::string(258, 'x')},
        ReadCase{"cutAfterUnquoting", "[s]\r\nk=\"" + kLong300 + "\"\r\n", "s", "k",
                 std::string(258, 'x')},
        // A two-byte character across the limit goes whole, not half.
        ReadCase{"cutKeepsUtf8Whole", "[s]\r\nk=" + std::string(257, 'a') + "\xC3\xA9zz\r\n", "s",
                 "k", std::string(257, 'a')},
        // Bytes that are not UTF-8 are cut exactly.
        ReadCase{"cutLatin1Exactly", "[s]\r\nk=" + std::string(257, 'a') + "\xE9\xE9zz\r\n", "s",
                 "k", std::string(257, 'a') + "\xE9"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EditCase {
  const char* name;
  std::string before;
  // Makes one call on the document and passes on its result, which the test compares with whether
  // the text changed.
  std::function<bool(IniDocument&)> edit;
  std::string after;
};

class IniEditTest : public TestWithParam<EditCase> {};

TEST_P(IniEditTest, RewritesOnlyWhatChanged) {
  const EditCase& c = GetParam();
  IniDocument doc = IniDocument::Parse(c.before);
  const bool changed = c.edit(doc);
  EXPECT_EQ(doc.Serialize(), c.after);
  // An edit must report a change exactly when there is one: setting nrings to the 3 it already
  // holds, or deleting a key that is absent, gives false.
  EXPECT_EQ(changed, c.before != c.after);
  // The edited index agrees with a fresh parse of the result.
  const IniDocument reparsed = IniDocument::Parse(c.after);
  EXPECT_EQ(doc.SectionNames(), reparsed.SectionNames());
  // Equal section names alone would not show a stale key or value, so the pairs of each section
  // are compared as well.
  for (const auto& s : reparsed.SectionNames())
    EXPECT_EQ(doc.ReadSection(s), reparsed.ReadSection(s)) << s;
}

// Holds a comment, blanks around one equals sign and an empty line between sections, all of which
// edits elsewhere in the file must leave alone.
const std::string kFile =
    "; settings\r\n"
    "[settings]\r\n"
    "nrings = 3\r\n"
    "ogm=Default Answering Message\r\n"
    "\r\n"
    "[state]\r\n"
    "on=true\r\n";

// Added lines end with CR LF whatever the file uses, and a last line without a line end gets one
// first: "[s]\nk=v" plus j=w becomes "[s]\nk=v\r\nj=w\r\n". A new key goes above the blank line
// that closes its section. SetValue changes the first duplicate only, but DeleteKey takes the
// key's duplicates in the section too, or a hidden one would become the value.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniEditTest,
    ::testing::Values(
        EditCase{"replaceKeepsKeySpelling", kFile,
                 [](IniDocument& d) { return d.SetValue("SETTINGS", "NRINGS", "5"); },
                 "; settings\r\n[settings]\r\nnrings = 5\r\nogm=Default Answering Message\r\n"
                 "\r\n[state]\r\non=true\r\n"},
        EditCase{"sameValueUnchanged", kFile,
                 [](IniDocument& d) { return d.SetValue("settings", "nrings", "3"); }, kFile},
        EditCase{"valueWithLeadingBlankReplacesBlanks", "[s]\r\nt= 0:00:30.0000\r\n",
                 [](IniDocument& d) { return d.SetValue("s", "t", " 0:00:40.0000"); },
                 "[s]\r\nt= 0:00:40.0000\r\n"},
        EditCase{"newKeyBeforeBlankSeparator", kFile,
                 [](IniDocument& d) { return d.SetValue("settings", "fax", "false"); },
                 "; settings\r\n[settings]\r\nnrings = 3\r\nogm=Default Answering Message\r\n"
                 "fax=false\r\n\r\n[state]\r\non=true\r\n"},
        EditCase{"newKeyAtEndOfFileWithoutNewline", "[s]\nk=v",
                 [](IniDocument& d) { return d.SetValue("s", "j", "w"); }, "[s]\nk=v\r\nj=w\r\n"},
        EditCase{"newSectionAppended", "[s]\nk=v\n",
                 [](IniDocument& d) { return d.SetValue("t", "j", "w"); },
                 "[s]\nk=v\n[t]\r\nj=w\r\n"},
        EditCase{"newFile", "", [](IniDocument& d) { return d.SetValue("s", "k", "v"); },
                 "[s]\r\nk=v\r\n"},
        EditCase{"bomKept", "\xEF\xBB\xBF[s]\r\nk=v\r\n",
                 [](IniDocument& d) { return d.SetValue("s", "k", "x"); },
                 "\xEF\xBB\xBF[s]\r\nk=x\r\n"},
        EditCase{"writeGoesToFirstDuplicate", "[s]\r\nk=1\r\n[s]\r\nk=2\r\n",
                 [](IniDocument& d) { return d.SetValue("s", "k", "3"); },
                 "[s]\r\nk=3\r\n[s]\r\nk=2\r\n"},
        EditCase{"deleteKeyAndItsDuplicates", "[s]\r\nk=1\r\n;c\r\nK=2\r\n[t]\r\nk=3\r\n",
                 [](IniDocument& d) { return d.DeleteKey("s", "k"); }, "[s]\r\n;c\r\n[t]\r\nk=3\r\n"},
        EditCase{"deleteMissingKey", kFile, [](IniDocument& d) { return d.DeleteKey("s", "x"); },
                 kFile},
        EditCase{"deleteSectionEveryOccurrence", "[a]\r\nk=1\r\n[b]\r\nj=2\r\n[A]\r\nk=3\r\n",
                 [](IniDocument& d) { return d.DeleteSection("a"); }, "[b]\r\nj=2\r\n"},
        EditCase{"deleteMissingSection", kFile,
                 [](IniDocument& d) { return d.DeleteSection("nothere"); }, kFile}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniDocument, NamesInFileOrderOnce) {
  // [B] and [b] count as one section under its first spelling. The later block adds nothing, so y
  // is not listed, the second z is skipped and the line without an equals sign is no key.
  const IniDocument doc =
      IniDocument::Parse("[B]\r\nz=1\r\nA=2\r\nz=3\r\nnokey\r\n[a]\r\n[b]\r\ny=4\r\n");
  EXPECT_EQ(doc.SectionNames(), (std::vector<std::string>{"B", "a"}));
  EXPECT_EQ(doc.KeyNames("b"), (std::vector<std::string>{"z", "A"}));
  EXPECT_EQ(doc.ReadSection("b"),
            (std::vector<std::pair<std::string, std::string>>{{"z", "1"}, {"A", "2"}}));
  EXPECT_TRUE(doc.KeyNames("missing").empty());
}

// Each refused name would read back as something else: ] ends a header early, = splits the key, a
// leading [ or ; turns the line into a header or comment, and a name of blanks is trimmed to
// nothing.
TEST(IniDocument, NamesThatCannotBeReadBackAreInvalid) {
  EXPECT_TRUE(IniDocument::IsValidSectionName("Software\\Belmora"));
  EXPECT_TRUE(IniDocument::IsValidKeyName("System Prompts"));
  for (const char* bad : {"", "  ", "a]b", "a\nb", "a\rb"})
    EXPECT_FALSE(IniDocument::IsValidSectionName(bad)) << bad;
  for (const char* bad : {"", " ", "a=b", "[a", ";a", "a\nb"})
    EXPECT_FALSE(IniDocument::IsValidKeyName(bad)) << bad;
}

}  // namespace
}  // namespace tav::profile
