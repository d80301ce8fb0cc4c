// What becomes of a recorded message (ICM) once its audio is complete, whether the
// call ended it or the next start found it cut off by a stop or a crash: a recording
// of 2.5 s or less is thrown away; a kept one gets its notification flags (e-mail,
// FTP, forward call) and is announced to the main window.
//
// Thread rules: loop thread (the engine reports are posted to the loop).
#pragma once

#include <string>

namespace tav {

class SessionTrace;

// audio: the message's WAV; mailboxFile: its mailbox's .mbx. False when the message
// was thrown away. trace may be null.
bool StoreNewMessage(const std::string& audio, const std::string& mailboxFile, SessionTrace* trace);

// Start-up: every message WAV in the MailBoxes folder whose recording never finished
// (its properties file is missing or still marked as recording, or the header claims
// more audio than the file holds) gets a true header and is stored as above, with
// level processing queued. A mailbox with messages still due for e-mail or FTP has
// its unsentmessages flag set again, since a worker run that ended in a crash had
// cleared it. A properties file still marked as recording whose audio was never
// created is removed. Returns how many messages were recovered.
int RecoverMessages();

}  // namespace tav
