/*
 * Speaks text into a WAV file on a worker thread, while the calling thread polls for Cancel and
 * moves the progress bar. SynthesizeSpeechFile does the work; the bool overloads reduce its result
 * to success or not. A Job on its stack links the two threads: a mutex guards the outcome, and two
 * atomics carry the cancel request and the character count. The worker alone touches the sink
 * until it is joined; only then is the temporary file finished, checked and renamed to the target,
 * or deleted.
 */
#include "audio/tts/SpeechSynthesis.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/stream/AudioStream.h"
#include "audio/tts/TempBeside.h"
#include "audio/wav/AudioLog.h"
#include "audio/wav/WavFiles.h"
#include "platform/fs/Fs.h"
#include "platform/tts/TtsEngine.h"

namespace tav {

const char* const kNoSpeechEngineText =
    "No Speech Engine Installed.\r\n\r\n"
    "In order to use the Speech Synthesizer you must install a speech engine. "
    "The free eSpeak NG engine comes with most Linux distributions (package \"espeak-ng\") "
    "and can be downloaded from https://github.com/espeak-ng/espeak-ng.";

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr std::int32_t kWriteFrames = 8192;  // writers take at most this many per call

// UTF-8 continuation bytes have the top bits 10, so counting the other bytes counts characters: C3
// A9 is one.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t CountChars(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return !IsContinuationByte(c); }));
}

// Cuts only in front of a byte that starts a character, so no sequence is split. With a limit of
// 1, the bytes 61 C3 A9 give 61. A text of exactly maxChars characters comes back whole.
std::string_view CutToChars(std::string_view utf8, std::size_t maxChars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (IsContinuationByte(utf8[i])) continue;
    if (chars++ == maxChars) return utf8.substr(0, i);
  }
  return utf8;
}

// What the worker thread and the loop thread share while the engine speaks.
struct Job {
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;  // under mutex
  tts::SynthResult result = tts::SynthResult::Failed;  // under mutex, once finished
  // Polled without the mutex; relaxed access is enough, as no other data depends on these two.
  std::atomic<bool> cancel{false};
  std::atomic<std::size_t> charsDone{0};
};

}  // namespace

void ShowNoSpeechEngineMessage() {
  ui::MessageBox(kNoSpeechEngineText, kNoSpeechEngineTitle, ui::Buttons::Ok, ui::Icon::Exclamation);
}

const char* ToString(SpeechResult result) {
  switch (result) {
    case SpeechResult::Ok: return "ok";
    case SpeechResult::NoVoice: return "no voice installed";
    case SpeechResult::Cancelled: return "cancelled";
    case SpeechResult::Failed: return "failed";
  }
  return "failed";
}

int VoiceCount() { return static_cast<int>(tts::CurrentTtsEngine()->Voices().size()); }

std::string VoiceName(int index) {
  const std::vector<std::string> voices = tts::CurrentTtsEngine()->Voices();
  if (index < 0 || static_cast<std::size_t>(index) >= voices.size()) return {};
  return voices[index];
}

// Also returns 0 when the list is empty, so the result alone does not prove that a voice exists.
int DefaultVoice() {
  const std::vector<std::string> voices = tts::CurrentTtsEngine()->Voices();
  for (std::size_t i = 0; i < voices.size(); ++i)
    if (voices[i] == "English (America)") return static_cast<int>(i);
  return 0;
}

