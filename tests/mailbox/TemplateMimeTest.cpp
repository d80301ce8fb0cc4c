// Templates, the notification text, the MIME layout and the SMTP reply reader, without
// a server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/mailbox/MailboxTestData.h"
#include "mailbox/MimeBase64.h"
#include "mailbox/MimeMessage.h"
#include "mailbox/SmtpReply.h"
#include "mailbox/Template.h"
#include "store/Folders.h"
#include "store/Settings.h"

namespace tav {
namespace {

using test::MailboxData;

// Every test here starts with one stored message, and ini_ names it for the calls that read or
// change its fields. SetUp fills in the fields that the templates look up.
class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ini_ = data_.AddMessage("Front Desk", 7, "false", "");
    SetString(ini_, "message", "cid", "42");
    SetString(ini_, "message", "time", "10:15:00");
    SetString(ini_, "message", "callername", "Ann Lee");
  }
  MailboxData data_;
  std::string ini_;
};

TEST_F(TemplateTest, Expansion) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"Call from %cid% at %time%", "Call from 42 at 10:15:00"},
      {"%CID% %CallerName%", "42 Ann Lee"},  // keys ignore case
      {"[%nosuchkey%]", "[]"},
      {"100%% sure", "100 sure"},
      {"cut here % and the rest", "cut here "},  // the name runs to the end: no such key
      {"ends with %", "ends with "},
      {"%cid", "42"},  // a name that runs to the end is still looked up
      {"", ""},
  };
  for (const Case& c : cases) {
    // The trace prints the template text when a row fails, because the comparison alone would show
    // just the two results.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExpandTemplate(ini_, c.text), c.expected);
  }
}

TEST_F(TemplateTest, Limits) {
  // The result holds at most the template's length plus 64 bytes.
  const std::string long_value(200, 'v');
  // "%big%" is 5 bytes, so its result may hold 5 + 64 = 69 bytes and the 200-byte value is cut
  // there. "ab%big%cd" is 9 bytes and may grow to 73: "ab" takes 2, the value fills the other 71,
  // and "cd" no longer fits.
  SetString(ini_, "message", "big", long_value);
  EXPECT_EQ(ExpandTemplate(ini_, "%big%"), std::string(5 + 64, 'v'));
  EXPECT_EQ(ExpandTemplate(ini_, "ab%big%cd"), "ab" + std::string(9 + 64 - 2, 'v'));
  // A value is cut to 258 bytes even when the limit would allow more.
  const TemplateLookup huge = [](std::string_view) { return std::string(400, 'x'); };
  // The template is 3 + 300 = 303 bytes, so the result may hold 367. The 400-byte value is first
  // cut to 258, which leaves room for 109 of the 300 dots; the dot at index 258 shows that the
  // value's own cut came first.
  const std::string text = "%a%" + std::string(300, '.');
  const std::string out = ExpandTemplate(text, huge);
  EXPECT_EQ(out.substr(0, 259), std::string(258, 'x') + ".");
  EXPECT_EQ(out.size(), text.size() + 64);
  // A name is cut to 259 bytes before it is looked up.
  std::string seen;
  // The lookup records the name it is handed, so the cut can be checked on the key itself and not
  // on the expanded text.
  const TemplateLookup record = [&](std::string_view name) {
    seen = name;
    return std::string();
  };
  ExpandTemplate("%" + std::string(300, 'n') + "%", record);
  EXPECT_EQ(seen.size(), 259u);
}

TEST_F(TemplateTest, NotificationAddsTheFooter) {
  // The subject comes from the settings while the body is passed in, and both are expanded against
  // the same message.
  Write(SettingsFile(), keys::kEmailSubject, "Box %mailboxname% from %cid%");
  const Notification n = ComposeNotification(ini_, "Caller: %callername%\r\n");
  EXPECT_EQ(n.subject, "Box Front Desk from 42");
  EXPECT_TRUE(n.body.starts_with("Caller: Ann Lee\r\n\r\n-------------------------------\r\nTavlorn\r\n"))
      << n.body;
  // No web address that leads nowhere.
  EXPECT_EQ(n.body.find("http"), std::string::npos) << n.body;
  // The default subject.
  Remove(SettingsFile(), keys::kEmailSubject);
  // With the setting removed, the built-in subject is used. It goes through the same expansion,
  // which is why the message's own values appear in it.
  EXPECT_EQ(ComposeNotification(ini_, "").subject, "TAV Message Mailbox: Front Desk CID: 42 Ann Lee");
  // The body template file: missing counts as empty.
  EXPECT_EQ(ReadEmailTemplate(), "");
  test::WriteBytes(data_.data() + "Email Template.txt", "Hello %cid%\r\n");
  EXPECT_EQ(ReadEmailTemplate(), "Hello %cid%\r\n");
}

