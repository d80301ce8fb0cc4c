// The OGM editor: the OGM list dialog with its New, Delete, Rename, Properties and
// Play commands, and the "OGM Properties" sheet on one OGM's properties file.
// An OGM N is "N.ini" in the OGMs folder with its audio "N.wav" and notes "N.txt".
//
// GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/framework/LDialog.h"

class QMenu;
class QWidget;

namespace tav {

class ButtonPlayer;

// "OGM %d" with the first number from 1 to 2999 that names no properties file in
// folder (2999 when all do).
std::string ProposeOgmName(std::string_view folder);
// The typed name without the characters that cannot stand in a file name.
std::string CleanOgmName(std::string_view name);
// Moves the properties file, then the audio (copied when it cannot be moved) and
// the notes. False, with nothing changed, when old has no properties file or new
// names an existing OGM in any letter case.
bool MoveOgm(std::string_view folder, std::string_view oldName, std::string_view newName);

// The dialogs the list asks through; tests give their own.
struct OgmDialogs {
  // The one-line text dialog titled title, starting with text; nothing on Cancel.
  std::function<std::optional<std::string>(std::string_view title, std::string_view text)> editName;
  // The properties sheet on an OGM; true after OK.
  std::function<bool(const std::string& name)> editProperties;
};
OgmDialogs StandardOgmDialogs(QWidget* owner);

// The "OGM Properties" sheet on the OGM name; true after OK.
bool RunOgmProperties(QWidget* owner, const std::string& name);

class OgmListDlg final : public LDialog {
 public:
  enum { kList = 101, kPlay = 102, kNew = 104, kDelete = 105, kRename = 106, kProperties = 107 };
  enum InitialAction { kNone = 0, kActionNew = 1, kActionDelete = 2, kActionRename = 3, kActionProperties = 4 };
  static constexpr int kHelpTopic = 109;

  // current holds the current OGM and is updated by the commands.
  OgmListDlg(std::string& current, int initialAction, OgmDialogs dialogs);
  ~OgmListDlg() override;
  int Run(QWidget* owner);

  void OnInitDialog() override;
  void UpdateControls() override;
  void OnCommand(int id, int code) override;
  void OnHelp() override;
  void OnDestroy() override;

  // The commands; true when they changed something.
  bool NewOgm();
  bool DeleteOgm();
  bool RenameOgm();
  bool Properties();
  void Play();
  void Fill();
  // The list's context menu: the commands with the buttons' ids (as item data),
  // enabled as the buttons are; "&Play" checked while playing.
  std::unique_ptr<QMenu> ContextMenu();

 private:
  std::string FirstSelected() const;
  int SelectedCount() const;
  void StopPlayer();
  void Changed(const std::string& name);

  std::string& current_;
  int initial_;
  OgmDialogs dialogs_;
  std::unique_ptr<ButtonPlayer> player_;
};

const DialogTemplate& OgmListForm();

}  // namespace tav