SpeechResult SynthesizeSpeechFile(ui::Progress& progress, std::string_view text, int voiceIndex,
                                  std::string_view path) {
  progress.SetText("Synthesizing Voice", 0);
  progress.SetText("Please wait", 1);
  progress.SetProgress(0);

  // Holding the shared_ptr until return keeps the engine alive for the worker, which has only a
  // reference.
  const std::shared_ptr<tts::TtsEngine> current = tts::CurrentTtsEngine();
  tts::TtsEngine& engine = *current;
  const int voices = static_cast<int>(engine.Voices().size());
  if (voices == 0) {
    ShowNoSpeechEngineMessage();
    return SpeechResult::NoVoice;
  }
  // Needs the check for zero voices above, since clamp requires low <= high. With 3 voices, index
  // 7 becomes 2 and -1 becomes 0.
  const int voice = std::clamp(voiceIndex, 0, voices - 1);
  const int rate = engine.SampleRate();
  if (rate <= 0) return SpeechResult::Failed;
  const std::string_view spoken = CutToChars(text, kMaxSpeechTextChars);
  const std::size_t totalChars = CountChars(spoken);

  const std::string temp = tts_detail::TempBeside(path);
  if (temp.empty()) {
    LogAudio("speech: cannot create a file beside " + std::string(path));
    return SpeechResult::Failed;
  }
  SinkRef sink = OpenWavWriter(temp, rate, 0, 16, 1, WavWriteMode::kWhole);
  if (!sink || !sink->IsValid()) {
    sink.reset();
    fs::DeleteFile(temp);
    return SpeechResult::Failed;
  }

  // The sink belongs to the worker until it is joined.
  Job job;
  // The captured references and the view into the caller's text stay valid because this function
  // joins the worker before returning.
  std::thread worker([&job, &engine, spoken, voice, s = sink.get()] {
    std::vector<std::int32_t> frames(kWriteFrames);
    auto onAudio = [&](const std::int16_t* samples, std::size_t count, std::size_t chars) {
      job.charsDone.store(chars, std::memory_order_relaxed);
      // Splits a block of any size to fit the buffer: 20000 samples go out as 8192, 8192 and 3616.
      while (count > 0) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(count, kWriteFrames));
        for (std::int32_t i = 0; i < n; ++i) frames[i] = std::int32_t{samples[i]} * 16;
        s->Write(frames.data(), n);
        samples += n;
        count -= static_cast<std::size_t>(n);
      }
      return !job.cancel.load(std::memory_order_relaxed);
    };
    const tts::SynthResult result = engine.Synthesize(spoken, voice, onAudio);
    std::lock_guard lock(job.mutex);
    job.result = result;
    job.finished = true;
    job.changed.notify_all();
  });

  bool cancelled = false;
  for (;;) {
    if (progress.IsCancelled()) {
      cancelled = true;
      job.cancel = true;
      break;
    }
    std::unique_lock lock(job.mutex);
    // Wakes at once when the worker finishes; otherwise it times out after 50 ms, so Cancel and
    // the progress are looked at again.
    if (job.changed.wait_for(lock, kPollInterval, [&] { return job.finished; })) break;
    // Released before the progress call, so the worker need not wait for the box to store its
    // result.
    lock.unlock();
    const std::size_t done = job.charsDone.load(std::memory_order_relaxed);
    // The extra 1 avoids dividing by zero for an empty text and keeps the bar short of full until
    // the rename: 10 of 10 characters show 10/11.
    progress.SetProgress(static_cast<double>(done) / static_cast<double>(totalChars + 1));
  }
  // From here on the sink and job.result can be used without the lock.
  worker.join();

  // Flushed before the validity check, so that a failure to write the last buffered samples is
  // still noticed.
  sink->Flush();
  const bool written = sink->IsValid();
  sink.reset();  // the final header
  // Cancel wins even if the engine had just finished.
  if (cancelled || job.result != tts::SynthResult::Done || !written) {
    fs::DeleteFile(temp);
    return cancelled ? SpeechResult::Cancelled : SpeechResult::Failed;
  }
  if (!fs::MoveFile(temp, path)) {
    LogAudio("speech: cannot rename " + temp + " to " + std::string(path));
    fs::DeleteFile(temp);
    return SpeechResult::Failed;
  }
  progress.SetProgress(1.0);
  return SpeechResult::Ok;
}

bool SynthesizeSpeech(ui::Progress& progress, std::string_view text, int voiceIndex,
                      std::string_view path) {
  return SynthesizeSpeechFile(progress, text, voiceIndex, path) == SpeechResult::Ok;
}

bool SynthesizeSpeech(std::string_view text, int voiceIndex, std::string_view path) {
  // Without a voice there is nothing to wait for: the message comes without a box.
  if (VoiceCount() == 0) {
    ShowNoSpeechEngineMessage();
    return false;
  }
  return ui::Current().RunProgress(kSynthesizeProgressTitle, "Synthesizing Voice",
                                   [&](ui::Progress& p) {
                                     return SynthesizeSpeech(p, text, voiceIndex, path) ? 1 : 0;
                                   }) == 1;
}

}  // namespace tav