// The part after the attachment's headers, up to the closing boundary.
std::string AttachmentText(const std::string& message) {
  // The search for the blank line starts at the disposition header, because earlier headers end in
  // a blank line too. The boundary is matched without its trailing number, so this works whichever
  // one was chosen. An empty attachment gives an empty string, as the line break before the
  // boundary directly follows the headers.
  const std::size_t start = message.find("Content-Disposition: attachment");
  const std::size_t body = message.find("\r\n\r\n", start) + 4;
  const std::size_t end = message.find("\r\n--gc0p4Jq0M2Yt08jU534c", body);
  return message.substr(body, end - body);
}

TEST_F(TemplateTest, Base64LinesOfAttachments) {
  struct Case {
    std::size_t bytes;
    std::string expectedLines;  // line lengths and the padding, as text
  };
  // A full line encodes 57 bytes as 76 characters. 58 bytes leave one over, which becomes 4
  // characters ending in "=="; 116 = 2 * 57 + 2 leaves two over, which end in a single "=".
  const Case cases[] = {
      {0, ""},
      {3, "4\r\n"},
      {57, "76\r\n"},
      {58, "76\r\n4==\r\n"},
      {116, "76\r\n76\r\n4=\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string path = data_.data() + "a" + std::to_string(c.bytes) + ".bin";
    std::string bytes;
    // 37 is odd, so the values do not repeat within 256 bytes, and bytes above 127 are covered as
    // well.
    for (std::size_t i = 0; i < c.bytes; ++i) bytes += char(i * 37 + 11);
    test::WriteBytes(path, bytes);
    MailJob job;
    job.body = "b\r\n";
    job.attachments = {path};
    const std::string text = AttachmentText(BuildMimeMessage(job, {}));
    std::string shape;
    // This reduces the encoded text to its line lengths and padding. Each line, the last one
    // included, has to end in CR LF, or the assertion stops the test before an npos could be used
    // as a position.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t eol = text.find("\r\n", at);
      ASSERT_NE(eol, std::string::npos);
      const std::string line = text.substr(at, eol - at);
      shape += std::to_string(line.size());
      if (line.ends_with("==")) shape += "==";
      else if (line.ends_with("=")) shape += "=";
      shape += "\r\n";
      at = eol + 2;
    }
    EXPECT_EQ(shape, c.expectedLines);
    std::string decoded;
    // The text is decoded with its line breaks still in it, so the decoder has to accept them.
    // This catches wrong characters, which the shape alone would miss.
    ASSERT_TRUE(Base64Decode(text, decoded));
    EXPECT_EQ(decoded, bytes);
  }
}

TEST(MimeMessage, BoundaryAvoidsTheBody) {
  EXPECT_EQ(ChooseBoundary("plain"), "gc0p4Jq0M2Yt08jU534c0");
  EXPECT_EQ(ChooseBoundary("quotes gc0p4Jq0M2Yt08jU534c0 here"), "gc0p4Jq0M2Yt08jU534c1");
  std::string all;
  // All candidates from 0 to 99 occur in this body. The search is bounded and returns the last one
  // instead of going on.
  for (int i = 0; i <= 99; ++i) all += "gc0p4Jq0M2Yt08jU534c" + std::to_string(i) + " ";
  EXPECT_EQ(ChooseBoundary(all), "gc0p4Jq0M2Yt08jU534c99");

  MailJob job;
  // The body holds candidate 0, so the header and the closing line must both carry candidate 1.
  // The attachment's name is its path without the folder.
  job.body = "see --gc0p4Jq0M2Yt08jU534c0\r\n";
  job.attachments = {"/nonexistent/Sales ICM000001.wav"};
  const std::string m = BuildMimeMessage(job, {});
  EXPECT_NE(m.find("Content-Type: multipart/mixed; boundary=gc0p4Jq0M2Yt08jU534c1\r\n"),
            std::string::npos);
  // A file that cannot be read is sent as an empty attachment.
  EXPECT_TRUE(m.ends_with("filename=\"Sales ICM000001.wav\"\r\n\r\n\r\n--gc0p4Jq0M2Yt08jU534c1--\r\n"))
      << m;
}

