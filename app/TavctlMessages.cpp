// tavctl messages, message play and message delete: the message list of the main
// window, for owners without one.
#include "app/Tavctl.h"

#include "app/TavctlCallRun.h"
#include "audio/engine/LSoundPlayer.h"
#include "audio/wav/WavFiles.h"
#include "mailbox/MailboxKeys.h"
#include "mailbox/MailboxStore.h"
#include "mailbox/MessageFiles.h"
#include "platform/fs/Fs.h"
#include "platform/loop/RealLoop.h"
#include "platform/wave/WaveRegistry.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Settings.h"
#if TAV_HAVE_ALSA
#include <alsa/asoundlib.h>

#include "platform/wave/alsa/AlsaWaveBackend.h"
#endif

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

namespace tav::tavctl {
namespace {

// Caller-supplied text printed as tavctl call prints it: one line whatever it holds.
std::string Escaped(const std::string& text) {
  // Formats the text as a call event and drops everything through the first space, which leaves
  // the text part alone.
  const std::string line = FormatCallEvent(CallEvent{0, text});
  return line.substr(line.find(' ') + 1);
}

// "Default" as given, or the mailbox of that name in another case.
std::optional<std::string> FindMailbox(const std::string& name) {
  // Returns the stored spelling, which the callers use to build paths.
  for (const std::string& m : ListMailboxes(TheFolders().mailboxes)) {
    if (fs::CompareNames(m, name) == 0) return m;
  }
  // Fail is called for its message only; the callers see nullopt and return kExitError themselves.
  Fail("no mailbox '" + name + "' (tavctl messages lists them)");
  return std::nullopt;
}

std::optional<std::uint32_t> ParseMessageNumber(const std::string& text) {
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character that is not a digit, so "12a" is caught by the end
  // test. A number too large for 32 bits sets ec. Leading zeros are fine: "000012" gives 12, so
  // numbers can be typed as the list prints them.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n >= kMessageNumberCount) {
    Fail("message number '" + text + "' is not 0 to 999999");
    return std::nullopt;
  }
  return n;
}

std::string Seconds(const std::string& wav) {
  // Missing or unreadable audio gives "0", so that the message is still listed with all its
  // columns.
  SourceRef source = OpenAudioReader(wav);
  if (!source || !source->IsValid() || source->sampleRate <= 0) return "0";
  // The length in ten-thousandths of a second. Multiplying before dividing keeps the fraction:
  // 12000 samples at 8000 a second give 15000, which is 1.5 seconds. The cap on the next line
  // keeps the value within int.
  const std::int64_t time10k = source->GetLength() * 10000 / source->sampleRate;
  return FormatSeconds10k(static_cast<int>(std::min<std::int64_t>(time10k, INT32_MAX)));
}

std::string MessageLine(const std::string& mailbox, const std::string& ini) {
  char number[16];
  std::snprintf(number, sizeof number, "%06u", MessageNumberOf(ini).value_or(0));
  const std::string cid = Read(ini, keys::msg::kCid);
  // An empty field becomes "-", so that the columns after it keep their places. The caller's name
  // needs no such mark because it comes last.
  auto word = [](const std::string& s) { return s.empty() ? std::string("-") : Escaped(s); };
  return mailbox + " " + number + " " + word(Read(ini, keys::msg::kDate)) + " " +
         word(Read(ini, keys::msg::kTime)) + " " + Seconds(MessageAudioPath(ini)) + " " +
         (Read(ini, keys::msg::kRead) ? "read" : "new") + " " + word(cid) + " " +
         Escaped(Read(ini, keys::msg::kCallerName));
}

struct MessageArgs {
  std::string mailbox;
  std::uint32_t number = 0;
  std::string ini, wav;
};

// Shared by play and delete: turns MAILBOX and NUMBER into checked paths, having printed the
// reason whenever it returns nullopt.
std::optional<MessageArgs> ParseMessage(const Args& positional, std::string_view usage) {
  if (positional.size() != 2) {
    Fail("usage: tavctl " + std::string(usage));
    return std::nullopt;
  }
  const std::optional<std::string> mailbox = FindMailbox(positional[0]);
  if (!mailbox) return std::nullopt;
  const std::optional<std::uint32_t> number = ParseMessageNumber(positional[1]);
  if (!number) return std::nullopt;
  // Filled by position, so the order here must follow the fields of MessageArgs.
  MessageArgs m{*mailbox, *number, MessageIniPath(TheFolders().mailboxes, *mailbox, *number),
                MessageWavPath(TheFolders().mailboxes, *mailbox, *number)};
  // One of the two files is enough, so a message that has lost its audio or its INI file can still
  // be deleted. Play tests for the audio itself.
  if (!fs::IsFile(m.ini) && !fs::IsFile(m.wav)) {
    Fail("no message " + positional[1] + " in mailbox " + *mailbox);
    return std::nullopt;
  }
  return m;
}

#if TAV_HAVE_ALSA
// The library's own complaints (a card that is not there) would come as raw lines on
// stderr; the device's error text says it once.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif

// Ends the wait in RunMessagePlay: the player calls Finished, which makes loop.Run return. It
// keeps only a reference, so the loop must outlive it.
class PlayDone final : public LPlayerNotify {
 public:
  explicit PlayDone(RealLoop& loop) : loop_(loop) {}
  void Finished(std::uint32_t) override { loop_.Quit(); }

