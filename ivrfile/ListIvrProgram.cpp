/*
 * Walks a program file from header to end record and reports one text line per record, applying
 * the format checks of Loader::Run without creating files. ListIvrProgram pulls the fields through
 * IvrReader and turns names and values into printable text. Each line is sent only once its record
 * has been read and checked, so when an error ends the walk, the caller already holds the lines of
 * the good records before it.
 */
#include "ivrfile/ListIvrProgram.h"

#include "ivrfile/IvrFormat.h"
#include "ivrfile/IvrReader.h"

namespace tav::ivr {
namespace {

std::string Printable(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters where char is signed: bytes from 0x80 up would be negative, fall
  // under 0x20 and be escaped, but here they pass unchanged. Byte 0x1B becomes \x1b, while a
  // backslash is not doubled.
  for (unsigned char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

const char* EntryWord(std::uint8_t tag) {
  switch (tag) {
    case kTagOgmFile: return "ogm";
    case kTagPromptFile: return "prompt";
    case kTagMailboxFile: return "mailbox";
    default: return "data";
  }
}

}  // namespace

bool ListIvrProgram(const std::string& path, const std::function<void(const std::string&)>& line,
                    std::string& error) {
  IvrReader reader;
  const auto fail = [&error](std::string_view text) {
    error = std::string(text);
    return false;
  };
  if (!reader.Open(path)) return fail(text::kUnableToOpen);
  if (reader.Size() == 0) return fail(text::kZeroLength);
  std::string header;
  // A file of 1 to 3 bytes fails in ReadBytes and is reported as a wrong type. The casts are
  // needed because a signed char never equals 0xDC.
  if (!reader.ReadBytes(header, 4) || static_cast<unsigned char>(header[0]) != kFileType0 ||
      static_cast<unsigned char>(header[1]) != kFileType1)
    return fail(text::kFileType);
  if (header[2] != 0 || header[3] != 0) return fail(text::kFileVersion);
  for (;;) {
    std::uint8_t tag = kTagMissing;
    // A file that ends without an end record leaves through the default case as an invalid tag.
    if (!reader.ReadU8(tag)) tag = kTagMissing;
    switch (tag) {
      case kTagOgmFile:
      case kTagPromptFile:
      case kTagMailboxFile:
      case kTagDataFile: {
        std::string name;
        std::uint32_t size = 0, sum = kChecksumStart, stored = 0;
        if (!reader.ReadShortString(name)) return fail(text::kTruncated);
        if (!IsSafeEntryName(tag, name)) return fail(text::kFileName);
        if (!reader.ReadU32(size)) return fail(text::kTruncated);
        // The sum is made in 64 bits, so a size of 0xFFFFFFFF cannot wrap round to 3. The 4 is the
        // stored checksum.
        if (std::int64_t(size) + 4 > reader.Remaining()) return fail(text::kTruncated);
        // Without callbacks the data are only summed and dropped.
        if (reader.CopyData(size, sum, nullptr, nullptr) != IvrReader::Copy::Done) return fail(text::kTruncated);
        if (!reader.ReadU32(stored)) return fail(text::kTruncated);
        if (stored != sum) return fail(text::kChecksum);
        line(std::string(EntryWord(tag)) + " " + Printable(name) + " " + std::to_string(size));
        break;
      }
      case kTagKeepOgms:
      case kTagKeepMailboxes: {
        std::uint16_t count = 0;
        if (!reader.ReadU16(count)) return fail(text::kTruncated);
        // The names are read only to reach the next record.
        for (unsigned i = 0; i < count; ++i) {
          std::string n;
          if (!reader.ReadShortString(n)) return fail(text::kTruncated);
        }
        line(std::string(tag == kTagKeepOgms ? "keep-ogm " : "keep-mbx ") + std::to_string(count));
        break;
      }
      case kTagSetting: {
        std::string section, key, value;
        if (!reader.ReadShortString(section) || !reader.ReadShortString(key) || !reader.ReadShortString(value))
          return fail(text::kTruncated);
        line("setting " + Printable(section) + " " + Printable(key) + " " + Printable(value));
        break;
      }
      case kTagNotes: {
        std::uint16_t n = 0;
        std::string notes;
        if (!reader.ReadU16(n) || !reader.ReadBytes(notes, n)) return fail(text::kTruncated);
        line("notes " + std::to_string(n));
        break;
      }
      case kTagNotesPopup: line("notespopup"); break;
      // Bytes after the end record are not looked at.
      case kTagEnd: line("end"); return true;
      default: return fail(text::kInvalidTag);
    }
  }
}

}  // namespace tav::ivr