TEST(MimeMessage, BodyLinesAndDots) {
  struct Case {
    const char* body;
    bool dotStuff;
    const char* sent;
  };
  const Case cases[] = {
      {"a\r\n.b\r\n..c\r\n", true, "a\r\n..b\r\n...c\r\n"},
      {"a\r\n.\r\nb", true, "a\r\n..\r\nb"},
      // The first line follows the blank line after the headers: a lone "." there
      // would end the mail.
      {".\r\nz", true, "..\r\nz"},
      {"mid.dle\r\n", true, "mid.dle\r\n"},
      // Lines ended by LF or CR alone go out as CR LF.
      {"x\n.y\rz", true, "x\r\n..y\r\nz"},
      {"a\r\n.b", false, "a\r\n.b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // No line end is added to a last line that lacks one: "a\r\n.\r\nb" still ends in "b". With
    // dotStuff off, the leading dot stays single.
    EXPECT_EQ(PrepareBody(c.body, c.dotStuff), c.sent);
  }
}

TEST(MimeMessage, HeaderValuesStayOnOneLine) {
  MailJob job;
  job.from = "tav@example.com";
  job.to = "bob@example.com";
  // CR and LF each turn into one space, hence the two spaces in the expected headers. Left in
  // place, they would start a separate Bcc header. The message ID goes through the same
  // replacement.
  job.subject = "Hi\r\nBcc: eve@example.com";
  job.body = "b";
  MimeOptions options;
  options.date = "Fri, 18 Dec 2026 23:10:24 +0000";
  options.messageId = "<1@example.com>\r\nBcc: eve@example.com";
  const std::string m = BuildMimeMessage(job, options);
  EXPECT_TRUE(m.starts_with("MIME-Version: 1.0\r\nFrom: tav@example.com\r\nTo: bob@example.com\r\n"
                            "Subject: Hi  Bcc: eve@example.com\r\nDate: Fri, 18 Dec 2026 23:10:24 +0000\r\n"
                            "Message-ID: <1@example.com>  Bcc: eve@example.com\r\nX-Mailer: Tavlorn\r\n"))
      << m;
  // Without attachments the mail is a single text part with no boundary.
  EXPECT_TRUE(m.ends_with("\r\nContent-Type: text/plain\r\n\r\nb"));
}

TEST(MimeMessage, DateAndMessageIdHaveTheirStandardForms) {
  ::setenv("TZ", "UTC", 1);
  // tzset makes the C library read the changed TZ. The same second is then shown in both zones:
  // "EST5" lies five hours behind UTC, so 23:10:24 becomes 18:10:24 with the offset -0500.
  tzset();
  EXPECT_EQ(MailDate(0), "Thu, 1 Jan 1970 00:00:00 +0000");
  EXPECT_EQ(MailDate(1797635424), "Fri, 18 Dec 2026 23:10:24 +0000");
  ::setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(MailDate(1797635424), "Fri, 18 Dec 2026 18:10:24 -0500");
  ::unsetenv("TZ");
  tzset();
  // A sender with a display name and a bare address both yield the domain example.com, while the
  // part before the "@" has to differ between two calls for the same sender.
  const std::string a = NewMessageId("Tavlorn <tav@example.com>"), b = NewMessageId("tav@example.com");
  EXPECT_TRUE(a.starts_with("<") && a.ends_with("@example.com>")) << a;
  EXPECT_NE(a.substr(0, a.find('@')), b.substr(0, b.find('@')));
  EXPECT_TRUE(NewMessageId("").ends_with("@tavlorn.localdomain>"));
  EXPECT_EQ(AttachmentType("Sales ICM000001.WAV"), "audio/wav");
  EXPECT_EQ(AttachmentType("x.bin"), "application/octet-stream");
}

TEST(SmtpReplyReader, Replies) {
  struct Case {
    std::string bytes;
    std::vector<int> codes;
  };
  // Lines with a hyphen after the code continue a reply, so three 250 lines yield one result. A
  // line without a number counts as code 0, and a number too large stops at 999999 instead of
  // overflowing.
  const Case cases[] = {
      {"220 ready\r\n", {220}},
      {"250-peer\r\n250-AUTH PLAIN\r\n250 HELP\r\n", {250}},
      {"220 a\n354 b\r\n", {220, 354}},
      {"no code\r\n", {0}},
      {"\r\n", {0}},
      {"99999999999 big\r\n", {999999}},
      {"250-only continuation", {}},
      {std::string(1000, '5') + "\r\n", {999999}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    SmtpReplyReader reader;
    std::vector<int> codes;
    // Feed takes one byte at a time and returns a reply only on the byte that completes it, so one
    // input can yield none, one or several.
    for (char b : c.bytes)
      if (auto r = reader.Feed(b)) codes.push_back(r->code);
    EXPECT_EQ(codes, c.codes);
  }
  // A long line keeps its first 254 bytes.
  SmtpReplyReader reader;
  std::optional<SmtpReply> r;
  // Each byte overwrites r, so the assertion after the loop holds only if the reply arrives
  // exactly on the final LF.
  for (char b : "250 " + std::string(400, 'x') + "\r\n") r = reader.Feed(b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->lines.at(0).size(), 254u);
}

}  // namespace
}  // namespace tav
