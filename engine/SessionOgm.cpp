// The OGM interpreter: entering an OGM, playing it, and the action words of its
// properties file.
#include <algorithm>
#include <optional>
#include <string>

#include "audio/mp3/LMp3Reader.h"
#include "audio/wav/WavFiles.h"
#include "engine/EngineNotify.h"
#include "engine/LCallSession.h"
#include "engine/SessionTrace.h"
#include "engine/logic/DataPaths.h"
#include "engine/logic/LPromptSequenceSource.h"
#include "engine/logic/NumberReading.h"
#include "engine/logic/OgmKeys.h"
#include "platform/process/FormData.h"
#include "store/CallLog.h"
#include "store/Paths.h"
#include "telephony/LPhoneLine.h"
#include "platform/text/Ascii.h"

namespace tav {

namespace ok = engine::ogmkeys;
using engine::DataFilePath;
using engine::PlainName;
using engine::SubstituteUse;

namespace {

using text::EqualsNoCase;

// A file as audio: WAV (plain or compressed), else MP3.
SourceRef OpenAudioOrMp3(const std::string& path) {
  // The result may still be null or not valid when neither reader can open the file; PlayChain
  // takes both, so callers need not check.
  SourceRef source = OpenAudioReader(path);
  if (!source || !source->IsValid()) source = OpenMp3Reader(path);
  return source;
}

// Names the files of a spoken number for the trace, such as "a.wav + b.wav"; a list with nothing
// but silences gives an empty string.
std::string JoinPaths(const engine::PromptList& list) {
  std::string out;
  for (const engine::PromptEntry& entry : list.Entries()) {
    if (entry.IsSilence()) continue;
    if (!out.empty()) out += " + ";
    out += entry.path;
  }
  return out;
}

constexpr int kSampleRate = 8000;

}  // namespace

// Does what belongs to entering an OGM once, then hands over to StartOgm. The "repeat" action
// calls StartOgm directly, so a repeated OGM is not logged or announced again and does not start
// its program again.
void LCallSession::EnterOgm() {
  const std::string file = ogmFile;
  if (Read(file, ok::kLog)) {
    // A name that PlainName turns down skips both the log line and its trace entry; the call goes
    // on.
    const std::optional<std::string> logName =
        PlainName(Substitute(Read(file, ok::kLogName), SubstituteUse::FileName), "custom log");
    if (logName) {
      const std::string logLine = Substitute(Read(file, ok::kLogLine));
      WriteCustomLog(CustomLogFile(*logName), logLine);
      if (trace) trace->Logged(logLine);
    }
  }
  if (Read(file, ok::kAnnounceCall)) {
    const std::optional<std::string> path =
        DataFilePath(Substitute(Read(file, ok::kAnnouncePlay), SubstituteUse::FileName), "announcement");
    if (EngineNotify* notify = GetEngineNotify(); notify && path) notify->AnnounceCall(*path);
  }
  // Only the start happens here: what the program prints becomes variables later, in
  // HarvestProgramOutput.
  if (Read(file, ok::kOpen)) StartOgmProgram();
  StartOgm();
}

void LCallSession::StartOgmProgram() {
  const std::string commandLine = Substitute(Read(ogmFile, ok::kOpenFile), SubstituteUse::CommandLine);
  // A program that cannot be started changes nothing for the caller.
  programRunner.Start(commandLine, Read(ogmFile, ok::kOpenPlugin));
}

// Begins a fresh round of the current OGM, with the full repeat count and no typed digits left
// from before. Any type other than the number-entry word is treated as a menu.
void LCallSession::StartOgm() {
  mode = EqualsNoCase(Read(ogmFile, ok::kType), ok::kTypeEnterNumber) ? CallMode::NumberEntry
                                                                     : CallMode::Menu;
  SetState(CallState::OgmPlaying);
  // Clamped before the narrowing, since a plain cast would turn 300 into 44; here 300 becomes 255
  // and -1 becomes 0.
  repeatCount = static_cast<std::uint8_t>(std::clamp(Read(ogmFile, ok::kRepeat), 0, 255));
  digits.clear();
  digitCount = 0;
  PlayOgm();
}

// Picks the audio and plays it without touching the state, digits or repeat count, which StartOgm
// has set. Reading a number comes first and returns, so the audio files are then not looked at.
void LCallSession::PlayOgm() {
  const std::string file = ogmFile;
  if (Read(file, ok::kReadNumber)) {
    engine::PromptList list;
    const std::string value = variables.GetVariable(Read(file, ok::kReadNumberVar), "");
    engine::ReadNumber(list, value, Read(file, ok::kReadNumberType));
    PlayChain(engine::MakePromptSequence(list, kSampleRate, 1), JoinPaths(list));
    return;
  }
  const std::string wavPath = ReplaceExtension(file, ".wav");
  std::string audioPath = wavPath;
  // Without its own file key this falls back to the OGM's WAV path.
  if (Read(file, ok::kPlayEx))
    audioPath = DataFilePath(Substitute(GetString(file, ok::kIvr, ok::kPlayExFile.key, wavPath),
                                        SubstituteUse::FileName),
                             "OGM audio")
                    .value_or(std::string());
  SourceRef source = OpenAudioReader(audioPath);
  std::string what = audioPath;
  if (!source || !source->IsValid()) {
    // The MP3 is looked for under the OGM's own name, even when another play file was configured.
    // If it fails too, the trace still names the first path.
    const std::string mp3Path = ReplaceExtension(file, ".mp3");
    SourceRef mp3 = OpenMp3Reader(mp3Path);
    if (mp3 && mp3->IsValid()) {
      source = std::move(mp3);
      what = mp3Path;
    }
  }
  // Nothing that opens ends the play at once, and the wait follows.
  PlayChain(std::move(source), what);
}

// Looks up the action word under the key and carries it out. True means the action was taken on,
// even a hang-up without a line; false means an unknown word or a refused target, and the caller
// of this method has to decide what follows.
bool LCallSession::RunAction(const std::string& fileRef, std::string_view sectionView,
                             std::string_view keyView) {
  // Copies: the action may replace ogmFile or returnFile that these refer to.
  const std::string file = fileRef, section(sectionView), key(keyView);
  const std::string word = GetString(file, section, key, "");
  auto detail = [&](std::string_view suffix) {
    return GetString(file, section, ok::ActionDetailKey(key, suffix), "");
  };

  if (EqualsNoCase(word, "go")) {
    // The new OGM must be selected first, because EnterOgm reads everything from ogmFile.
    if (!SelectOgm(Substitute(detail("go"), SubstituteUse::FileName))) return false;
    EnterOgm();
    return true;
  }
  if (EqualsNoCase(word, "hangup")) {
    if (line) line->HangUp();
    return true;
  }
  if (EqualsNoCase(word, "goodbye")) {
    GoodBye();
    return true;
  }
  if (EqualsNoCase(word, "transfer")) {
    StartBlindTransfer(file, section, key);
    return true;
  }
  if (EqualsNoCase(word, "transferconfirmed")) {
    StartConfirmedTransfer(file, section, key);
    return true;
  }
  if (EqualsNoCase(word, "play")) {
    // Resolved before SetState, so a refused path leaves the session in its present state.
    const std::optional<std::string> path = DataFilePath(Substitute(detail("playfile"), SubstituteUse::FileName), "play file");
    if (!path) return false;
    SetState(CallState::FilePlaying);
    PlayChain(OpenAudioOrMp3(*path), *path);
    return true;
  }
  if (EqualsNoCase(word, "invalid")) {
    InvalidOption();
    return true;
  }
  if (EqualsNoCase(word, "mailbox")) {
    // LeaveMessage reads the name again itself and returns nothing, so a refusal has to be caught
    // here, before it changes the mailbox and the state.
    if (!PlainName(Substitute(detail("mbx"), SubstituteUse::FileName), "mailbox")) return false;
    LeaveMessage(file, section, key);
    return true;
  }
  if (EqualsNoCase(word, "mailboxaccess")) {
    StartMailboxAccess();
    return true;
  }
  // This can also return false, for a refused path. Otherwise it notes where to go on after the
  // recording: key "1" gives the return key "1recstop".
  if (EqualsNoCase(word, "record")) return RecordFileAction(file, section, key);
  if (EqualsNoCase(word, "repeat")) {
    StartOgm();
    return true;
  }
  return false;  // empty, "noresponse" or a word we do not know
}

// Looks once and does not wait: output that is not ready now is given up, and the variables stay
// as they were.
void LCallSession::HarvestProgramOutput() {
  if (programRunner.Running() && programRunner.OutputReady()) {
    // Plug-in values count as the caller's: they are untrusted in file names and
    // command lines.
    for (const auto& [name, value] : process::ParseFormData(programRunner.Output()))
      variables.SetVariable(name, value, true);
  }
  // Output that arrives after the next item has played is ignored.
  programRunner.ClearRunning();
}

}  // namespace tav
