// The data a new installation starts with: the e-mail template, the "Default"
// mailbox, the default OGMs (a greeting that takes a message in "Default" on key 1 or
// at its end, and gives mailbox access on '*'), the system prompts with their copies
// in "Default System Prompts", and the record tone.
//
// The spoken files are made at build time from app/data/Prompts.txt and found in the
// payload folder (PayloadFolder()), laid out as the data folder is ("OGMs/",
// "System Prompts/"); the rest is written here.
//
// Loop thread, before the lines are built.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/Folders.h"

namespace tav::defaultdata {

inline constexpr std::string_view kDefaultMailbox = "Default";
inline constexpr std::string_view kDefaultSystemPrompts = "Default System Prompts";
inline constexpr std::string_view kEmailTemplateName = "Email Template.txt";
// The four default OGMs.
extern const std::vector<std::string_view> kDefaultOgms;
// The named system prompts and the 33 words of number reading (without "RecordTone").
extern const std::vector<std::string_view> kSpokenPrompts;

// The body template installed as "Email Template.txt" (CR LF line ends).
std::string EmailTemplateText();

// The built prompts: $TAVLORN_DEFAULT_DATA when set, else "default-data/" beside the
// program, else "../share/tavlorn/default-data/" from the program's folder; the
// first that exists (ends with '/'). Empty when none does.
std::string PayloadFolder();

// A folder that has neither a settings file nor any OGM counts as new.
// Creates path (and its missing parents); path itself becomes mode 0700 (02770 inside
// a setgid folder: the shared system-wide data folder).
bool CreatePrivateFolder(const std::string& path);
bool IsNewDataFolder(const Folders& folders);

struct InstallReport {
  bool ok = false;                    // every folder and written file is there
  std::vector<std::string> missing;   // spoken files the payload lacked ("OGMs/...")
};

// Creates the data folder and its subfolders and installs the default data into
// them, replacing files of the same names (as a reinstallation does); settings.ini
// and messages are left alone. payload may be empty (then only the written files and
// the record tone are installed, and every spoken file is reported missing).
InstallReport Install(const Folders& folders, const std::string& payload);

// Where the copies of the system prompts go: data + "Default System Prompts/".
std::string DefaultPromptsFolder(const Folders& folders);

}  // namespace tav::defaultdata
