// Whole scripted calls per second, as `tavctl call` runs them: the line manager's
// TAPI line on a virtual device, the real call session, player and recorder, all in
// virtual time. Each call rings four times, hears a 2 s menu, presses 1 for a number
// entry OGM, types 1234#, hears the record tone and leaves a 20 s message, then hangs
// up (about 45 s of call time).
//
// The process is pinned to one core, so the player's feeding threads and the loop
// share it: the rate is what one core gives. The level processing of the messages is
// left out (it runs on a background queue after the call, apart from the call's own
// work); the message files are written and removed between calls.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/TavctlCallRun.h"
#include "engine/AlcQueue.h"
#include "platform/loop/VirtualLoop.h"
#include "platform/tapi/virtual/CallScript.h"
#include "platform/tapi/virtual/VirtualLine.h"
#include "store/Folders.h"

namespace tav {
namespace {

namespace fsys = std::filesystem;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

void WriteText(const fsys::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// 16-bit mono 8000 Hz; a tone that rises and falls, so the recorder hears sound.
void WriteWav(const fsys::path& path, double seconds, double hz) {
  const auto frames = static_cast<std::uint32_t>(seconds * 8000);
  std::string pcm;
  pcm.reserve(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double envelope = 0.2 + 0.15 * std::sin(2 * M_PI * 0.7 * i / 8000);
    const auto v = static_cast<std::int16_t>(32767 * envelope * std::sin(2 * M_PI * hz * i / 8000));
    pcm += static_cast<char>(v & 0xFF);
    pcm += static_cast<char>((v >> 8) & 0xFF);
  }
  auto u32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  auto u16 = [](std::uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
  WriteText(path, "RIFF" + u32(36 + static_cast<std::uint32_t>(pcm.size())) + "WAVEfmt " + u32(16) + u16(1) +
                      u16(1) + u32(8000) + u32(16000) + u16(2) + u16(16) + "data" +
                      u32(static_cast<std::uint32_t>(pcm.size())) + pcm);
}

// Reads a 16-bit mono 8000 Hz WAV written by WriteWav.
std::vector<std::int16_t> ReadWav(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> pcm;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
    pcm.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return pcm;
}

// The data folder of the benchmark's program, under root.
fsys::path MakeData(const fsys::path& root) {
  std::string tmpl = (root / "tav-callbench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return {};
  const fsys::path dir(tmpl);
  for (const char* sub : {"System Prompts", "MailBoxes", "OGMs", "Logs"}) fsys::create_directories(dir / sub);
  for (const char* p : {"GoodBye", "InvalidOption", "InvalidNumber", "RecordTone", "LeaveMessage"})
    WriteWav(dir / "System Prompts" / (std::string(p) + ".wav"), 0.5, 440);
  WriteText(dir / "settings.ini", "[line0]\nuse=true\ndevice=0\nname=Line 1\n");
  WriteWav(dir / "OGMs/Default Answering Message.wav", 2.0, 300);
  WriteText(dir / "OGMs/Default Answering Message.ini", "[ivr]\nwait=3\npress1=go\npress1go=Account\n");
  WriteWav(dir / "OGMs/Account.wav", 1.5, 320);
  WriteText(dir / "OGMs/Account.ini",
            "[ivr]\ntype=enternumber\nvarname=account\nmaxdigits=6\nwait=5\n"
            "press#=mailbox\npress#mbx=Default\npress#mbxmessage=false\n");
  WriteText(dir / "MailBoxes/Default.mbx", "[mbx]\nmsgno=0\n");
  WriteWav(dir / "voice20.wav", 20.0, 500);
  return dir;
}

void RemoveMessages(const fsys::path& dir) {
  std::error_code ec;
  for (const auto& e : fsys::directory_iterator(dir / "MailBoxes", ec))
    if (e.path().filename().string().find(" ICM") != std::string::npos) fsys::remove(e.path(), ec);
}

// range(0): 0 the data folder in memory (/dev/shm), so the flushes of the settings
// files cost what the engine asks of the system, not the disk's time; 1 on disk (the
// temporary folder), as a real installation would see it.
void BM_ScriptedCalls(benchmark::State& state) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);

  const bool inMemory = state.range(0) == 0 && fsys::is_directory("/dev/shm");
  state.SetLabel(inMemory ? "data in memory" : "data on disk");
  const fsys::path dir = MakeData(inMemory ? fsys::path("/dev/shm") : fsys::temp_directory_path());
  if (dir.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  UseDataFolder(dir.string());
  // Level processing is the background queue's work, after the call.
  AlcQueue queue((dir / "bgalc.dat").string(), [](const std::string&, const LThread&) {});
  AlcQueue* previousQueue = SetAlcQueue(&queue);

  // The caller's voice is read once: loading it is the virtual caller's work.
  std::optional<tapi::CallScript> script = tapi::CallScript::Parse(
      "wait 19\nkey 1\nwait 2\nkey 1\nkey 2\nkey 3\nkey 4\nkey #\nwait 1\n", {});
  if (script) script->SayPcm(ReadWav(dir / "voice20.wav")).Wait(20).HangUp();
  const tapi::CallerId caller = tapi::CallerNumber("5551234", "Bench");
  {
    VirtualLoop loop;
    Loop::SetCurrent(&loop);
    tavctl::ScriptedCallRunner runner(loop);
    std::string error;
    if (!script || !runner.Open(0, error)) {
      state.SkipWithError(("cannot set up: " + error).c_str());
    } else {
      // The call must do what is measured: the number entry and a stored message.
      std::vector<tavctl::CallEvent> events;
      runner.Call(caller, *script, events, error);
      bool entered = false, stored = false;
      for (const auto& e : events) {
        entered = entered || e.text == "play OGMs/Account.wav";
        stored = stored || e.text.starts_with("message ");
      }
      if (!entered || !stored) {
        std::string all;
        for (const auto& e : events) all += tavctl::FormatCallEvent(e) + "\n";
        std::fprintf(stderr, "%s", all.c_str());
        state.SkipWithError("the call did not go as planned");
      } else {
        std::int64_t callMs = 0;
        const double cpuStart = ProcessCpuSeconds();
        for (auto _ : state) {
          events.clear();
          if (!runner.Call(caller, *script, events, error)) {
            state.SkipWithError(error.c_str());
            break;
          }
          callMs += events.back().ms;
          state.PauseTiming();
          RemoveMessages(dir);
          state.ResumeTiming();
        }
        const double cpu = ProcessCpuSeconds() - cpuStart;
        state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
        state.counters["cpu_ms_per_call"] =
            state.iterations() ? cpu * 1000 / static_cast<double>(state.iterations()) : 0;
        state.counters["call_s"] = state.iterations() ? callMs / 1000.0 / static_cast<double>(state.iterations()) : 0;
      }
    }
  }
  Loop::SetCurrent(nullptr);
  queue.Stop(5000);
  SetAlcQueue(previousQueue);
  std::error_code ec;
  fsys::remove_all(dir, ec);
}
BENCHMARK(BM_ScriptedCalls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace tav

BENCHMARK_MAIN();
