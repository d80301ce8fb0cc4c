// tavctl audio: information about audio files, conversion and level control, with the
// same readers, filters and writers the system uses for OGMs, prompts and messages.
#include "app/Tavctl.h"

#include "audio/mp3/LMp3Reader.h"
#include "audio/process/ConvertAudio.h"
#include "audio/process/LAutoLevelControl.h"
#include "audio/wav/AudioLog.h"
#include "audio/wav/MessageFormat.h"
#include "audio/wav/WavFiles.h"
#include "audio/wav/WavParser.h"
#include "platform/fs/Fs.h"
#include "store/Settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tav::tavctl {
namespace {

// What the audio layer logged while this command ran: a WAV reader's complaint about
// a file that then opens as MP3 is no error, so lines are kept and shown only as
// the reason of a failure.
std::vector<std::string>& AudioLogLines() {
  static std::vector<std::string> lines;
  return lines;
}

void CaptureAudioLog() {
  AudioLogLines().clear();
  SetAudioLogSink([](std::string_view line) { AudioLogLines().emplace_back(line); });
}

std::string WithReason(std::string message) {
  if (!AudioLogLines().empty()) message += " (" + AudioLogLines().front() + ")";
  return message;
}

struct OpenedSource {
  SourceRef source;
  std::string tag;  // "0x0001" ... or "mp3"
};

// WAV first, then MP3, as every place that opens audio for playing or importing does.
// Empty source when neither reader can use the file.
OpenedSource OpenInput(const std::string& path) {
  OpenedSource opened;
  opened.source = OpenAudioReader(path);
  if (opened.source) {
    int fd = fs::OpenFd(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      WavLayout layout;
      WavError error;
      if (ParseWavLayout(fd, layout, error)) {
        char tag[8];
        std::snprintf(tag, sizeof tag, "0x%04x", layout.format.formatTag);
        opened.tag = tag;
      }
      ::close(fd);
    }
    if (opened.source->IsValid()) return opened;
  }
  SourceRef mp3 = OpenMp3Reader(path);
  if (mp3 && mp3->IsValid()) {
    opened.source = mp3;
    opened.tag = "mp3";
  }
  return opened;
}

// Parses a positive decimal number; nothing for anything else.
std::optional<int> ParsePositive(const std::string& text, int max) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  const int v = std::stoi(text);
  if (v < 1 || v > max) return std::nullopt;
  return v;
}

// Checks IN for the commands that read a file and gives the reason it cannot be used.
std::string InputProblem(const std::string& path) {
  if (!fs::Exists(path)) return "cannot open '" + path + "': no such file";
  if (fs::IsDirectory(path)) return "cannot open '" + path + "': it is a folder";
  return WithReason("'" + path + "' is neither a readable WAV file nor an MP3 file");
}

// A failed conversion must not leave a partial file behind that looks like audio.
int FailAndRemove(const std::string& out, const std::string& message) {
  fs::DeleteFile(out);
  return Fail(WithReason(message));
}

}  // namespace

int RunAudioInfo(const Args& args) {
  CaptureAudioLog();
  if (args.size() != 1) return Fail("usage: tavctl audio info FILE");
  const std::string path = CurrentPath(args[0]);
  if (path.empty()) return kExitError;
  OpenedSource in = OpenInput(path);
  if (!in.source) return Fail(InputProblem(path));
  LAudioSource& s = *in.source;
  char line[160];
  std::snprintf(line, sizeof line, "rate=%d channels=%d frames=%lld valid=%d peak=%d tag=%s",
                s.sampleRate, s.channels, static_cast<long long>(s.GetLength()),
                s.IsValid() ? 1 : 0, s.peak, in.tag.empty() ? "?" : in.tag.c_str());
  PrintLine(line);
  return kExitOk;
}

