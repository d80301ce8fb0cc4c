// LoadIvrProgram: reads an .ivr file record by record and writes each one into the
// live folders as it goes, so a load that fails part-way leaves the records before
// the failure applied. It runs as the task of a progress box (status lines, bar,
// Cancel). Every error is shown in a box titled "Error" unless the load is silent.
//
// Safety, since a file may come from anywhere (a remote update is unattended):
// - file names stay inside their folder (IsSafeEntryName), sizes are checked against
//   the bytes left before anything is written, and every target is replaced through
//   a temporary file in its own folder and a rename, so no torn file is ever seen;
// - settings records cannot inject keys or sections;
// - OGMs that start programs: a silent load turns `open` off (unless [remote]
//   allowprograms) and clears play, record and program paths outside the data
//   folder; an interactive load asks the owner before such OGMs may start programs.
//
// Loop thread (the progress box keeps the loop turning).
#pragma once

#include <string>
#include <vector>

#include "platform/ui/Ui.h"
#include "store/Keys.h"

namespace tav::ivr {

namespace keys {
// Lets remote updates keep OGMs that start programs.
inline constexpr BoolKey kAllowPrograms{tav::keys::kRemote, "allowprograms", false};
}  // namespace keys

// Whether a line is playing or recording a file right now.
class FileUseProbe {
 public:
  virtual ~FileUseProbe() = default;
  virtual bool IsInUse(const std::string& path) = 0;
};

struct LoadOptions {
  bool silent = false;
  FileUseProbe* fileUse = nullptr;  // null: no file counts as in use
  // Test hook: how long one try of the in-use wait lasts (100 ms in use).
  int waitTryMs = 100;
};

struct LoadResult {
  bool complete = false;  // the end record was reached
  std::string error;      // the error text of a failed load (shown unless silent)
  // OGM properties files written whose OGM starts a program.
  std::vector<std::string> programOgms;
};

// How often the in-use wait tries before it goes on.
inline constexpr int kInUseTries = 599;

LoadResult LoadIvrProgram(ui::Progress& progress, const std::string& path, const LoadOptions& options);
bool LoadIvrProgram(ui::Progress& progress, const std::string& path, bool silent);

// Turns off what a program from elsewhere may not do in an OGM properties file:
// `open`, and play, record and program paths outside the data folder. True when
// anything was changed.
bool RestrictOgmPrograms(const std::string& iniPath);

// True when a load writes a settings record of these names: a name that could start
// another section or key is skipped.
bool IsLoadableSetting(std::string_view section, std::string_view key);

// True when a path an OGM names (before variables are put in) lies inside the data
// folder: relative without "..", or absolute below the data folder.
bool IsInsideDataFolder(std::string_view path);

}  // namespace tav::ivr
