// SaveIvrProgram: writes the .ivr file that the choices file ("save.dat", section
// [save]) describes, as the task of a progress box. The output is written beside its
// final name and renamed over it only when complete, so a cancelled or failed save
// never destroys the previous file; it is created with mode 0600 (mailbox files hold
// access codes and FTP passwords). A chosen file that cannot be read fails the save
// with an error naming it, since an empty entry would replace good audio on the
// receiving side.
//
// Loop thread (the progress box keeps the loop turning).
#pragma once

#include <string>

#include "platform/ui/Ui.h"
#include "store/Keys.h"

namespace tav::ivr {

namespace keys {
inline constexpr std::string_view kSave = "save";
inline constexpr TextKey kSaveFileName{kSave, "filename", ""};
inline constexpr IntKey kSaveOgmCount{kSave, "ogmcount", 0};
inline constexpr BoolKey kSaveOgmDelete{kSave, "ogmdelete", false};
inline constexpr IntKey kSaveMbxCount{kSave, "mbxcount", 0};
inline constexpr BoolKey kSaveMbxDelete{kSave, "mbxdelete", false};
inline constexpr BoolKey kSaveMbxGreetings{kSave, "mbxgreetings", false};
inline constexpr IntKey kSavePromptCount{kSave, "promptcount", 0};
inline constexpr IntKey kSaveSettingCount{kSave, "settingcount", 0};
inline constexpr BoolKey kSaveNotes{kSave, "notes", false};
inline constexpr BoolKey kSaveNotesPopup{kSave, "notespopup", false};
}  // namespace keys

// True when the file was written completely.
bool SaveIvrProgram(ui::Progress& progress, const std::string& choicesPath);

// The files of one group in directory order: those whose name is `base` or starts
// with `base` + "." (the name matched literally, without regard to case).
std::vector<std::string> GroupFiles(const std::string& folder, std::string_view base);

}  // namespace tav::ivr
