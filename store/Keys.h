// The keys of settings.ini with their types and defaults: the default is what a
// reader uses when the key is missing. Read(file, key) and Write(file, key, value) use
// the key's text format (Settings.h), e.g.
//   int rings = Read(SettingsFile(), keys::kNrings);
//   Write(SettingsFile(), keys::kMaxRecTime, 600000);
// Keys of the per-line sections "line0" ... "line63" carry an empty section; give
// them theirs with InSection(key, LineSection(n)).
#pragma once

#include "store/Settings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

struct TextKey {
  std::string_view section, key;
  std::string_view def;
};
struct IntKey {
  std::string_view section, key;
  int def;
};
struct BoolKey {
  std::string_view section, key;
  bool def;
};
struct TimeOfDayKey {  // seconds since midnight
  std::string_view section, key;
  int def;
};
struct DateTimeKey {  // local seconds since 1970; 0 is "not set"
  std::string_view section, key;
  std::int64_t def;
};
struct DbKey {  // signed 8-bit dB, -127 is silence
  std::string_view section, key;
  int def;
};
struct TimePositionKey {  // 1/10000 s
  std::string_view section, key;
  std::int32_t def;
};

inline std::string Read(const std::string& file, const TextKey& k) {
  return GetString(file, k.section, k.key, k.def);
}
inline int Read(const std::string& file, const IntKey& k) {
  return GetInt(file, k.section, k.key, k.def);
}
inline bool Read(const std::string& file, const BoolKey& k) {
  return GetBool(file, k.section, k.key, k.def);
}
inline int Read(const std::string& file, const TimeOfDayKey& k) {
  return GetTimeOfDay(file, k.section, k.key, k.def);
}
inline std::int64_t Read(const std::string& file, const DateTimeKey& k) {
  return GetDateTime(file, k.section, k.key, k.def);
}
inline int Read(const std::string& file, const DbKey& k) {
  return GetDb(file, k.section, k.key, k.def);
}
inline std::int32_t Read(const std::string& file, const TimePositionKey& k) {
  return GetTimePosition(file, k.section, k.key, k.def);
}

inline bool Write(const std::string& file, const TextKey& k, std::string_view v) {
  return SetString(file, k.section, k.key, v);
}
inline bool Write(const std::string& file, const IntKey& k, int v) {
  return SetInt(file, k.section, k.key, v);
}
inline bool Write(const std::string& file, const BoolKey& k, bool v) {
  return SetBool(file, k.section, k.key, v);
}
inline bool Write(const std::string& file, const TimeOfDayKey& k, int v) {
  return SetTimeOfDay(file, k.section, k.key, v);
}
inline bool Write(const std::string& file, const DateTimeKey& k, std::int64_t v) {
  return SetDateTime(file, k.section, k.key, v);
}
inline bool Write(const std::string& file, const DbKey& k, int v) {
  return SetDb(file, k.section, k.key, v);
}
inline bool Write(const std::string& file, const TimePositionKey& k, std::int32_t v) {
  return SetTimePosition(file, k.section, k.key, v);
}

inline void Write(SettingsBatch& b, const TextKey& k, std::string_view v) { b.SetString(k.section, k.key, v); }
inline void Write(SettingsBatch& b, const IntKey& k, int v) { b.SetInt(k.section, k.key, v); }
inline void Write(SettingsBatch& b, const BoolKey& k, bool v) { b.SetBool(k.section, k.key, v); }
inline void Write(SettingsBatch& b, const TimeOfDayKey& k, int v) { b.SetTimeOfDay(k.section, k.key, v); }
inline void Write(SettingsBatch& b, const DateTimeKey& k, std::int64_t v) { b.SetDateTime(k.section, k.key, v); }
inline void Write(SettingsBatch& b, const DbKey& k, int v) { b.SetDb(k.section, k.key, v); }
inline void Write(SettingsBatch& b, const TimePositionKey& k, std::int32_t v) {
  b.SetTimePosition(k.section, k.key, v);
}

template <typename Key>
bool Remove(const std::string& file, const Key& k) {
  return DeleteKey(file, k.section, k.key);
}

// The key in another section (the per-line keys). section must outlive the result.
template <typename Key>
Key InSection(Key k, std::string_view section) {
  k.section = section;
  return k;
}

