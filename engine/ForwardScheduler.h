// The forward scheduler: decides when a mailbox that forwards its new messages by
// telephone gets its next outgoing call, and places it on the first line. The
// application runs it from its forwarding timer (first after 5000 ms, then every
// kRearmMs while Run asks for it, and 3500 ms after a new forwarding message).
//
// Per mailbox ([mbx] of N.mbx): forwardtel and unforwardedmessages make it pending;
// it is due while forwardattempts < maxforwardattempts and the last attempt
// (forwardedattempttime, local seconds since 1970) lies more than forwardfailwaitmins
// in the past. An attempt counts when the call is placed, whatever becomes of it;
// only the owner pressing 1 on the call clears unforwardedmessages.
//
// Thread rules: loop thread only ("now" comes from store/Clock). Ownership: the line
// is not owned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

// What the scheduler needs of the first line (the application wraps its LTapiLine).
class ForwardLine {
 public:
  virtual ~ForwardLine() = default;
  // Open and carrying a call, or placing one.
  virtual bool IsBusy() const = 0;
  // Places the outgoing call; its success is not looked at.
  virtual void MakeCall(std::string_view number) = 0;
};

class ForwardScheduler {
 public:
  static constexpr int kRearmMs = 7000;

  // mailboxFolder empty: the MailBoxes folder at each run.
  explicit ForwardScheduler(std::string mailboxFolder = {});

  // One run of the timer. firstLine is null when there are no lines. Returns true
  // when the timer is to be armed again for kRearmMs.
  bool Run(ForwardLine* firstLine);

  // The mailbox file the scheduler looked at last: after a call was placed, the one
  // called (the outgoing call's session asks for it when the call connects).
  const std::string& ForwardMailbox() const { return forwardMailbox_; }

 private:
  void SetForwardMailbox(const std::string& path);

  std::string folder_;
  std::string forwardMailbox_;
};

// forwardedattempttime is a plain integer of seconds; read it whole (it outgrows an
// int in 2038).
std::int64_t ReadForwardAttemptTime(const std::string& mailboxFile);
bool WriteForwardAttemptTime(const std::string& mailboxFile, std::int64_t localSeconds);

}  // namespace tav
