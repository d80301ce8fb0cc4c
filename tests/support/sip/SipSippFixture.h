// The fixture of the tests that run the sip provider's lines against SIPp, each test in
// a network namespace of its own: an account on 127.0.0.1:5070, SIPp started from the
// scenarios folder, and our stderr captured when a test reads what we logged.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/loop/RealLoop.h"
#include "platform/sip/SipLine.h"
#include "platform/sip/SipProvider.h"
#include "support/sip/SipTestSupport.h"
#include "support/TempFolder.h"

namespace tav::sip {

using namespace tav::tapi;

inline sockaddr_in Local(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

using sip::test::EventLog;
using sip::test::Peer;

class SipProviderSipp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::EnterOwnNetwork()) GTEST_SKIP() << "needs root for a network namespace";
    test::UseTestConfig(folder);
    Loop::SetCurrent(&loop);
  }
  void TearDown() override {
    lines.clear();
    Loop::SetCurrent(nullptr);
  }

  // A line of an account listening on 127.0.0.1:5070; extra keys override.
  SipLine* MakeLine(std::vector<std::pair<std::string, std::string>> extra = {}, int index = 0) {
    DeviceSettings d;
    d.index = index;
    d.section = "device" + std::to_string(index);
    d.provider = "sip";
    d.values = {{"provider", "sip"},       {"account", "0"},
                {"listenport", "5070"},    {"identity", "sip:tav@127.0.0.1:5070"},
                {"resolvconf", folder / "resolv.conf"}, {"rtpportmin", "30000"}, {"rtpportmax", "30998"}};
    for (auto& kv : extra) d.values.insert(d.values.begin(), kv);
    std::string error;
    auto line = provider->CreateLine(d, loop, error);
    EXPECT_TRUE(line) << error;
    auto* raw = static_cast<SipLine*>(line.get());
    lines.push_back(std::move(line));
    return raw;
  }

  // Opens the line for voice calls and answers the first call at its first ring.
  LONG OpenAnsweringFirstRing(SipLine* line, EventLog& ev) {
    ev.onRing = [line, &ev](DWORD ring) {
      if (ring == 0) line->Answer(1, ev.lastCall);
    };
    return line->Open(&ev, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_AUTOMATEDVOICE);
  }
  bool StartSipp(Peer& peer, const std::string& scenario, std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"-p", "5090", "-mp", "6000", "-m", "1", "-timeout", "20s"});
    return test::StartSipp(peer, std::string(TAV_SIP_SCENARIOS) + "/" + scenario, folder.path(), "sipp",
                           folder.path(), more);
  }

  // Waits for SIPp to end and returns its exit status.
  int WaitSipp(Peer& peer, int ms = 20000) {
    test::RunUntil(loop, [&] { return !peer.Running(); }, ms);
    return peer.Poll();
  }

  // Sends one request over UDP from 127.0.0.1:5095 and returns the first final
  // response (the stack answers from this process, so the loop runs meanwhile).
  std::string Request(const std::string& method, const std::string& callId, const std::string& extra = {}) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in me = Local(5095);
    ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
    const std::string text = method + " sip:line@127.0.0.1:5070 SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 127.0.0.1:5095;branch=z9hG4bK" + callId + "\r\n"
                             "From: <sip:stranger@127.0.0.1:5095>;tag=" + callId + "\r\n"
                             "To: <sip:line@127.0.0.1:5070>\r\nCall-ID: " + callId + "\r\n"
                             "CSeq: 1 " + method + "\r\nContact: <sip:stranger@127.0.0.1:5095>\r\n"
                             "Max-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
    sockaddr_in to = Local(5070);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::string response;
    test::RunUntil(loop, [&] {
      char b[4096];
      const ssize_t n = ::recv(fd, b, sizeof b, 0);
      if (n > 0 && std::string_view(b, 12) != "SIP/2.0 100 ") response.assign(b, static_cast<std::size_t>(n));
      return !response.empty();
    }, 3000);
    ::close(fd);
    return response;
  }
  static int Status(const std::string& response) {
    int status = 0;
    std::sscanf(response.c_str(), "SIP/2.0 %d", &status);
    return status;
  }

  tav::test::TempFolder folder;
  RealLoop loop;
  std::shared_ptr<Provider> provider = MakeSipProvider();
  std::vector<std::unique_ptr<ProviderLine>> lines;
};

// Our stderr goes to a file while it lives, so that a test can read what we logged.
class CaptureStderr {
 public:
  explicit CaptureStderr(const std::string& path) : path_(path) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CaptureStderr() { Restore(); }
  std::string Restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    return tav::test::ReadBytes(path_);
  }

 private:
  std::string path_;
  int saved_ = -1;
};

}  // namespace tav::sip
