// What the windows' file dialogs share. Name filters list each extension in both
// letter cases: data made on a case-blind file system names its audio "HELLO.WAV" as
// often as "hello.wav", and some desktops' file dialogs match patterns exactly.
// A browsed program goes into a command-line setting in the form the command-line
// rules (platform/process/CommandLine.h) read back as the same one program.
//
// GUI thread only (ChooseProgram); the rest are pure functions.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/ui/Ui.h"

namespace tav {

inline constexpr std::string_view kAllFilesFilter = "All Files (*)";

// "Wav Files (*.wav *.WAV)" for ("Wav Files", {"wav"}); extensions without the dot.
std::string FileFilter(std::string_view name, std::initializer_list<std::string_view> extensions);

// The path as it is when it has no blank, else with each blank-holding component
// in double quotes ("/opt/\"My Tools\"/run"): a value that begins and ends with a
// quote loses both when the settings file is read, and a dialog's absolute path never
// begins with one. Empty when no command line can hold the path: the rules have no
// way to write a double quote, and a '%' would start a call-variable reference.
std::string ProgramForCommandLine(std::string_view path);

// The open dialog of the request for a program; the chosen path in its command-line
// form, or empty after Cancel or after the box that says the path cannot be used.
std::string ChooseProgram(const ui::FileDialogRequest& request);

}  // namespace tav