int RunAudioConvert(const Args& args) {
  CaptureAudioLog();
  std::string inName, outName, formatFile;
  int rate = 8000, channels = 1, bits = 16;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string_view option) -> std::optional<std::string> {
      if (i + 1 >= args.size()) {
        Fail(std::string(option) + " needs a value");
        return std::nullopt;
      }
      return args[++i];
    };
    if (a == "--rate" || a == "--channels" || a == "--bits") {
      auto v = value(a);
      if (!v) return kExitError;
      const int max = a == "--rate" ? 192000 : a == "--channels" ? 2 : 32;
      auto n = ParsePositive(*v, max);
      if (!n) return Fail("bad value for " + a + ": '" + *v + "'");
      (a == "--rate" ? rate : a == "--channels" ? channels : bits) = *n;
    } else if (a == "--format") {
      auto v = value(a);
      if (!v) return kExitError;
      formatFile = *v;
    } else if (a.starts_with("--")) {
      return Fail("unknown option '" + a + "'");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2)
    return Fail("usage: tavctl audio convert IN OUT [--rate R] [--channels C] [--bits B] "
                "[--format FILE.wff]");
  inName = CurrentPath(positional[0]);
  outName = CurrentPath(positional[1]);
  if (inName.empty() || outName.empty()) return kExitError;
  if (bits != 8 && bits != 16 && bits != 32) return Fail("--bits must be 8, 16 or 32");

  OpenedSource in = OpenInput(inName);
  if (!in.source || !in.source->IsValid()) return Fail(InputProblem(inName));

  SinkRef sink;
  if (!formatFile.empty()) {
    const std::string wff = CurrentPath(formatFile);
    if (wff.empty()) return kExitError;
    if (fs::FileSize(wff) < 0) return Fail("cannot open format file '" + wff + "'");
    sink = OpenFormatWriter(outName, ReadMessageFormat(wff));
  } else {
    sink = OpenWavWriter(outName, rate, 0, bits, channels, WavWriteMode::kWhole);
  }
  if (!sink || !sink->IsValid()) return FailAndRemove(outName, "cannot write '" + outName + "'");
  if (!ConvertAudio("Process Audio File", in.source, sink))
    return FailAndRemove(outName, "conversion of '" + inName + "' failed");
  if (!sink->IsValid()) return FailAndRemove(outName, "cannot write '" + outName + "'");
  const long long frames = sink->framesWritten;
  sink.reset();  // the writer finishes its header here
  PrintLine("frames=" + std::to_string(frames));
  return kExitOk;
}

int RunAudioAlc(const Args& args) {
  CaptureAudioLog();
  if (args.size() != 2) return Fail("usage: tavctl audio alc IN OUT");
  const std::string inName = CurrentPath(args[0]);
  const std::string outName = CurrentPath(args[1]);
  if (inName.empty() || outName.empty()) return kExitError;
  OpenedSource in = OpenInput(inName);
  if (!in.source || !in.source->IsValid()) return Fail(InputProblem(inName));
  SinkRef sink = OpenWavWriter(outName, in.source->sampleRate, 0, 16, in.source->channels, WavWriteMode::kWhole);
  if (!sink || !sink->IsValid()) return FailAndRemove(outName, "cannot write '" + outName + "'");
  {
    LAutoLevelControl alc;
    using A = LAutoLevelControl;
    if (!alc.Create(in.source, sink, A::kCurveCeiling, A::kCurveSlope, A::kCurveThreshold,
                    A::kRiseLimit, A::kFallLimit, A::kHighCornerHz, A::kLowCutHz, A::kTrim))
      return FailAndRemove(outName, "level control of '" + inName + "' could not start");
    while (alc.Step()) {
    }
  }
  sink->Flush();
  if (!sink->IsValid()) return FailAndRemove(outName, "cannot write '" + outName + "'");
  const long long frames = sink->framesWritten;
  sink.reset();
  PrintLine("frames=" + std::to_string(frames));
  return kExitOk;
}

}  // namespace tav::tavctl