 private:
  RealLoop& loop_;
};

}  // namespace

int RunMessages(const Args& args) {
  if (args.size() > 1) return Fail("usage: tavctl messages [MAILBOX]");
  std::vector<std::string> mailboxes;
  if (args.empty()) {
    mailboxes = ListMailboxes(TheFolders().mailboxes);
  } else {
    const std::optional<std::string> m = FindMailbox(args[0]);
    if (!m) return kExitError;
    mailboxes.push_back(*m);
  }
  for (const std::string& mailbox : mailboxes) {
    for (const std::string& ini : ListMessages(TheFolders().mailboxes, mailbox)) {
      PrintLine(MessageLine(mailbox, ini));
    }
  }
  return kExitOk;
}

int RunMessagePlay(const Args& args) {
  Args positional;
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--out") {
      if (i + 1 >= args.size()) return Fail("--out needs a file");
      out = args[++i];
    } else if (args[i].starts_with("--out=")) {
      out = args[i].substr(6);
    } else if (args[i].starts_with("--")) {
      return Fail("unknown option '" + args[i] + "' (see tavctl --help)");
    } else {
      positional.push_back(args[i]);
    }
  }
  const std::optional<MessageArgs> m = ParseMessage(positional, "message play MAILBOX NUMBER [--out FILE.wav]");
  if (!m) return kExitError;
  if (!fs::IsFile(m->wav)) return Fail("message " + positional[1] + " has no audio: " + m->wav);
  if (!out.empty()) {
    const std::string to = CurrentPath(out);
    // Copying returns here, before MarkRead is reached, so an exported message keeps its read
    // state.
    if (!fs::CopyFile(m->wav, to, false)) return Fail("cannot write " + to + ": " + std::strerror(errno));
    return kExitOk;
  }
  SourceRef source = OpenAudioReader(m->wav);
  if (!source || !source->IsValid()) return Fail("cannot read " + m->wav);
#if TAV_HAVE_ALSA
  // Installed before the backend is registered, so that ALSA's error output is already silenced
  // when the backend starts its work.
  snd_lib_error_set_handler(QuietAlsa);
  RegisterAlsaWaveBackend();
#endif
  RealLoop loop;
  Loop::SetCurrent(&loop);
  PlayDone done(loop);
  int status = kExitOk;
  {
    // The inner block destroys the player while the loop is still current and while done, to which
    // notify points, still exists. Moving the player out of it would undo that order.
    LSoundPlayer player(&loop);
    // The stored number is narrowed to a signed byte, so 255 becomes -1.
    player.deviceId = static_cast<std::int8_t>(Read(SettingsFile(), keys::kPlayDevice));
    player.notify = &done;
    if (player.Play(std::move(source), 0)) {
      // Blocks until Finished calls Quit. It is entered only when Play succeeded, since otherwise
      // the wait might never end.
      loop.Run();
      // Listening to a message counts as reading it, as in the window.
      MarkRead(m->ini);
    } else {
      // The result goes into status instead of being returned at once, so that the current loop is
      // reset on this path too.
      status = Fail("cannot play on the play device: " + player.LastError());
    }
  }
  Loop::SetCurrent(nullptr);
  return status;
}

int RunMessageDelete(const Args& args) {
  // There are no options here, so each argument counts as positional and anything but two gives
  // the usage line.
  const std::optional<MessageArgs> m = ParseMessage(args, "message delete MAILBOX NUMBER");
  if (!m) return kExitError;
  if (!DeleteMessage(TheFolders().mailboxes, m->mailbox, m->number)) {
    return Fail("cannot delete message " + args[1] + " of mailbox " + m->mailbox);
  }
  FlushFile(m->ini);
  return kExitOk;
}

}  // namespace tav::tavctl
