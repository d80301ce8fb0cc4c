/*
 * Builds and checks installer containers: the files of kFileTable joined end to end, then one
 * 32-bit size per file, a byte sum and a trailer word, all little-endian. WriteContainer produces
 * this layout and VerifyContainer reads it back from the end of the file, so the two must change
 * together. ReadTrailer and RoleOf tell from a file's last four bytes which role it has.
 */
#include "setup/Payload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tav::setup {

// TAV_PROMPT(7) becomes {"", "7.mp3"}.
#define TAV_PROMPT(n) FileEntry{"", #n ".mp3"}
// The order is part of the container format: size i in the table belongs to entry i, and its data
// starts after the sizes before it. Entry 0 is the program. If entries are fewer than kFileCount,
// the code still compiles and the last ones are empty.
const std::array<FileEntry, kFileCount> kFileTable = {{
    {"", "tavlorn"},
    {"", "help.tar"},
    {"", "speech-setup"},
    {"", "tts-setup"},
    {"", "Email Template.txt"},
    {"MailBoxes", "Default.mbx"},
    {"OGMs", "Default Answering Message.ini"},
    {"OGMs", "Default Answering Message.txt"},
    {"OGMs", "Default Answering Message AU.ini"},
    {"OGMs", "Default Answering Message AU.txt"},
    {"OGMs", "Default Answering Message DE.ini"},
    {"OGMs", "Default Answering Message FR.ini"},
    {"System Prompts", "RecordTone.wav"},
    TAV_PROMPT(0),  TAV_PROMPT(1),  TAV_PROMPT(2),  TAV_PROMPT(3),  TAV_PROMPT(4),  TAV_PROMPT(5),
    TAV_PROMPT(6),  TAV_PROMPT(7),  TAV_PROMPT(8),  TAV_PROMPT(9),  TAV_PROMPT(10), TAV_PROMPT(11),
    TAV_PROMPT(12), TAV_PROMPT(13), TAV_PROMPT(14), TAV_PROMPT(15), TAV_PROMPT(16), TAV_PROMPT(17),
    TAV_PROMPT(18), TAV_PROMPT(19), TAV_PROMPT(20), TAV_PROMPT(21), TAV_PROMPT(22), TAV_PROMPT(23),
    TAV_PROMPT(24), TAV_PROMPT(25), TAV_PROMPT(26), TAV_PROMPT(27), TAV_PROMPT(28), TAV_PROMPT(29),
    TAV_PROMPT(30), TAV_PROMPT(31), TAV_PROMPT(32), TAV_PROMPT(33), TAV_PROMPT(34), TAV_PROMPT(35),
    TAV_PROMPT(36), TAV_PROMPT(37), TAV_PROMPT(38), TAV_PROMPT(39), TAV_PROMPT(40), TAV_PROMPT(41),
    TAV_PROMPT(42), TAV_PROMPT(43), TAV_PROMPT(44), TAV_PROMPT(45), TAV_PROMPT(46), TAV_PROMPT(47),
}};
#undef TAV_PROMPT

// Names carry no extension. There are 48 entries, as many as the numbered mp3 files in kFileTable.
const std::array<FileEntry, kPromptCount> kPromptTable = {{
    {"OGMs", "Default Answering Message"}, {"OGMs", "Default Answering Message AU"},
    {"OGMs", "Default Answering Message DE"}, {"OGMs", "Default Answering Message FR"},
    {"System Prompts", "ForwardMessage"}, {"System Prompts", "InvalidAccessCode"},
    {"System Prompts", "MailBoxMessageMenu"}, {"System Prompts", "NoMoreMessagesMenu"},
    {"System Prompts", "MailBoxSetup"}, {"System Prompts", "EnterAccessCode"},
    {"System Prompts", "LeaveMessage"}, {"System Prompts", "TransferQuery"},
    {"System Prompts", "InvalidOption"}, {"System Prompts", "InvalidNumber"},
    {"System Prompts", "Goodbye"},
    {"System Prompts", "0"}, {"System Prompts", "1"}, {"System Prompts", "2"}, {"System Prompts", "3"},
    {"System Prompts", "4"}, {"System Prompts", "5"}, {"System Prompts", "6"}, {"System Prompts", "7"},
    {"System Prompts", "8"}, {"System Prompts", "9"}, {"System Prompts", "10"}, {"System Prompts", "11"},
    {"System Prompts", "12"}, {"System Prompts", "13"}, {"System Prompts", "14"}, {"System Prompts", "15"},
    {"System Prompts", "16"}, {"System Prompts", "17"}, {"System Prompts", "18"}, {"System Prompts", "19"},
    {"System Prompts", "20"}, {"System Prompts", "30"}, {"System Prompts", "40"}, {"System Prompts", "50"},
    {"System Prompts", "60"}, {"System Prompts", "70"}, {"System Prompts", "80"}, {"System Prompts", "90"},
    {"System Prompts", "100"}, {"System Prompts", "1000"}, {"System Prompts", "Million"},
    {"System Prompts", "Dollars"}, {"System Prompts", "Cents"},
}};

