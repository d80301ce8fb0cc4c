// What the SIP tests share: a network namespace of their own with only loopback, peers
// started and stopped by the test, a real loop run in bounded waits, and a recorder of
// the events a provider line reports.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop/RealLoop.h"
#include "platform/process/Process.h"
#include "support/audio/ToneMeter.h"
#include "support/audio/WavBytes.h"
#include "support/TempFolder.h"
#include "platform/tapi/Provider.h"

namespace tav::sip::test {

// Moves this process into a new network namespace with loopback up, so nothing the
// test does can reach another machine and peers see only 127.0.0.1. Needs root
// (CAP_SYS_ADMIN); returns false (and the test skips) without it.
inline bool EnterOwnNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return ok;
}

// The test's folder as the configuration home (telephony.ini goes there), with a
// resolver file that names only 127.0.0.1, so no lookup leaves the namespace.
inline void UseTestConfig(const tav::test::TempFolder& folder) {
  ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  std::ofstream(folder / "resolv.conf") << "nameserver 127.0.0.1\n";
}

// A peer program, stopped (SIGTERM, then SIGKILL) when the object goes.
class Peer {
 public:
  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() { Stop(); }

  bool Start(std::vector<std::string> args, const std::string& logPath, const std::string& cwd = {}) {
    process::StartOptions options;
    options.nullStdin = true;
    options.stdoutFile = logPath;
    options.stderrFile = logPath;
    options.workingFolder = cwd;
    // A group of its own, so that stopping it also stops what it started.
    options.ownProcessGroup = true;
    options.callerWaits = true;
    const process::Started child = process::StartProgram(args, options);
    log_ = logPath;
    pid_ = child.ok ? child.pid : 0;
    return child.ok;
  }
  // Exit status once it has ended by itself, -1 while it runs (or was killed).
  int Poll() {
    if (pid_ == 0) return status_;
    if (const std::optional<int> st = process::PollProgram(pid_)) {
      pid_ = 0;
      status_ = *st;
    }
    return status_;
  }
  bool Running() { return Poll() == -1 && pid_ != 0; }
  pid_t Pid() const { return pid_; }
  void Stop() {
    if (pid_ == 0) return;
    process::StopProgram(pid_, 2000);
    pid_ = 0;
  }
  std::string Log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  pid_t pid_ = 0;
  int status_ = -1;
  std::string log_;
};

// SIPp running scenario (a path) on 127.0.0.1 with the media on 127.0.0.1, without a
// terminal, a time-out counted as a failure, its messages traced into logFolder/NAME.log
// and its output into logFolder/NAME.out; more: the test's own options.
inline bool StartSipp(Peer& peer, const std::string& scenario, const std::string& logFolder,
                      const std::string& name, const std::string& cwd, const std::vector<std::string>& more) {
  std::vector<std::string> args = {"sipp", "-sf", scenario, "-i", "127.0.0.1", "-mi", "127.0.0.1",
                                   "-nostdin", "-timeout_error", "-trace_logs",
                                   "-log_file", logFolder + name + ".log"};
  args.insert(args.end(), more.begin(), more.end());
  return peer.Start(args, logFolder + name + ".out", cwd);
}

