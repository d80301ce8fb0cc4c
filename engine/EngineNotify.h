// The engine's reports to the main window (the engine notification window). One
// method per window message, its number in the comment; "sent" messages are direct
// calls on the loop thread, "posted" ones are posted through the loop and delivered
// only if a receiver is still set when they run.
//
// The application object sets the receiver while it exists; with none set every
// report is dropped. Loop thread only (the receiver is not owned).
#pragma once

#include <string>

namespace tav {

class EngineNotify {
 public:
  virtual ~EngineNotify() = default;

  // WM_USER+3 (sent): play this file on the announcement device.
  virtual void AnnounceCall(const std::string& path) = 0;
  // WM_USER+4 (sent): a message recording starts; screenCalls when its mailbox lets
  // the owner listen live. iniPath: the ICM's properties file.
  virtual void MessageRecordingStarted(bool screenCalls, const std::string& iniPath) = 0;
  // WM_USER+5 (sent): a message is played to its owner.
  virtual void MessagePlayed(const std::string& iniPath) = 0;
  // WM_USER+6 (sent): a message was deleted or discarded.
  virtual void MessageDeleted(const std::string& iniPath) = 0;
  // WM_USER+7 (posted): a message awaits e-mail or FTP.
  virtual void MessagesAwaitDispatch() = 0;
  // WM_USER+8 (posted): a message awaits forwarding by telephone.
  virtual void MessagesAwaitForwarding() = 0;
  // WM_USER+9 (sent): a forward call connected; the receiver fills mailboxFile with
  // the mailbox the forward scheduler chose.
  virtual void ForwardCallConnected(std::string& mailboxFile) = 0;
  // WM_USER+10 (sent): the caller-ID pop-up, "line name\r\nnumber\r\nname".
  virtual void CallerIdPopup(const std::string& text) = 0;
  // WM_USER+11 (posted): a new message is stored.
  virtual void NewMessageStored() = 0;
};

void SetEngineNotify(EngineNotify* receiver);
EngineNotify* GetEngineNotify();

// Posts one of the posted messages through Loop::Current(); dropped when no loop is
// current or no receiver is set at delivery.
void PostEngineNotify(void (EngineNotify::*message)());

}  // namespace tav
