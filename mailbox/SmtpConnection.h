// One TCP connection to a mail server, plain or TLS (OpenSSL), non-blocking: every
// wait polls the observer each tick and gives up after the idle limit, so a server
// that stops talking cannot hold the worker and a stop request is seen within a tick.
//
// Owns its socket and TLS state; closed by the destructor. One thread.
#pragma once

#include "mailbox/SmtpClient.h"
#include "mailbox/SmtpReply.h"

#include <memory>
#include <string>
#include <string_view>

struct addrinfo;

namespace tav {

class SmtpConnection {
 public:
  SmtpConnection(MailObserver& observer, const SmtpTiming& timing);
  ~SmtpConnection();
  SmtpConnection(const SmtpConnection&) = delete;
  SmtpConnection& operator=(const SmtpConnection&) = delete;

  // Creates the socket for the address's family; false when none can be had.
  bool Open(const addrinfo& address);
  // Connects within the idle limit.
  bool Connect(const addrinfo& address);
  // TLS handshake on the connected socket; the certificate must chain to the
  // system's store (or caFile) and name host. Bytes read before it are dropped.
  bool StartTls(const std::string& host, const std::string& caFile);
  bool Send(std::string_view bytes);
  // The next whole reply's code; 0 after a wait without bytes, a stop, a closed or
  // failing connection. The lines are in reply (when given).
  int ReadReply(SmtpReply* reply = nullptr);
  void Close();

 private:
  enum class Wait { Ready, Stopped, TimedOut, Failed };
  Wait WaitFor(short events);
  // Fills in_; false when nothing more can be had.
  bool Fill();

  MailObserver& observer_;
  SmtpTiming timing_;
  int fd_ = -1;
  struct Tls;
  std::unique_ptr<Tls> tls_;
  std::string in_;
  std::size_t inPos_ = 0;
  SmtpReplyReader reader_;
};

}  // namespace tav
