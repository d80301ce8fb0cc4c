// The pages of the "OGM Properties" sheet and the action lists they share.
//
// Every action list is filled from the one action table. A list remembers what it
// showed: a key that is missing is written only once the owner changed the list, so
// an OK on untouched controls never changes what calls do where the engine's
// behaviour for the missing key differs from the list's proposal.
//
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ui/framework/LDialog.h"

class QComboBox;

namespace tav {

class ButtonPlayer;

struct OgmAction {
  const char* word;
  const char* text;
  bool hasDetails;
  bool atEnd;  // offered where only end-of-message actions are
};
extern const std::array<OgmAction, 12> kOgmActions;

// One action list: the combo box, its key (section [ivr] unless given) and file.
struct ActionList {
  QComboBox* combo = nullptr;
  std::string file, section = "ivr", key;
  int shownIndex = -1;   // table index shown when filled
  bool present = false;  // the key was in the file

  // Fills the combo: the table entries (only end-of-message ones with endOnly), the
  // value selected without regard to case, else the first entry. A missing key shows
  // missingShows, the engine's own behaviour for it.
  void Fill(QComboBox* c, std::string file, std::string key, std::string_view missingShows, bool endOnly);
  // Writes the selected action word, unless the key was missing and is unchanged.
  void Save() const;
  int Selected() const;  // table index, or -1
  bool HasDetails() const;
  // The detail dialog of the selected entry; it writes its keys when it closes with OK.
  void Details(QWidget* owner) const;
};

// The Message page: the OGM's audio, wait, repeat, "Then:", notes, answer. The audio
// commands act at once (not on OK); the list's player is separate.
class OgmMessagePage final : public LDialog {
 public:
  enum { kPlay = 101, kChangeAudio = 102, kWait = 103, kRepeat = 104, kThen = 105, kThenDetails = 106,
         kNotes = 108, kAnswer = 109 };
  // The items of the "Change Message Audio..." menu.
  enum { kRecordAudio = 1001, kLoadAudio = 1002, kSynthesizeAudio = 1003, kClearAudio = 1004 };
  static constexpr int kMaxNotes = 8191;
  explicit OgmMessagePage(std::string name);
  ~OgmMessagePage() override;
  void OnInitDialog() override;
  bool OnOK() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  void OnHelp() override;
  void OnDestroy() override;

  // "Play Message": plays the OGM's audio, or stops it.
  void PlayMessage();
  // One item of the menu; true when the OGM's audio changed (then ivrmodified is set).
  bool ChangeAudio(int item);

 private:
  // Imports from into the OGM's audio; the owner is told when it failed.
  bool Import(const std::string& from, const char* title);

  std::string name_, ini_;
  ActionList then_;
  std::unique_ptr<ButtonPlayer> player_;
};

// The Key Response page: menu or data entry, the twelve key lists, number entry.
class OgmKeyResponsePage final : public LDialog {
 public:
  enum { kMenu = 100, kData = 140, kVarName = 142, kMaxDigits = 144, kVarLimit = 146, kVarMin = 148,
         kVarMax = 150, kListEnabled = 151, kInclusive = 152, kExclusive = 153, kShortList = 154,
         kListText = 155, kListIsFile = 156, kBrowseList = 157 };
  // The list of key i (0..11: '1'..'9', '0', '#', '*') and its Details button.
  static int ListId(int i) { return i < 10 ? 102 + 3 * i : (i == 10 ? 132 : 135); }
  static std::string KeyName(int i);
  explicit OgmKeyResponsePage(std::string name);
  void OnInitDialog() override;
  bool OnOK() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  void OnHelp() override;

 private:
  std::string ini_;
  std::array<ActionList, 12> keys_;
};

// The Date-Time/CID page: when the OGM may be entered, and by which callers. The
// caller-ID radio buttons store the engine's meaning of cidscanmode.
class OgmDateTimePage final : public LDialog {
 public:
  enum { kUseDateTime = 101, kCommenceDate = 103, kCommenceTime = 105, kExpireDate = 107, kExpireTime = 109,
         kTodFrom = 111, kTodTo = 113, kMon = 114, kSun = 120, kSkip = 122, kFailOgm = 123, kRefuse = 124,
         kUseCid = 125, kStartsWith = 126, kContains = 127, kNotContains = 128, kNotStartsWith = 129,
         kCidText = 131, kCidSkip = 132, kCidOgm = 133, kCidRefuse = 134 };
  explicit OgmDateTimePage(std::string name);
  void OnInitDialog() override;
  bool OnOK() override;
  void UpdateControls() override;
  void OnHelp() override;

 private:
  std::string RuleState(int firstId, int lastId) const;

  std::string ini_;
  bool failModePresent_ = false, cidModePresent_ = false, failRefuseShown_ = false, cidRefuseShown_ = false;
  std::string scheduleShown_, cidShown_;  // RuleState when the page was filled
};

// The Advanced page: external audio, reading a number, the special log, the call
// announcement and the program to start.
class OgmAdvancedPage final : public LDialog {
 public:
  explicit OgmAdvancedPage(std::string name);
  void OnInitDialog() override;
  bool OnOK() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  void OnHelp() override;

 private:
  std::string ini_, wav_;
};
const DialogTemplate& OgmAdvancedForm();

// Date and time texts of the page: "" for 0 (not set), else the system's date order.
std::string FormatOgmDate(std::int64_t localSeconds);
// The date edit with the time edit, as local seconds; 0 when the date has no digits.
std::int64_t ParseOgmDateTime(std::string_view date, std::string_view time);

const DialogTemplate& OgmMessageForm();
const DialogTemplate& OgmKeyResponseForm();
const DialogTemplate& OgmDateTimeForm();

}  // namespace tav
