// tavctl voices / say: the speech synthesis voices and prompts made from text.
#include "app/Tavctl.h"

#include "audio/tts/SpeechPrompt.h"
#include "audio/tts/SpeechSynthesis.h"

#include <string>

namespace tav::tavctl {

int RunVoices(const Args& args) {
  if (!args.empty()) return Fail("usage: tavctl voices");
  const int n = VoiceCount();
  // The number printed is the index that "say --voice" takes.
  for (int i = 0; i < n; ++i) PrintLine(std::to_string(i) + " " + VoiceName(i));
  return kExitOk;
}

int RunSay(const Args& args) {
  // -1 stands for no --voice. It cannot come from the user, because only digits are accepted
  // below.
  int voice = -1;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--voice") {
      if (i + 1 >= args.size()) return Fail("--voice needs a number");
      const std::string& v = args[++i];
      // Six digits at most keep std::stoi from overflowing. Whether such a voice exists is not
      // checked here.
      if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos)
        return Fail("bad voice number '" + v + "'");
      voice = std::stoi(v);
    } else if (args[i] == "--") {
      // Everything after "--" is positional, so a text that starts with dashes can be spoken: "say
      // -- --hi out.wav". The 1 skips the marker itself.
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (args[i].starts_with("--")) {
      return Fail("unknown option '" + args[i] + "'");
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2) return Fail("usage: tavctl say [--voice N] TEXT OUT.wav");
  const std::string out = CurrentPath(positional[1]);
  if (out.empty()) return kExitError;
  // Must come before DefaultVoice, which answers 0 even when there are no voices.
  if (VoiceCount() == 0) return Fail("no speech synthesis voice is installed");
  if (voice < 0) voice = DefaultVoice();
  const SpeechResult r = SynthesizePrompt(positional[0], voice, out);
  if (r != SpeechResult::Ok) return Fail(std::string("speech synthesis failed: ") + ToString(r));
  return kExitOk;
}

}  // namespace tav::tavctl
