// The keys of a mailbox file (N.mbx, section "mbx") and of a message's properties
// file (N ICMnnnnnn.ini, section "message"), with the defaults a reader uses when the
// key is missing. Read and Write them with the typed operations of store/Keys.h:
//   bool due = !Read(iniPath, keys::msg::kSentEmail);
//
// The flags are how the recorder, the notification worker and the forwarding calls
// hand a message to each other. Nothing is locked: each flag is one key written in
// one call. The worker clears unsentmessages before it scans; a message's sentemail
// and sentftp become "true" only after the server took it (a crash between the two
// sends twice, never zero times), and the next start sets unsentmessages again for
// messages still due.
#pragma once

#include "store/Keys.h"

namespace tav::keys {

inline constexpr std::string_view kMbxSection = "mbx";
inline constexpr std::string_view kMessageSection = "message";

namespace mbx {
inline constexpr BoolKey kCallScreen{kMbxSection, "callscreen", false};
inline constexpr BoolKey kRemoteAccess{kMbxSection, "remoteaccess", false};
inline constexpr TextKey kAccessCode{kMbxSection, "accesscode", ""};
inline constexpr BoolKey kSendEmail{kMbxSection, "sendemail", false};
inline constexpr TextKey kEmailAddress{kMbxSection, "emailaddress", ""};
inline constexpr BoolKey kSendEmailAudio{kMbxSection, "sendemailaudio", true};
inline constexpr BoolKey kSendEmailDelete{kMbxSection, "sendemaildelete", false};
inline constexpr BoolKey kSendFtp{kMbxSection, "sendftp", false};
inline constexpr TextKey kFtpServer{kMbxSection, "ftpserver", ""};
inline constexpr TextKey kFtpUser{kMbxSection, "ftpuser", ""};
inline constexpr TextKey kFtpPass{kMbxSection, "ftppass", ""};
inline constexpr TextKey kFtpDir{kMbxSection, "ftpdir", ""};
inline constexpr BoolKey kForwardTel{kMbxSection, "forwardtel", false};
inline constexpr TextKey kForwardNumber{kMbxSection, "forwardnumber", ""};
inline constexpr IntKey kMaxForwardAttempts{kMbxSection, "maxforwardattempts", 2};
inline constexpr IntKey kForwardFailWaitMins{kMbxSection, "forwardfailwaitmins", 20};
inline constexpr IntKey kForwardRepeat{kMbxSection, "forwardrepeat", 5};
// The number the next message gets (NextMessageNumber).
inline constexpr IntKey kMsgNo{kMbxSection, "msgno", 0};
// Some message waits for e-mail or FTP: set by the recorder, cleared by the worker.
inline constexpr BoolKey kUnsentMessages{kMbxSection, "unsentmessages", false};
inline constexpr BoolKey kUnforwardedMessages{kMbxSection, "unforwardedmessages", false};
inline constexpr IntKey kForwardAttempts{kMbxSection, "forwardattempts", 0};
inline constexpr IntKey kForwardedAttemptTime{kMbxSection, "forwardedattempttime", 0};
// Remote access lockout (engine/AccessLock.h): wrong codes counted since
// accessfailurestart, the end of the current lock and its length in minutes, and a
// notice to the owner waiting for the worker.
inline constexpr IntKey kAccessFailures{kMbxSection, "accessfailures", 0};
inline constexpr DateTimeKey kAccessFailureStart{kMbxSection, "accessfailurestart", 0};
inline constexpr DateTimeKey kAccessLockedUntil{kMbxSection, "accesslockeduntil", 0};
inline constexpr IntKey kAccessLockLength{kMbxSection, "accesslocklength", 0};
inline constexpr BoolKey kAccessLockMail{kMbxSection, "accesslockmail", false};
// Message waiting for SIP phones: the user part a phone subscribes to (empty: the
// mailbox name without blanks), and a sip: URI told of every change unasked.
inline constexpr TextKey kMwiUser{kMbxSection, "mwiuser", ""};
inline constexpr TextKey kMwiNotify{kMbxSection, "mwinotify", ""};
}  // namespace mbx

namespace msg {
inline constexpr TextKey kMailboxName{kMessageSection, "mailboxname", ""};
inline constexpr BoolKey kRead{kMessageSection, "read", false};
inline constexpr TextKey kCid{kMessageSection, "cid", ""};
inline constexpr TextKey kCallerName{kMessageSection, "callername", ""};
inline constexpr TextKey kDate{kMessageSection, "date", ""};
inline constexpr TextKey kTime{kMessageSection, "time", ""};
// "false" while the e-mail is due; missing counts as true (nothing to send).
inline constexpr BoolKey kSentEmail{kMessageSection, "sentemail", true};
// "false" while the upload is due; missing counts as true.
inline constexpr BoolKey kSentFtp{kMessageSection, "sentftp", true};
// "true" from the start of the recording until the message is stored: a message
// found with it at start-up was cut off by a stop or a crash.
inline constexpr BoolKey kRecording{kMessageSection, "recording", false};
// The audio has been through CompressMessage.
inline constexpr BoolKey kCompressed{kMessageSection, "compressed", false};
}  // namespace msg

}  // namespace tav::keys
