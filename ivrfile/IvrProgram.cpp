/*
 * Runs the menu and command procedures around an .ivr file, keeping their state in the settings
 * file and save.dat rather than in memory. Saving and loading hand a callback to the progress box
 * and turn its 1 or 0 into the outcome. The kNotesPopup setting carries the loader's pop-up
 * request back to LoadProgram, which consumes it. Work on windows and lines goes through the
 * ProgramHost argument.
 */
#include "ivrfile/IvrProgram.h"

#include "ivrfile/SaveIvrProgram.h"
#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "platform/profile/Profile.h"
#include "platform/shell/Shell.h"
#include "platform/thread/WholeFile.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "store/Paths.h"
#include "store/Settings.h"

namespace tav::ivr {

void OpenNotesFile(const std::string& path) {
  // The lambda holds its own copy of the path, because the verdict may come after this function
  // has returned.
  shell::OpenDocument(path, [path](const shell::Outcome& opened) {
    if (opened.ok || ui::Current().EditTextFile(path, "IVR Program Notes")) return;
    ui::MessageBox(opened.message, "IVR Program Notes", ui::Buttons::Ok, ui::Icon::Exclamation);
  });
}

void ProgramHost::OpenNotes(const std::string& path) { OpenNotesFile(path); }

ProgramHost& NoHost() {
  static ProgramHost none;
  return none;
}

std::string SaveChoicesFile() { return TheFolders().data + "save.dat"; }
std::string NotesFile() { return TheFolders().data + "notes.txt"; }

void ResetSaveDialogChoices(const std::string& choices) {
  Write(choices, keys::kSavePromptCount, 0);
  // The count must match the numbered keys below: one entry, index 0.
  Write(choices, keys::kSaveSettingCount, 1);
  SetString(choices, keys::kSave, "setting0section", "settings");
  SetString(choices, keys::kSave, "setting0item", "ogm");
  SetString(choices, keys::kSave, "setting0value", Read(SettingsFile(), tav::keys::kOgm));
  Write(choices, keys::kSaveNotes, true);
  Write(choices, keys::kSaveNotesPopup, false);
}

bool SaveProgramCommand(const std::function<bool(const std::string&)>& dialogs) {
  const std::string settings = SettingsFile();
  const std::string choices = SaveChoicesFile();
  Write(choices, keys::kSaveFileName, Read(settings, tav::keys::kIvrFile));
  if (dialogs && !dialogs(choices)) return false;
  // Read again, since the dialogs may have changed the name. A cancel has already returned above,
  // before the settings were touched.
  const std::string file = Read(choices, keys::kSaveFileName);
  Write(settings, tav::keys::kIvrFile, file);
  Write(settings, tav::keys::kIvrFileDir, SplitPath(file).folder);
  const int ok = ui::Current().RunProgress("Save File", "", [&choices](ui::Progress& p) {
    return SaveIvrProgram(p, choices) ? 1 : 0;
  });
  if (ok == 1) Remove(settings, tav::keys::kIvrModified);
  return ok == 1;
}

LoadOutcome LoadProgram(const std::string& path, bool silent, ProgramHost& host) {
  const std::string settings = SettingsFile();
  Write(settings, tav::keys::kIvrFile, path);
  Write(settings, tav::keys::kIvrFileDir, SplitPath(path).folder);
  if (!silent && Read(settings, tav::keys::kIvrModified)) {
    const ui::Answer a = ui::MessageBox(
        "Loading an IVR Program can replace existing OGMs. Are you sure you wish to proceed?",
        "Load IVR", ui::Buttons::YesNo, ui::Icon::Exclamation);
    if (a != ui::Answer::Yes) return LoadOutcome::Declined;
  }
  // Cleared first, so that a pop-up request found after the load comes from this load.
  Remove(settings, tav::keys::kNotesPopup);
  LoadOptions options;
  options.silent = silent;
  options.fileUse = host.FileUse();
  // Set by the callback itself: a result other than 1 cannot tell a load that stopped from one
  // that was never started.
  bool ran = false;
  const int complete = ui::Current().RunProgress("Load File", "", [&](ui::Progress& p) {
    ran = true;
    return LoadIvrProgram(p, path, options).complete ? 1 : 0;
  });
  if (!ran) {
    log::Info("ivr", "the load of " + path + " waits for another task to end");
    return LoadOutcome::Busy;
  }
  // Also done after a failed load, because the records before the stop stay applied.
  host.RefreshLists();
  Remove(settings, tav::keys::kIvrModified);
  if (Read(settings, tav::keys::kNotesPopup)) {
    if (!silent) {
      const std::string notes = NotesFile();
      if (!fs::IsFile(notes)) WriteWholeFile(notes, "IVR Program Notes");
      host.OpenNotes(notes);
    }
    // Removed for a silent load too, so that the request does not linger after a load that shows
    // nothing.
    Remove(settings, tav::keys::kNotesPopup);
  }
  return complete == 1 ? LoadOutcome::Loaded : LoadOutcome::Failed;
}

bool NewProgramCommand(ProgramHost& host) {
  const ui::Answer a = ui::MessageBox(
      "This will delete all existing OGMs. Are you sure you wish to create a new IVR Program?",
      "New IVR", ui::Buttons::YesNo, ui::Icon::Exclamation);
  if (a != ui::Answer::Yes) return false;
  // Lines go before the files do, so that none is still using an OGM when it is deleted; the host
  // reopens them 1750 ms later.
  host.DestroyLines();
  const std::string ogms = TheFolders().ogms;
  for (const fs::FindEntry& e : fs::FindFiles(ogms + "*")) {
    if (e.isDirectory) continue;
    fs::DeleteFile(ogms + e.name);
    profile::FlushFile(ogms + e.name);
  }
  host.ArmLineSetup(1750);
  host.RefreshLists();
  const std::string settings = SettingsFile();
  Remove(settings, tav::keys::kIvrModified);
  Remove(settings, tav::keys::kIvrFile);
  fs::DeleteFile(NotesFile());
  return true;
}

}  // namespace tav::ivr
