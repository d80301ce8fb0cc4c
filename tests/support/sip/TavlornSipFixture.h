// Whole calls through the real program: tavlorn --headless on a fresh data folder
// with SIP lines on 127.0.0.1:5060, in a network namespace of the test's own (only
// loopback), with the softphones and SIPp the test starts and stops. The program is
// watched through its --verbose trace (one "lineN state ..." line per step) and the
// files it writes.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/loop/RealLoop.h"
#include "support/sip/SipTestSupport.h"
#include "support/RunProgram.h"
#include "support/TempFolder.h"

namespace tav::integration {

namespace siptest = tav::sip::test;

class TavlornSip : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {TAVLORN_PATH, TAVCTL_PATH, "/usr/bin/baresip", "/usr/bin/sipp", "/usr/bin/sox"}) {
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not there";
    }
    if (!siptest::EnterOwnNetwork()) GTEST_SKIP() << "needs root for a network namespace";
    for (const char* sub : {"config", "home", "run", "scratch"}) std::filesystem::create_directories(folder / sub);
    data = folder / "data/";
    // The program, its tavctl and the peers find their files through these.
    ::setenv("TAVLORN_CONFIG_DIR", (folder / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("HOME", (folder / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder / "run").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::ofstream(folder / "resolv.conf") << "nameserver 127.0.0.1\n";
    Loop::SetCurrent(&loop);
  }
  void TearDown() override {
    tavlorn.Stop();
    Loop::SetCurrent(nullptr);
  }

  // telephony.ini: one account on 127.0.0.1:5060 (UDP or TCP) ringing every second,
  // with `lines` lines.
  void WriteLines(int lines, const std::string& transport = "udp") {
    std::ofstream ini(folder / "config/telephony.ini");
    ini << "[account0]\nidentity=sip:tavlorn@127.0.0.1\nlistenport=5060\nringinterval=1\ntransport=" << transport << "\n"
        << "rtpportmin=40000\nrtpportmax=40998\nresolvconf=" << (folder / "resolv.conf") << "\n";
    for (int i = 0; i < lines; ++i) ini << "[device" << i << "]\nprovider=sip\naccount=0\n";
  }

  // Starts tavlorn; true once its default data is installed and its SIP account
  // listens.
  bool StartTavlorn() {
    // Bounded even if this process is killed before TearDown (a ctest time-out).
    if (!tavlorn.Start({"timeout", "300", TAVLORN_PATH, "--headless", "--verbose", "--data", data},
                       folder / "tavlorn.err"))
      return false;
    return siptest::RunUntil(loop, [&] {
      return tav::test::ReadBytes(folder / "config/sipstate.ini").find("state=off") != std::string::npos;
    }, 20000);
  }

  // tavctl ini set, as the owner would while the program runs.
  void Set(const std::string& file, const std::string& section, const std::string& key, const std::string& value) {
    const tav::test::ProgramResult r =
        tav::test::RunProgram({TAVCTL_PATH, "--data", data, "ini", "set", file, section, key, value}, folder / "scratch");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string Get(const std::string& file, const std::string& section, const std::string& key) {
    const tav::test::ProgramResult r =
        tav::test::RunProgram({TAVCTL_PATH, "--data", data, "ini", "get", file, section, key}, folder / "scratch");
    std::string v = r.out;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
  }

  std::string Trace() const { return tavlorn.Log(); }
  // Waits for `text` in the trace after position `from`; returns its position or npos.
  std::size_t WaitTrace(const std::string& text, int ms, std::size_t from = 0) {
    std::size_t at = std::string::npos;
    siptest::RunUntil(loop, [&] {
      const std::string t = Trace();
      at = from < t.size() ? t.find(text, from) : std::string::npos;
      return at != std::string::npos;
    }, ms);
    return at;
  }

  // SIPp with a scenario of the provider tests or of this folder, in the scratch folder.
  bool StartSipp(siptest::Peer& peer, const std::string& scenario, const std::string& name,
                 std::vector<std::string> more) {
    return siptest::StartSipp(peer, scenario, folder.path(), name, folder / "scratch", more);
  }
  int WaitEnd(siptest::Peer& peer, int ms) {
    siptest::RunUntil(loop, [&] { return !peer.Running(); }, ms);
    return peer.Poll();
  }

  // The samples of a message WAV (8000 Hz, 16-bit) and its length in seconds.
  static double Seconds(const std::vector<std::int16_t>& samples) { return static_cast<double>(samples.size()) / 8000.0; }

  // How much of x (8000 Hz) is a tone at hz, in seconds: quarter-second windows with
  // most of their power at hz (the stored audio's level may have been processed).
  static double ToneSeconds(const std::vector<std::int16_t>& x, int hz) {
    int windows = 0;
    for (std::size_t from = 0; from + 2000 <= x.size(); from += 2000)
      windows += siptest::ToneShare(x, from, 2000, hz) > 0.8 ? 1 : 0;
    return windows * 0.25;
  }

  // What the mailbox holds: "Default ICMnnnnnn.wav" files.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    if (!std::filesystem::is_directory(data + "MailBoxes")) return out;
    for (const auto& f : std::filesystem::directory_iterator(data + "MailBoxes")) {
      const std::string n = f.path().filename().string();
      if (n.starts_with("Default ICM") && n.ends_with(".wav")) out.push_back(f.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  tav::test::TempFolder folder;
  std::string data;
  RealLoop loop;
  siptest::Peer tavlorn;
};

}  // namespace tav::integration
