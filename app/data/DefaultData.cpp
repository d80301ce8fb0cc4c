/*
 * Fills a new data folder with what the program needs to answer calls: folders, e-mail template,
 * "Default" mailbox, greetings with their key menus, spoken prompts and a computed record tone.
 * Install does the work in that order. Recordings are copied from the payload folder; those not
 * found there are listed in the report and do not fail the installation, whereas a failed write or
 * copy does. IsNewDataFolder is the check to make before Install, which writes its files without
 * asking whether they exist.
 */
#include "app/data/DefaultData.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "audio/wav/WavFiles.h"
#include "mailbox/MailboxKeys.h"
#include "platform/fs/Fs.h"
#include "platform/thread/WholeFile.h"
#include "store/Keys.h"
#include "store/Paths.h"
#include "store/Settings.h"

namespace tav::defaultdata {

// Base names: Install makes an .ini for each, copies the .wav, and copies a .txt if the payload
// has one.
const std::vector<std::string_view> kDefaultOgms = {
    "Default Answering Message", "Default Answering Message AU", "Default Answering Message DE",
    "Default Answering Message FR"};

// File names without extension. RecordTone is not among them, as it is computed and not copied.
const std::vector<std::string_view> kSpokenPrompts = {
    "ForwardMessage", "InvalidAccessCode", "MailBoxMessageMenu", "NoMoreMessagesMenu",
    "MailBoxSetup", "EnterAccessCode", "LeaveMessage", "TransferQuery", "InvalidOption",
    "InvalidNumber", "Goodbye",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16",
    "17", "18", "19", "20", "30", "40", "50", "60", "70", "80", "90", "100", "1000", "Million",
    "Dollars", "Cents"};

namespace {

// The final '/' is needed, because the payload path and this are simply joined.
constexpr std::string_view kOgmsPayload = "OGMs/";
constexpr std::string_view kPromptsPayload = "System Prompts/";
constexpr std::string_view kRecordTone = "RecordTone";

// The tone before a recording: 1 kHz for 0.6 s at about -8 dB, with short ramps so
// it does not click.
bool WriteRecordTone(const std::string& path) {
  constexpr int kRate = 8000;
  // 8000 * 6 / 10 = 4800 frames; multiplying first keeps the integer division exact. The ramps are
  // 80 frames, or 10 ms, and 0.4 of full scale is about -8 dB. One period of 1 kHz is 8 samples.
  constexpr int kFrames = kRate * 6 / 10;
  constexpr int kRampFrames = kRate / 100;
  constexpr double kAmplitude = 0.4 * 32767.0;
  SinkRef sink = OpenWavWriter(path, kRate, 0, 16, 1, WavWriteMode::kWhole);
  if (!sink || !sink->IsValid()) return false;
  std::vector<std::int32_t> samples(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    double gain = 1.0;
    // Rises from 0 at frame 0 through 0.5 at frame 40; the line below mirrors it, down to 0 at
    // frame 4799.
    if (i < kRampFrames) gain = static_cast<double>(i) / kRampFrames;
    if (kFrames - 1 - i < kRampFrames) gain = static_cast<double>(kFrames - 1 - i) / kRampFrames;
    const double v = kAmplitude * gain * std::sin(2.0 * std::numbers::pi * 1000.0 * i / kRate);
    // Samples travel as the 16-bit value times 16.
    samples[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(std::lround(v)) * 16;
  }
  sink->Write(samples.data(), kFrames);
  sink->Flush();
  // Asked again after the flush, since nothing else here would show that writing failed.
  return sink->IsValid();
}

// The new mailbox has remote access, e-mail, FTP and telephone forwarding switched off; the
// attempt count and waiting time are stored ready for when forwarding is turned on.
bool WriteMailbox(const std::string& path) {
  namespace m = keys::mbx;
  bool ok = Write(path, m::kRemoteAccess, false);
  // The write stands before "&& ok" so that it still happens after an earlier failure. With the
  // order reversed, the first error would skip the remaining keys.
  ok = Write(path, m::kSendEmail, false) && ok;
  ok = Write(path, m::kSendEmailAudio, true) && ok;
  ok = Write(path, m::kSendEmailDelete, false) && ok;
  ok = Write(path, m::kSendFtp, false) && ok;
  ok = Write(path, m::kForwardTel, false) && ok;
  ok = Write(path, m::kForwardNumber, "") && ok;
  ok = Write(path, m::kMaxForwardAttempts, 2) && ok;
  ok = Write(path, m::kForwardFailWaitMins, 20) && ok;
  return ok;
}

// Key 1 and the end of the greeting both take a message in "Default" straight after
// the tone (the greeting itself asks for it, so the mailbox's own greeting is not
// played as well); '*' opens mailbox access; every other key does nothing.
bool WriteOgm(const std::string& path) {
  // The table below holds views into this string, so it has to live until the entries are written.
  const std::string mbx(kDefaultMailbox);
  // A reinstallation replaces the properties as a whole.
  if (fs::Exists(path)) fs::DeleteFile(path);
  FlushFile(path);
  bool ok = true;
  struct Entry {
    std::string_view key, value;
  };
  const Entry ivr[] = {
      {"answer", "true"},        {"type", "menu"},
      {"wait", "2"},             {"repeat", "0"},
      {"playcomplete", "mailbox"}, {"playcompletembx", mbx},
      {"playcompletembxmessage", "false"},
      {"press1", "mailbox"},     {"press1mbx", mbx},
      {"press1mbxmessage", "false"},
      {"press*", "mailboxaccess"},
      {"press0", "noresponse"},  {"press2", "noresponse"},
      {"press3", "noresponse"},  {"press4", "noresponse"},
      {"press5", "noresponse"},  {"press6", "noresponse"},
      {"press7", "noresponse"},  {"press8", "noresponse"},
      {"press9", "noresponse"},  {"press#", "noresponse"},
      {"playex", "false"},       {"readnumber", "false"},
      {"log", "false"},          {"announcecall", "false"},
      {"open", "false"},
  };
  for (const Entry& e : ivr) ok = SetString(path, "ivr", e.key, e.value) && ok;
  ok = SetString(path, "datetime", "enabled", "false") && ok;
  ok = SetString(path, "cid", "enabled", "false") && ok;
  FlushFile(path);
  return ok;
}

bool CopyIfThere(const std::string& from, const std::string& to, std::vector<std::string>* missing,
                 const std::string& label) {
  // An empty source path means there is no payload folder at all, so the file is listed as missing
  // too.
  if (from.empty() || !fs::IsFile(from)) {
    missing->push_back(label);
    return true;  // not a failure of the installation itself
  }
  return fs::CopyFile(from, to, false);
}

std::string ExistingFolder(std::string folder) {
  folder = WithTrailingSlash(folder);
  // Gives the path with its final '/', or an empty string when there is no such folder.
  return !folder.empty() && fs::IsDirectory(folder) ? folder : std::string();
}

}  // namespace

std::string EmailTemplateText() {
  return "Attached is a message received in your voice mailbox by the TAV Telephone Attendant.\r\n"
         "\r\n"
         "    Date: %date%\r\n"
         "    Time: %time%\r\n"
         "    CID: %cid%\r\n"
         "    Caller: %callername%\r\n"
         "    Mailbox: %mailboxname%\r\n"
         "\r\n"
         "Open the attachment to listen to the recording.\r\n";
}

std::string PayloadFolder() {
  if (const char* env = std::getenv("TAVLORN_DEFAULT_DATA"); env != nullptr && env[0] != '\0') {
    // When the variable is set it decides alone: if it names no folder, the result is empty and
    // the places near the program are not tried.
    return ExistingFolder(env);
  }
  const std::string program = ProgramFolder();
  if (program.empty()) return {};
  // Next to the program first, then the share folder of an installed layout.
  if (std::string f = ExistingFolder(program + "default-data"); !f.empty()) return f;
  return ExistingFolder(program + "../share/tavlorn/default-data");
}

bool CreatePrivateFolder(const std::string& path) {
  if (!fs::CreateDirectories(path)) return false;
  const std::string resolved = fs::Resolve(path);
  // Messages, logs and passwords live below: the owner's alone; inside a shared
  // system-wide data folder (setgid, as the package makes /var/lib/tavlorn) the
  // group's members' too.
  std::string parent = resolved;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  // "/var/lib/tavlorn/Logs/" loses its final '/' above and is cut here to "/var/lib/tavlorn/". A
  // name without any '/' gives an empty parent, and the folder becomes private.
  parent = parent.substr(0, parent.rfind('/') + 1);
  struct stat st {};
  if (!parent.empty() && ::stat(parent.c_str(), &st) == 0 && (st.st_mode & S_ISGID) != 0) {
    // The leading 2 keeps setgid on the new folder, so folders made inside it later pass the same
    // test and are shared as well.
    return ::chmod(resolved.c_str(), 02770) == 0;
  }
  return ::chmod(resolved.c_str(), 0700) == 0;
}

// Either a settings file or a single greeting .ini marks the folder as used, which keeps Install
// from replacing the owner's data.
bool IsNewDataFolder(const Folders& folders) {
  if (fs::IsFile(AppendPath(folders.data, "settings.ini"))) return false;
  return folders.ogms.empty() || fs::FindFiles(AppendPath(folders.ogms, "*.ini")).empty();
}

std::string DefaultPromptsFolder(const Folders& folders) {
  return WithTrailingSlash(AppendPath(folders.data, kDefaultSystemPrompts));
}

InstallReport Install(const Folders& folders, const std::string& payload) {
  InstallReport report;
  const std::string defaults = DefaultPromptsFolder(folders);
  bool ok = true;
  for (const std::string* f : {&folders.data, &folders.prompts, &folders.mailboxes, &folders.ogms,
                               &folders.logs, &defaults}) {
    // The data folder comes first, because the mode of the folders inside it depends on its setgid
    // bit. Folders that already exist keep their mode.
    ok = (fs::IsDirectory(*f) || CreatePrivateFolder(*f)) && ok;
  }
  // Without all folders in place, no file is written.
  if (!ok) return report;

  ok = WriteWholeFile(AppendPath(folders.data, kEmailTemplateName), EmailTemplateText()) && ok;
  ok = WriteMailbox(AppendPath(folders.mailboxes, kDefaultMailbox, ".mbx")) && ok;

  const auto from = [&payload](std::string_view sub, std::string_view name, std::string_view ext) {
    return payload.empty() ? std::string()
                           : AppendPath(payload + std::string(sub), name, ext);
  };
  for (std::string_view ogm : kDefaultOgms) {
    ok = WriteOgm(AppendPath(folders.ogms, ogm, ".ini")) && ok;
    ok = CopyIfThere(from(kOgmsPayload, ogm, ".wav"), AppendPath(folders.ogms, ogm, ".wav"),
                     &report.missing, "OGMs/" + std::string(ogm) + ".wav") && ok;
    const std::string notes = from(kOgmsPayload, ogm, ".txt");
    // The notes are optional: a missing .txt is neither an error nor listed in the report.
    if (!notes.empty() && fs::IsFile(notes)) {
      ok = fs::CopyFile(notes, AppendPath(folders.ogms, ogm, ".txt"), false) && ok;
    }
  }
  for (std::string_view prompt : kSpokenPrompts) {
    const std::string target = AppendPath(folders.prompts, prompt, ".wav");
    const std::string source = from(kPromptsPayload, prompt, ".wav");
    const std::size_t missingBefore = report.missing.size();
    ok = CopyIfThere(source, target, &report.missing,
                     "System Prompts/" + std::string(prompt) + ".wav") && ok;
    // CopyIfThere returns true for a missing source as well, so an unchanged list is what tells
    // that a copy was tried. The second copy, in the default prompts folder, is then taken from
    // the first.
    if (report.missing.size() == missingBefore) {
      ok = fs::CopyFile(target, AppendPath(defaults, prompt, ".wav"), false) && ok;
    }
  }
  // Needs no payload, so the tone is there even when the spoken prompts are missing.
  ok = WriteRecordTone(AppendPath(folders.prompts, kRecordTone, ".wav")) && ok;
  report.ok = ok;
  return report;
}

}  // namespace tav::defaultdata