// Runs the loop until pred() or timeoutMs of real time.
inline bool RunUntil(RealLoop& loop, const std::function<bool()>& pred, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    loop.RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
inline void RunFor(RealLoop& loop, int ms) {
  RunUntil(loop, [] { return false; }, ms);
}

// baresip's control port: netstring commands, events back (which we do not need).
class BaresipControl {
 public:
  bool Connect(RealLoop& loop) {
    return RunUntil(loop, [&] {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(4444);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
      ::close(fd_);
      fd_ = -1;
      return false;
    }, 10000);
  }
  ~BaresipControl() {
    if (fd_ >= 0) ::close(fd_);
  }
  void Command(const std::string& command, const std::string& params) {
    const std::string json = "{\"command\":\"" + command + "\",\"params\":\"" + params + "\",\"token\":\"t\"}";
    const std::string net = std::to_string(json.size()) + ":" + json + ",";
    ASSERT_EQ(::send(fd_, net.data(), net.size(), MSG_NOSIGNAL), static_cast<ssize_t>(net.size()));
  }

 private:
  int fd_ = -1;
};

// A baresip configuration folder: one account line, the microphone played from a WAV
// file, what it hears saved in snd (the sndfile module's *-dec.wav), SIP on
// 127.0.0.1:5080 and its control port on 4444 (BaresipControl).
inline void WriteBaresipConfig(const std::string& conf, const std::string& mic, const std::string& snd,
                               const std::string& account) {
  std::filesystem::create_directories(conf);
  std::filesystem::create_directories(snd);
  std::ofstream(conf + "/config")
      << "sip_listen 127.0.0.1:5080\nnet_interface 127.0.0.1\ndns_server 127.0.0.1:53\n"
      << "audio_source aufile," << mic << "\naudio_player aubridge,nil\n"
      << "audio_alert aubridge,nil\nausrc_srate 8000\nauplay_srate 8000\nrtp_ports 42000-42100\n"
      << "module_path /usr/lib/baresip/modules\nmodule g711.so\nmodule aufile.so\nmodule aubridge.so\n"
      << "module sndfile.so\nmodule cons.so\nmodule_tmp account.so\nmodule_app menu.so\n"
      << "module_app ctrl_tcp.so\nsnd_path " << snd << "\nctrl_tcp_listen 127.0.0.1:4444\n"
      << "cons_listen 127.0.0.1:5555\n";
  std::ofstream(conf + "/accounts") << account << "\n";
}

// The WAV file baresip saved of what it heard in snd, or empty.
inline std::string BaresipHeardFile(const std::string& snd) {
  for (const auto& f : std::filesystem::directory_iterator(snd))
    if (f.path().string().find("-dec.wav") != std::string::npos) return f.path().string();
  return {};
}

// The events of one provider line, as text lines and as values.
class EventLog final : public tapi::LineEvents {
 public:
  std::vector<std::string> lines;
  std::string digits;
  tapi::DWORD lastCall = 0;
  tapi::CallerId caller;
  std::vector<tapi::DWORD> rings;
  std::vector<std::pair<tapi::DWORD, tapi::DWORD>> states;  // state, mode
  std::vector<std::pair<tapi::DWORD, tapi::LONG>> replies;
  int generated = 0;
  int faxTones = 0;
  std::function<void(tapi::DWORD ring)> onRing;
  std::function<void(tapi::DWORD state)> onState;

  tapi::DWORD CallOffered(const tapi::CallerId& c) override {
    caller = c;
    lines.push_back("offered " + c.number + "|" + c.name);
    return ++lastCall;
  }
  void CallerIdChanged(tapi::DWORD, const tapi::CallerId& c) override { caller = c; }
  void CallState(tapi::DWORD, tapi::DWORD state, tapi::DWORD mode) override {
    states.emplace_back(state, mode);
    lines.push_back("state " + std::to_string(state));
    if (onState) onState(state);
  }
  void Ringing(tapi::DWORD ring) override {
    rings.push_back(ring);
    if (onRing) onRing(ring);
  }
  void DigitReceived(tapi::DWORD, char digit, tapi::DWORD) override { digits += digit; }
  void MediaDetected(tapi::DWORD, tapi::DWORD mode) override {
    if (mode == tapi::LINEMEDIAMODE_G3FAX) ++faxTones;
  }
  void GenerateFinished(tapi::DWORD, tapi::DWORD) override { ++generated; }
  void Reply(tapi::DWORD id, tapi::LONG result) override { replies.emplace_back(id, result); }

  bool HasState(tapi::DWORD state) const {
    for (const auto& s : states)
      if (s.first == state) return true;
    return false;
  }
  tapi::DWORD ModeOf(tapi::DWORD state) const {
    for (const auto& s : states)
      if (s.first == state) return s.second;
    return 0;
  }
};

// A 16-bit mono WAV's samples (the data chunk), or empty.
inline std::vector<std::int16_t> ReadWavSamples(const std::string& path, int* rate = nullptr) {
  std::ifstream in(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> out;
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0) return out;
  std::size_t p = 12;
  while (p + 8 <= b.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, &b[p + 4], 4);
    if (b.compare(p, 4, "fmt ") == 0 && rate != nullptr && p + 12 <= b.size()) std::memcpy(rate, &b[p + 12], 4);
    if (b.compare(p, 4, "data") == 0) {
      const std::size_t n = std::min<std::size_t>(size, b.size() - p - 8) / 2;
      out.resize(n);
      std::memcpy(out.data(), &b[p + 8], n * 2);
      return out;
    }
    p += 8 + size + (size & 1);
  }
  return out;
}

inline void WriteWav(const std::string& path, const std::vector<std::int16_t>& s, int rate = 8000) {
  tav::test::WritePcm16Wav(path, s, static_cast<std::uint32_t>(rate));
}

inline std::vector<std::int16_t> Sine(int hz, int ms, int amplitude = 8000, int rate = 8000) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(rate * ms / 1000));
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return s;
}

using tav::test::BestToneShare;
using tav::test::ToneShare;

// A NOTIFY a SIP test peer received: its Subscription-State and its body's fields,
// field names in lower case ("messages-waiting" -> "yes").
struct Notify {
  std::string subscriptionState;
  std::map<std::string, std::string> body;  // "messages-waiting" -> "yes"
};

inline std::string TrimHeader(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

inline std::string LowerText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The NOTIFY requests SIPp received, in order, from its -trace_msg file.
inline std::vector<Notify> NotifiesIn(const std::string& trace) {
  std::vector<Notify> out;
  std::size_t at = 0;
  while ((at = trace.find("\nNOTIFY sip:", at)) != std::string::npos) {
    const std::size_t end = trace.find("\n------", at);
    const std::string message = trace.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end == std::string::npos ? trace.size() : end;
    Notify n;
    bool inBody = false;
    std::size_t p = 0;
    while (p < message.size()) {
      std::size_t q = message.find('\n', p);
      if (q == std::string::npos) q = message.size();
      const std::string line = TrimHeader(message.substr(p, q - p));
      p = q + 1;
      if (!inBody && line.empty()) {
        inBody = true;
        continue;
      }
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string key = LowerText(TrimHeader(line.substr(0, colon)));
      const std::string value = TrimHeader(line.substr(colon + 1));
      if (inBody) n.body[key] = value;
      else if (key == "subscription-state") n.subscriptionState = value;
    }
    out.push_back(n);
  }
  return out;
}

}  // namespace tav::sip::test
