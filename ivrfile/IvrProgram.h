// The procedures around the .ivr format: saving with the choices file "save.dat",
// loading with its confirmation and the program notes, and "New IVR". What they
// need of the main window comes through ProgramHost, so they run the same under the
// window, headless and in tavctl.
//
// Loop thread only.
#pragma once

#include <functional>
#include <string>

#include "ivrfile/LoadIvrProgram.h"

namespace tav::ivr {

class ProgramHost {
 public:
  virtual ~ProgramHost() = default;
  // The main window's OGM list and mailbox list.
  virtual void RefreshLists() {}
  // "New IVR": close and discard every line, and open them again after ms.
  virtual void DestroyLines() {}
  virtual void ArmLineSetup(int /*ms*/) {}
  // Opens the notes file as OpenNotesFile does.
  virtual void OpenNotes(const std::string& path);
  // Asked whether a line plays or records a file; null: none does.
  virtual FileUseProbe* FileUse() { return nullptr; }
};

// The host of nothing: tavctl and tests.
ProgramHost& NoHost();

// The notes in the desktop's program for text files (platform/shell); where none
// opens them, in the program's own text window, so they can always be read and
// edited; else a box says why. Both come with the opener's verdict (shell::OpenDocument).
void OpenNotesFile(const std::string& path);

// "save.dat" of the data folder.
std::string SaveChoicesFile();
// "notes.txt" of the data folder.
std::string NotesFile();

// What the "Save IVR Program" dialog resets when it opens: no prompts, one settings
// entry that sets the receiver's answering OGM to ours, notes on, pop-up off.
void ResetSaveDialogChoices(const std::string& choicesPath);

// "Save as IVR Program File...": `ivrfile` into `filename`, the dialogs (false:
// cancelled; none yet: go on), `filename` back into `ivrfile` and `ivrfiledir`, then
// the save in a progress box "Save File"; a complete save removes `ivrmodified`.
bool SaveProgramCommand(const std::function<bool(const std::string& choicesPath)>& dialogs = {});

enum class LoadOutcome {
  Loaded,    // the end record was reached
  Failed,    // stopped by an error or Cancel (records before it are applied)
  Declined,  // the owner said No to replacing unsaved OGM changes
  Busy,      // another long task holds the progress box: try again when it ends
};

// The load of the menu, of the command line (not silent) and of a remote update
// (silent).
LoadOutcome LoadProgram(const std::string& path, bool silent, ProgramHost& host = NoHost());

// "New IVR"; false when the owner said No.
bool NewProgramCommand(ProgramHost& host = NoHost());

}  // namespace tav::ivr
