/*
 * Composes a notification mail and passes it piece by piece to a MimeOutput. WriteMimeMessage
 * sends the headers, the prepared body and then the attachments through one Buffered, which
 * gathers small pieces and remembers a refused write. BuildMimeMessage runs the same path into a
 * string. The text helpers above them keep nothing between calls, except for the random generator
 * each thread has for its message ids.
 */
#include "mailbox/MimeMessage.h"

#include "mailbox/MimeBase64.h"
#include "platform/fs/Fs.h"
#include "store/Paths.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <random>

namespace tav {
namespace {

constexpr std::string_view kBoundaryStem = "gc0p4Jq0M2Yt08jU534c";
constexpr std::size_t kFlushBytes = 16384;
constexpr std::size_t kLineBytes = kBase64LineChars / 4 * 3;  // 57 bytes per line

// A header value on one line: a line break in a caller's name must not start a
// header (or the body) of its own.
std::string HeaderValue(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// Makes a quoted string for the attachment headers: a"b.wav becomes "a\"b.wav". Without the
// backslash the quote in the name would end the value early.
std::string QuotedName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '\r' || c == '\n') continue;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Collects small pieces and hands them to the output in larger ones.
class Buffered {
 public:
  explicit Buffered(MimeOutput& out) : out_(out) {}
  // Most callers ignore this result. That works because ok_ stays false after a refused write, so
  // the next Flush or Step reports it, even when the buffer is empty by then.
  bool Add(std::string_view bytes) {
    buf_ += bytes;
    return buf_.size() < kFlushBytes || Flush();
  }
  bool Flush() {
    if (buf_.empty()) return ok_;
    ok_ = ok_ && out_.Write(buf_);
    buf_.clear();
    return ok_;
  }
  // Lets the Base64 encoder append straight to the buffer. This goes past the size check in Add,
  // so whoever uses it has to flush a large buffer itself.
  std::string& Raw() { return buf_; }
  // Flushes first, so the bytes written so far have reached the output before the progress is
  // told.
  bool Step(double fraction, std::string_view status) {
    if (!Flush()) return false;
    out_.Step(fraction, status);
    return true;
  }

 private:
  MimeOutput& out_;
  std::string buf_;
  bool ok_ = true;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool WriteAttachment(Buffered& out, const std::string& path, double start, double span) {
  std::unique_ptr<std::FILE, FileCloser> file(fs::OpenFile(path, "rb"));
  if (!file) return true;  // an attachment that cannot be read goes out empty
  // The size only serves the progress figure; the reading goes on to the end of the file. Should
  // the file grow meanwhile, the fraction is capped at the end of this attachment's share.
  const std::int64_t size = fs::FileSize(path);
  Base64LineEncoder encoder;
  std::int64_t done = 0;
  int lastPercent = -1;
  // A full chunk of 57 bytes encodes to exactly one line of 76 characters.
  char chunk[kLineBytes];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    if (n == 0) break;
    done += std::int64_t(n);
    encoder.Add(std::string_view(chunk, n), out.Raw());
    if (n == sizeof chunk && size > 0) {
      const double fraction = start + span * std::min(1.0, double(done) / double(size));
      const int percent = int(fraction * 100);
      // Progress is told only when the whole percent changes, not for each 57-byte chunk. Step
      // flushes as well, so the other branch is needed only when much data gathers within one
      // percent, as with a large file.
      if (percent != lastPercent) {
        lastPercent = percent;
        if (!out.Step(fraction, {})) return false;
      } else if (out.Raw().size() >= kFlushBytes && !out.Flush()) {
        return false;
      }
    }
    // A short read means the end of the file or a read error. Both end the attachment here, and
    // what was read is still finished with its padding.
    if (n < sizeof chunk) break;
  }
  encoder.Finish(out.Raw());
  return out.Flush();
}

}  // namespace

std::string ChooseBoundary(std::string_view body) {
  std::string boundary;
  for (int i = 0; i <= 99; ++i) {
    boundary = std::string(kBoundaryStem) + std::to_string(i);
    // The search is for a part of the text, so a body holding the stem followed by 12 also rules
    // out 1. Attachments need no check: a delimiter line starts with "--", and Base64 has no '-'.
    if (body.find(boundary) == std::string_view::npos) break;
  }
  return boundary;
}

std::string PrepareBody(std::string_view body, bool dotStuff) {
  std::string out;
  out.reserve(body.size() + body.size() / 32 + 2);
  bool lineStart = true;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      // Takes the LF of a CR LF pair along, so the pair gives one line end and not two. With
      // dot-stuffing, "a", LF, ".b" becomes "a", CR LF, "..b".
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      lineStart = true;
      continue;
    }
    // The body follows the blank line after the headers, so its first line is a
    // line start too: a lone "." there would end the mail early.
    if (lineStart && dotStuff && c == '.') out += '.';
    out += c;
    lineStart = false;
  }
  return out;
}

std::string_view MailerName() { return "Tavlorn"; }