namespace keys {

inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kState = "state";
inline constexpr std::string_view kAutohours = "autohours";
inline constexpr std::string_view kTransfer = "transfer";
inline constexpr std::string_view kEmail = "email";
inline constexpr std::string_view kRemote = "remote";
inline constexpr std::string_view kPlayer = "player";
inline constexpr std::string_view kRecorder = "recorder";
inline constexpr int kMaxLines = 64;
// "line0" ... "line63".
inline std::string LineSection(int n) { return "line" + std::to_string(n); }

inline constexpr std::string_view kDefaultOgm = "Default Answering Message";

// [settings]
inline constexpr IntKey kNrings{kSettings, "nrings", 3};  // zero-based ring count
inline constexpr BoolKey kTollSaver{kSettings, "tollsaver", false};
inline constexpr TextKey kOgm{kSettings, "ogm", kDefaultOgm};
// Wrong mailbox access codes allowed in one call before "GoodBye"; 0: no limit.
inline constexpr IntKey kMaxAccessAttempts{kSettings, "maxaccessattempts", 3};
// Wrong access codes within an hour, across calls, that lock a mailbox's remote
// access (0: never locked), and the first lock's length, doubled while the guessing
// goes on.
inline constexpr IntKey kAccessLockAttempts{kSettings, "accesslockattempts", 10};
inline constexpr IntKey kAccessLockMinutes{kSettings, "accesslockminutes", 15};
inline constexpr IntKey kAudioHighPass{kSettings, "audiohighpass", 0};  // Hz, applied > 20
inline constexpr DbKey kAudioCompressorThres{kSettings, "audiocompressorthres", 0};
inline constexpr DbKey kAudioGain{kSettings, "audiogain", 0};
inline constexpr TimePositionKey kMaxRecTime{kSettings, "maxrectime", 300000};
inline constexpr DbKey kRecThres{kSettings, "recthres", -20};
inline constexpr BoolKey kFax{kSettings, "fax", false};
inline constexpr TextKey kFaxDial{kSettings, "faxdial", ""};
inline constexpr IntKey kDeleteFileDays{kSettings, "deletefiledays", 30};  // 0 = never
// Bit 0: believe disconnect and busy reports during playback; bit 1: tone detector
// during every message recording.
inline constexpr IntKey kEndOfCallDetectMode{kSettings, "endofcalldetectmode", 0};
inline constexpr BoolKey kCidFlash{kSettings, "cidflash", true};
inline constexpr BoolKey kOpenWindow{kSettings, "openwindow", true};
inline constexpr IntKey kUserId{kSettings, "userid", 0};
inline constexpr TextKey kIvrFile{kSettings, "ivrfile", ""};
inline constexpr TextKey kIvrFileDir{kSettings, "ivrfiledir", ""};
inline constexpr BoolKey kIvrModified{kSettings, "ivrmodified", false};
inline constexpr BoolKey kNotesPopup{kSettings, "notespopup", false};
inline constexpr TextKey kMbx{kSettings, "mbx", "Default"};
inline constexpr TextKey kWavImportDir{kSettings, "wavimportdir", ""};
inline constexpr IntKey kPreferredSpeaker{kSettings, "preferredspeaker", 0};
inline constexpr IntKey kPlayDevice{kSettings, "playdevice", 0};
inline constexpr DbKey kPlayVolume{kSettings, "playvolume", 0};
inline constexpr IntKey kCallSimRec{kSettings, "callsimrec", 0};
inline constexpr IntKey kCallSimPlay{kSettings, "callsimplay", 0};
inline constexpr IntKey kAnnounceDevice{kSettings, "announcedevice", 0};
inline constexpr DbKey kAnnounceVolume{kSettings, "announcevolume", 0};
inline constexpr TextKey kSendEmail{kSettings, "sendemail", ""};
inline constexpr TextKey kSaveAsPath{kSettings, "saveaspath", ""};

// [state]
inline constexpr BoolKey kStateOn{kState, "on", true};
inline constexpr BoolKey kStateNewMessages{kState, "newmessages", false};
inline constexpr IntKey kStateCallSequenceNo{kState, "callsequenceno", 0};
inline constexpr BoolKey kStateUnforwardedMessages{kState, "unforwardedmessages", false};
inline constexpr BoolKey kStateRestart{kState, "restart", false};

// [autohours]; modes: 0 answer normally, 1 answer with the mode's OGM, 2 do not
// answer, 3 answer after the mode's extra rings.
inline constexpr BoolKey kAutohoursEnabled{kAutohours, "enabled", false};
inline constexpr TimeOfDayKey kAutohoursWeekdayOpen{kAutohours, "weekdayopen", 32400};
inline constexpr TimeOfDayKey kAutohoursWeekdayClose{kAutohours, "weekdayclose", 61200};
inline constexpr TimeOfDayKey kAutohoursSatOpen{kAutohours, "satopen", 0};
inline constexpr TimeOfDayKey kAutohoursSatClose{kAutohours, "satclose", 0};
inline constexpr TimeOfDayKey kAutohoursSunOpen{kAutohours, "sunopen", 0};
inline constexpr TimeOfDayKey kAutohoursSunClose{kAutohours, "sunclose", 0};
inline constexpr IntKey kAutohoursDuringMode{kAutohours, "duringmode", 2};
inline constexpr IntKey kAutohoursAfterMode{kAutohours, "aftermode", 0};
inline constexpr TextKey kAutohoursDuringOgm{kAutohours, "duringogm", kDefaultOgm};
inline constexpr TextKey kAutohoursAfterOgm{kAutohours, "afterogm", kDefaultOgm};
inline constexpr IntKey kAutohoursDuringRings{kAutohours, "duringrings", 5};
inline constexpr IntKey kAutohoursAfterRings{kAutohours, "afterrings", 5};

// [transfer]
inline constexpr TextKey kTransferBlindPrefix{kTransfer, "blindprefix", "!,"};
inline constexpr TextKey kTransferBlindSuffix{kTransfer, "blindsuffix", ""};
inline constexpr BoolKey kTransferBlindTapi{kTransfer, "blindtapi", false};
inline constexpr TextKey kTransferConfirmedPrefix{kTransfer, "confirmedprefix", "!,"};
inline constexpr TextKey kTransferConfirmedSuffix{kTransfer, "confirmedsuffix", ""};
inline constexpr TextKey kTransferConfirmedComplete{kTransfer, "confirmedcomplete", ""};
inline constexpr TextKey kTransferConfirmedReject{kTransfer, "confirmedreject", "!,"};
inline constexpr IntKey kTransferConfirmedRepeat{kTransfer, "confirmedrepeat", 7};
inline constexpr BoolKey kTransferUseConferenceCall{kTransfer, "useconferencecall", false};

// [lineN], N = 0 to 63: use with InSection(key, LineSection(n)).
inline constexpr BoolKey kLineUse{"", "use", false};
// Default: the line number N; the def here is for line 0 only.
inline constexpr IntKey kLineDevice{"", "device", 0};
// Default: the section name ("line5"); the def here is empty for that reason.
inline constexpr TextKey kLineName{"", "name", ""};
inline constexpr BoolKey kLineOgmOverride{"", "ogmoverride", false};
inline constexpr TextKey kLineOgm{"", "ogm", kDefaultOgm};
inline constexpr BoolKey kLineCidFlash{"", "cidflash", true};

// [email]
inline constexpr BoolKey kEmailUseMapi{kEmail, "usemapi", true};
inline constexpr TextKey kEmailMailHost{kEmail, "mailhost", ""};
inline constexpr TextKey kEmailFromEmail{kEmail, "fromemail", ""};
inline constexpr TextKey kEmailSubject{kEmail, "subject",
                                       "TAV Message Mailbox: %mailboxname% CID: %cid% %callername%"};

// [remote]
inline constexpr DateTimeKey kRemoteNextCheck{kRemote, "nextcheck", 0};  // 0: no check due
inline constexpr IntKey kRemoteMode{kRemote, "mode", 0};  // 0 FTP server, 1 network folder
// No update server is built in: with none set the FTP check has nowhere to go.
inline constexpr TextKey kRemoteServer{kRemote, "server", ""};
inline constexpr TextKey kRemoteFolder{kRemote, "folder", ""};
inline constexpr BoolKey kRemoteAutoCheck{kRemote, "autocheck", false};
inline constexpr IntKey kRemoteAutoCheckInterval{kRemote, "autocheckinterval", 60};  // minutes
inline constexpr IntKey kRemoteFileDate{kRemote, "filedate", 0};

// [player]
inline constexpr IntKey kPlayerDevice{kPlayer, "device", 0};
inline constexpr DbKey kPlayerVolume{kPlayer, "volume", 0};
inline constexpr DbKey kPlayerThreshold{kPlayer, "threshold", -24};

// [recorder]
inline constexpr BoolKey kRecorderAutoTrim{kRecorder, "autotrim", true};
inline constexpr BoolKey kRecorderVor{kRecorder, "vor", false};
inline constexpr IntKey kRecorderSampleRate{kRecorder, "samplerate", 44100};
inline constexpr IntKey kRecorderChannels{kRecorder, "channels", 2};
inline constexpr IntKey kRecorderDevice{kRecorder, "device", 0};
// -1: leave the mixer's record source alone.
inline constexpr IntKey kRecorderInputChannel{kRecorder, "inputchannel", -1};

}  // namespace keys
}  // namespace tav
