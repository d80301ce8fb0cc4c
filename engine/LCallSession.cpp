/*
 * Decides at each ring whether the call is answered and with which OGM, and prepares the session
 * for an answered call. OnRing reads its settings afresh at every ring, so a change made while the
 * phone rings counts from the next one. The session's variables, OGM file and state change only
 * once the call is to be answered. The helpers below are the session's single path for changing
 * its state, its three files and its log, which keeps trace and file flushing in step.
 */
#include "engine/LCallSession.h"

#include <string>

#include "engine/EngineNotify.h"
#include "engine/SessionTrace.h"
#include "engine/logic/CallDate.h"
#include "engine/logic/OgmSelection.h"
#include "store/CallLog.h"
#include "store/Clock.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "telephony/LPhoneLine.h"

namespace tav {

namespace {

// Seconds since midnight; open is inside the hours, close is not. Equal values give no hours at
// all.
struct Hours {
  int open, close;
};

// Business hours of the day of t: Saturday and Sunday have their own keys.
Hours HoursOf(const std::string& settings, const CivilTime& t) {
  if (t.weekday == 6)
    return {Read(settings, keys::kAutohoursSatOpen), Read(settings, keys::kAutohoursSatClose)};
  if (t.weekday == 0)
    return {Read(settings, keys::kAutohoursSunOpen), Read(settings, keys::kAutohoursSunClose)};
  return {Read(settings, keys::kAutohoursWeekdayOpen), Read(settings, keys::kAutohoursWeekdayClose)};
}

}  // namespace

LCallSession::LCallSession(int number)
    : lineNumber(static_cast<std::uint8_t>(number)), lineSection(keys::LineSection(number)) {}

// A file name that was never set is empty and has nothing to flush.
LCallSession::~LCallSession() {
  messageSearch.Close();
  for (const std::string* file : {&mailboxFile, &returnFile, &ogmFile})
    if (!file->empty()) FlushFile(*file);
}

bool LCallSession::OnRing(int count) {
  const std::string settings = SettingsFile();
  const std::string lineName = GetString(settings, lineSection, keys::kLineName.key, lineSection);
  const engine::CallerId caller = Caller();

  int threshold = Read(settings, keys::kNrings);
  // The toll saver replaces the configured ring count: an owner calling in who hears a fourth ring
  // knows there is nothing new and can hang up.
  if (Read(settings, keys::kTollSaver)) threshold = Read(settings, keys::kStateNewMessages) ? 3 : 5;

  // On the second ring, when the caller's number has come; a call answered on its
  // first ring (a SIP line knows the number at once) gets it then, or never.
  const bool popupNow = count == 2 || (count == 1 && threshold <= 1);
  if (popupNow && Read(settings, InSection(keys::kLineCidFlash, lineSection))) {
    if (EngineNotify* notify = GetEngineNotify())
      notify->CallerIdPopup(lineName + "\r\n" + std::string(caller.number) + "\r\n" +
                            std::string(caller.name));
  }

  // Rings below the threshold end here, after the pop-up but before anything is logged or an OGM
  // is looked up.
  if (threshold > count) return false;

  bool answer = Read(settings, keys::kStateOn);
  std::string ogm = Read(settings, keys::kOgm);

  if (Read(settings, keys::kAutohoursEnabled)) {
    const CivilTime now = LocalNow();
    const int timeOfDay = now.hour * 3600 + now.minute * 60 + now.second;
    const Hours hours = HoursOf(settings, now);
    // With hours 32400 to 61200 (9:00 to 17:00), 9:30:00 is 34200 and counts as during; 17:00:00
    // sharp is already after.
    const bool during = hours.open <= timeOfDay && timeOfDay < hours.close;
    const int mode = Read(settings, during ? keys::kAutohoursDuringMode : keys::kAutohoursAfterMode);
    switch (mode) {
      case 1:
        ogm = Read(settings, during ? keys::kAutohoursDuringOgm : keys::kAutohoursAfterOgm);
        break;
      case 2:
        answer = false;
        break;
      case 3: {
        const int extra =
            Read(settings, during ? keys::kAutohoursDuringRings : keys::kAutohoursAfterRings);
        // With threshold 4 and 2 extra rings, rings 4 and 5 are refused and ring 6 answers. No
        // mode turns on answering that kStateOn has switched off.
        answer = answer && count >= threshold + extra;
        break;
      }
      default:
        break;
    }
  }

  // Read after the hours, so the line's own OGM wins over theirs; whether to answer is not
  // affected.
  if (Read(settings, InSection(keys::kLineOgmOverride, lineSection)))
    ogm = Read(settings, InSection(keys::kLineOgm, lineSection));

  // An OGM that cannot be resolved turns the answer into a refusal.
  if (answer) answer = SelectOgm(ogm);

  // A refusal is logged at the threshold ring only, not at each later one; a call answered after
  // extra rings gets both entries.
  if (answer || count == threshold)
    Log(lineName + " " + std::string(caller.number) + (answer ? " [Answered]" : " [Not Answered]"));
  if (!answer) return false;

  const CivilTime now = LocalNow();
  variables.ClearVariables();
  variables.SetVariable("time", engine::FormatCallTime(now));
  variables.SetVariable("date", engine::FormatCallDate(now));
  variables.SetVariable("linenumber", std::to_string(lineNumber));
  variables.SetVariable("linename", lineName);
  const int sequence = Read(settings, keys::kStateCallSequenceNo);
  // Later reads in this process wait for it; the call need not wait for the disk.
  SettingsBatch next(settings);
  // The call keeps the number read: with 7 stored, this call is 7 and the next one 8.
  Write(next, keys::kStateCallSequenceNo, sequence + 1);
  next.CommitDeferred();
  variables.SetVariable("callsequenceno", std::to_string(sequence));

  programRunner.ClearRunning();
  // Set last, so the trace hears of the answer when the variables and the OGM are in place.
  SetState(CallState::Answered);
  return true;
}

// On failure the previous OGM file stays set.
bool LCallSession::SelectOgm(std::string_view name) {
  std::optional<std::string> path = engine::SelectOgm(name, variables, Caller());
  if (!path) return false;
  SetOgmFile(*path);
  return true;
}

void LCallSession::SetState(CallState next) {
  state = next;
  if (trace) trace->StateChanged(next);
}

engine::CallerId LCallSession::Caller() const {
  if (!line) return {};
  return {line->CallerNumber(), line->CallerName()};
}

std::string LCallSession::Substitute(std::string_view text, engine::SubstituteUse use) const {
  return engine::Substitute(text, variables, Caller(), use);
}

namespace {

// Setting the same path again flushes nothing; a different one flushes the file being left first.
void Replace(std::string& member, const std::string& path) {
  if (member == path) return;
  if (!member.empty()) FlushFile(member);
  member = path;
}

}  // namespace

void LCallSession::SetOgmFile(const std::string& path) { Replace(ogmFile, path); }
void LCallSession::SetMailboxFile(const std::string& path) { Replace(mailboxFile, path); }
void LCallSession::SetReturnFile(const std::string& path) { Replace(returnFile, path); }

void LCallSession::Log(const std::string& text) {
  WriteCallLog(text);
  if (trace) trace->Logged(text);
}

// A line without a configured name appears under its section name.
std::string LCallSession::LineAndCaller() const {
  const std::string lineName = GetString(SettingsFile(), lineSection, keys::kLineName.key, lineSection);
  return lineName + " " + std::string(Caller().number);
}

void LCallSession::ListenFor(int time10k) {
  if (line) line->Listen(0, 0, time10k);
}

}  // namespace tav
