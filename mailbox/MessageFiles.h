// Messages of a mailbox: a message is the pair "N ICMnnnnnn.wav" (audio) and
// "N ICMnnnnnn.ini" (properties, section "message") in the MailBoxes folder, where N
// is the mailbox name and nnnnnn the message number with six zero-padded digits. The
// number is the message's identity inside its mailbox.
//
// Mailbox names are the base names of the .mbx files and are used as given; file
// names are matched without regard to case (platform/fs). Every function here reads
// and writes the files at once and keeps nothing; all are safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

inline constexpr std::uint32_t kMessageNumberCount = 1000000;

// Folder + N + ".mbx". folder defaults to the MailBoxes folder (store/Folders.h).
std::string MailboxFilePath(std::string_view mailbox);
std::string MailboxFilePath(std::string_view folder, std::string_view mailbox);

// "folder/N ICMnnnnnn" without extension, and the two files of the pair.
std::string MessageStem(std::string_view folder, std::string_view mailbox, std::uint32_t number);
std::string MessageIniPath(std::string_view folder, std::string_view mailbox, std::uint32_t number);
std::string MessageWavPath(std::string_view folder, std::string_view mailbox, std::uint32_t number);
std::string MessageIniPath(std::string_view mailbox, std::uint32_t number);
std::string MessageWavPath(std::string_view mailbox, std::uint32_t number);
// The audio of a message given by its .ini path.
std::string MessageAudioPath(std::string_view iniPath);
// The number in a message file name ("Sales ICM000012.ini" gives 12), or nothing when
// the name is not "<mailbox> ICM" + six digits + an extension.
std::optional<std::uint32_t> MessageNumberOf(std::string_view path);

// The number for a new message of the mailbox, from its msgno key (default 0); msgno
// is advanced past it at once, so two recordings never get the same number. Numbers
// run 000000 to 999999 and then start again at 000000. A number whose .ini or .wav
// still exists is passed over (an old message is never overwritten), unless all are
// taken. The caller creates the pair under MessageIniPath/MessageWavPath.
std::uint32_t NextMessageNumber(std::string_view folder, std::string_view mailbox);
std::uint32_t NextMessageNumber(std::string_view mailbox);

// The .ini paths of the mailbox's messages (every "N ICM*.ini"), in directory order
// (sorted by name without regard to case).
std::vector<std::string> ListMessages(std::string_view folder, std::string_view mailbox);
std::vector<std::string> ListMessages(std::string_view mailbox);

// Deletes both files of the pair (the .wav first); true when neither is left.
bool DeleteMessage(std::string_view folder, std::string_view mailbox, std::uint32_t number);
bool DeleteMessage(std::string_view mailbox, std::uint32_t number);
bool DeleteMessageFiles(std::string_view iniPath);

// Sets read to "true" unless it already is. Returns false when it could not be
// written.
bool MarkRead(const std::string& iniPath);

// The notification flags of one message (MailboxKeys.h): due means the key holds
// "false"; a missing key is not due.
bool IsEmailDue(const std::string& iniPath);
bool IsFtpDue(const std::string& iniPath);

}  // namespace tav