namespace {

constexpr std::size_t kBlock = 1 << 16;

// Works on single bytes, so neither the machine's byte order nor alignment matters: 78 56 34 12
// gives 0x12345678. The casts come before the shifts because a high byte of 0x80 or more would not
// fit a signed int.
std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutLe32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// write may accept fewer bytes than asked, so the rest is offered again. A signal is retried; a
// result of 0 counts as failure, which keeps the loop from spinning.
bool WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

// A value that matches neither constant means an ordinary program.
Role RoleOf(std::uint32_t trailer) {
  if (trailer == kInstallerTrailer) return Role::Installer;
  if (trailer == kUninstallerTrailer) return Role::Uninstaller;
  return Role::Program;
}

// Gives 0 when the file cannot be opened, is shorter than four bytes or cannot be read, so callers
// cannot tell these cases from four zero bytes.
std::uint32_t ReadTrailer(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  unsigned char b[4];
  const off_t size = ::lseek(fd, 0, SEEK_END);
  const bool ok = size >= 4 && ::pread(fd, b, 4, size - 4) == 4;
  ::close(fd);
  return ok ? Le32(b) : 0;
}

// Entry 5 gives "MailBoxes/Default.mbx" and entry 0, with no folder, just "tavlorn". The index is
// not checked and must be below kFileCount.
std::string EntryPath(std::size_t i) {
  const FileEntry& e = kFileTable[i];
  return e.folder.empty() ? std::string(e.name) : std::string(e.folder) + "/" + std::string(e.name);
}

// On failure why holds the reason and out may be partly filled, so use out only after true. Reads
// go through pread, which leaves the position of fd where it was.
bool VerifyContainer(int fd, Container& out, std::string& why,
                     const std::function<void(double)>& progress) {
  // One word per file plus the sum and the trailer: 61 files make 63 words, 252 bytes.
  constexpr std::size_t kTable = (kFileCount + 2) * 4;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kTable)) {
    why = "the file is too short to hold the installation data";
    return false;
  }
  std::vector<unsigned char> table(kTable);
  if (::pread(fd, table.data(), kTable, st.st_size - static_cast<off_t>(kTable)) != static_cast<ssize_t>(kTable)) {
    why = std::string("cannot read the installation data: ") + std::strerror(errno);
    return false;
  }
  // Tested before the sizes, so that the end of an unrelated file is not taken for a table.
  if (Le32(&table[kTable - 4]) != kInstallerTrailer) {
    why = "the file does not end with the installation trailer";
    return false;
  }
  out.sizes.resize(kFileCount);
  out.payloadBytes = 0;
  // The sizes and the table together must give the exact file length: files of 1000 and 200 bytes,
  // the others empty, need 1000 + 200 + 252 = 1452.
  for (std::size_t i = 0; i < kFileCount; ++i) {
    out.sizes[i] = Le32(&table[i * 4]);
    out.payloadBytes += out.sizes[i];
  }
  out.checksum = Le32(&table[kFileCount * 4]);
  // A cut or lengthened file would make every offset wrong.
  if (out.sizes[0] == 0 || out.payloadBytes + kTable != static_cast<std::uint64_t>(st.st_size)) {
    why = "the file's length does not match its file table (incomplete download?)";
    return false;
  }
  std::vector<unsigned char> buf(kBlock);
  std::uint32_t sum = 0;
  std::uint64_t done = 0;
  while (done < out.payloadBytes) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, out.payloadBytes - done));
    const ssize_t n = ::pread(fd, buf.data(), want, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = std::string("cannot read the installation data: ") + std::strerror(errno);
      return false;
    }
    // Plain sum of unsigned bytes, wrapping at 32 bits, as WriteContainer forms it.
    for (ssize_t i = 0; i < n; ++i) sum += buf[static_cast<std::size_t>(i)];
    done += static_cast<std::uint64_t>(n);
    // Reaches 1.0 before the sum is compared, so a full bar does not yet mean success.
    if (progress) progress(static_cast<double>(done) / static_cast<double>(out.payloadBytes));
  }
  if (sum != out.checksum) {
    why = "the checksum of the installation data is wrong";
    return false;
  }
  return true;
}

// files runs parallel to kFileTable, but files[0] is ignored in favour of program. A missing or
// empty path is stored as size 0 with no data. The work goes to a .part file that is renamed at
// the end, so a failed run leaves an existing container as it was.
bool WriteContainer(const std::string& out, const std::string& program,
                    const std::vector<std::string>& files, std::string& why) {
  const std::string tmp = out + ".part";
  // Executable, because the container begins with the program.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) {
    why = "cannot write " + tmp + ": " + std::strerror(errno);
    return false;
  }
  std::uint32_t sum = 0;
  std::string tables;
  std::vector<char> buf(kBlock);
  bool ok = true;
  for (std::size_t i = 0; i < kFileCount && ok; ++i) {
    // One branch makes a temporary, so the whole expression is a copy; the reference keeps it
    // alive for this pass.
    const std::string& path = i == 0 ? program : (i < files.size() ? files[i] : std::string());
    std::uint64_t size = 0;
    if (!path.empty()) {
      const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (in < 0) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        ok = false;
        break;
      }
      ssize_t n;
      while ((n = ::read(in, buf.data(), buf.size())) > 0) {
        // Without the cast a byte of 0xff could add -1 where char is signed, and VerifyContainer
        // would find another sum.
        for (ssize_t k = 0; k < n; ++k) sum += static_cast<unsigned char>(buf[static_cast<std::size_t>(k)]);
        size += static_cast<std::uint64_t>(n);
        if (!WriteAll(fd, buf.data(), static_cast<std::size_t>(n))) ok = false;
      }
      ::close(in);
      // A size must fit the 32-bit table word.
      if (n < 0 || size > 0xffffffffu) ok = false;
      if (!ok) why = "cannot copy " + path;
    }
    // Written for absent files too, or later sizes would move to the wrong entries.
    PutLe32(tables, static_cast<std::uint32_t>(size));
  }
  PutLe32(tables, sum);
  PutLe32(tables, kInstallerTrailer);
  ok = ok && WriteAll(fd, tables.data(), tables.size());
  // close stands first so that it runs after a failure as well; it can also report a late write
  // error.
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), out.c_str()) != 0) {
    why = "cannot write " + out + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace tav::setup