std::string MailDate(std::int64_t utcSeconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(utcSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  const long offsetMin = local.tm_gmtoff / 60;
  // The sign is taken off before hours and minutes are split, or both parts would come out
  // negative. An offset of -12600 seconds is -210 minutes and prints as "-0330".
  const long absMin = offsetMin < 0 ? -offsetMin : offsetMin;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour,
                local.tm_min, local.tm_sec, offsetMin < 0 ? '-' : '+', absMin / 60, absMin % 60);
  return text;
}

std::string NewMessageId(std::string_view from) {
  std::string domain = "tavlorn.localdomain";
  if (const std::size_t at = from.rfind('@'); at != std::string_view::npos && at + 1 < from.size()) {
    std::string d;
    for (char c : from.substr(at + 1)) {
      // Only what a dot-atom may hold; a trailing '>' of "Name <a@b>" goes.
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-') d += c;
    }
    // When no character of the domain passes the filter, the default stays, so the id has a domain
    // in any case.
    if (!d.empty()) domain = d;
  }
  // One generator per thread, seeded at its first use, so calls from several threads need no lock.
  // The random part tells apart ids made within the same second.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "<%04d%02d%02d%02d%02d%02d.%016llx@", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<unsigned long long>(random()));
  return text + domain + ">";
}

std::string_view AttachmentType(std::string_view fileName) {
  // Only the file name's letters are lowered, so ext must be given in lower case.
  auto endsWith = [&](std::string_view ext) {
    if (fileName.size() < ext.size()) return false;
    const std::string_view tail = fileName.substr(fileName.size() - ext.size());
    for (std::size_t i = 0; i < ext.size(); ++i) {
      const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
      if (c != ext[i]) return false;
    }
    return true;
  };
  if (endsWith(".wav")) return "audio/wav";
  if (endsWith(".mp3")) return "audio/mpeg";
  return "application/octet-stream";
}

bool WriteMimeMessage(const MailJob& job, const MimeOptions& options, MimeOutput& out) {
  Buffered buf(out);
  if (!buf.Step(0.20, "Sending Message Text")) return false;
  const std::string body = PrepareBody(job.body, options.dotStuff);
  buf.Add("MIME-Version: 1.0\r\n");
  buf.Add("From: " + HeaderValue(job.from) + "\r\n");
  buf.Add("To: " + HeaderValue(job.to) + "\r\n");
  buf.Add("Subject: " + HeaderValue(job.subject) + "\r\n");
  // Filters take a mail without these two for spam.
  buf.Add("Date: " + (options.date.empty() ? MailDate(std::time(nullptr)) : HeaderValue(options.date)) + "\r\n");
  buf.Add("Message-ID: " + (options.messageId.empty() ? NewMessageId(job.from) : HeaderValue(options.messageId)) +
          "\r\n");
  buf.Add("X-Mailer: " + std::string(MailerName()) + "\r\n");
  if (job.attachments.empty()) {
    buf.Add("Content-Type: text/plain\r\n\r\n");
    buf.Add(body);
    return buf.Flush();
  }
  // Chosen against the text as sent, which is what a reader of the mail parses.
  const std::string boundary = ChooseBoundary(body);
  // The first blank line ends the headers of the mail, the second those of the text part.
  buf.Add("Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" + boundary +
          "\r\nContent-Type: text/plain\r\n\r\n");
  buf.Add(body);
  if (!buf.Step(0.30, "Sending Message Attachment(s)")) return false;
  const std::size_t n = job.attachments.size();
  for (std::size_t i = 0; i < n; ++i) {
    const PathParts parts = SplitPath(job.attachments[i]);
    // Only the file's own name goes into the mail; the folder it lies in is left out.
    const std::string name = QuotedName(parts.name + parts.ext);
    // The CR LF before "--" belongs to the delimiter. It puts the delimiter on a line of its own
    // even when the body does not end with a line break.
    buf.Add("\r\n--" + boundary + "\r\n");
    buf.Add("Content-Type: " + std::string(AttachmentType(parts.ext)) + "; name=" + name + "\r\n");
    buf.Add("Content-Transfer-Encoding: base64\r\n");
    buf.Add("Content-Disposition: attachment; filename=" + name + "\r\n\r\n");
    // The attachments share the range from 0.30 to 0.90 equally, whatever their sizes. With two of
    // them, the first runs from 0.30 to 0.60 and the second from 0.60 to 0.90.
    const double start = 0.30 + 0.60 * double(i) / double(n);
    if (!WriteAttachment(buf, job.attachments[i], start, 0.60 / double(n))) return false;
  }
  buf.Add("\r\n--" + boundary + "--\r\n");
  return buf.Flush();
}

std::string BuildMimeMessage(const MailJob& job, const MimeOptions& options) {
  class ToString final : public MimeOutput {
   public:
    bool Write(std::string_view bytes) override {
      text += bytes;
      return true;
    }
    std::string text;
  } out;
  // The result can be ignored, as this Write accepts all pieces. The whole mail is held in memory,
  // attachments included.
  WriteMimeMessage(job, options, out);
  return out.text;
}

}  // namespace tav
