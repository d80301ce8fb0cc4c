// Publishing a mailbox on a web site by FTP: web names, the HTML index page of a
// mailbox, and the removal of recordings that no longer exist here.
//
// Files are read from the MailBoxes folder (TheFolders().mailboxes). Values shown in
// the page are HTML-escaped, since caller names come from outside. Worker thread
// (or any thread with its own FtpSession).
#pragma once

#include "mailbox/FtpSession.h"

#include <functional>
#include <string>
#include <string_view>

namespace tav {

// Lower case (ASCII letters), every space an underscore.
std::string WebName(std::string_view name);
// WebName(stem) + ".wav": "Front Desk ICM000007" -> "front_desk_icm000007.wav".
std::string MessageWebName(std::string_view messageStem);
// WebName(mailbox) + ".html".
std::string IndexPageWebName(std::string_view mailbox);

// Writes the index page of mailbox (every message, in directory order) to
// outputPath, replacing it; false when it cannot be written.
bool WriteMailboxIndexPage(std::string_view mailbox, const std::string& outputPath);

// The three upload steps after Connect and SetDirectory: Put the message audio
// (messageIni with ".wav") under its web name, then the index page and the remote
// clean-up, whose failures are ignored. Returns the result of the audio Put.
// stopping may be empty.
bool PublishMessage(FtpSession& session, std::string_view mailbox, const std::string& messageIni,
                    const std::function<bool()>& stopping);
// Writes the index to a temporary file and puts it as IndexPageWebName(mailbox).
bool UploadMailboxIndexPage(FtpSession& session, std::string_view mailbox);
// Deletes every remote "*.wav" whose name is not the web name of a local "*.wav" of
// the MailBoxes folder (exact comparison). Stops early when stopping says so.
void CleanRemoteRecordings(FtpSession& session, const std::function<bool()>& stopping);

}  // namespace tav
