// What the far end of a virtual call does, as a list of steps run in loop time
// from the moment the call connects. Only `wait` takes time: the audio steps start
// at their moment and go on while later steps run (a `say` overlapping a `key` is
// heard together with it).
//
// The text form, one step per line (lines starting with '#' and blank lines are
// skipped; "key #" is a step):
//   wait SECONDS                    time passes (decimals allowed: "wait 0.85")
//   key D                           the caller presses D (0-9, *, #, A-D)
//   say FILE                        the caller's audio: a WAV file, from now on
//   silence [SECONDS]               the caller's audio started so far stops now
//                                   (and, with SECONDS, time passes as with wait)
//   tone busy|reorder|dial SECONDS  an exchange cadence on the caller's audio
//   tone HZ SECONDS [DBFS]          a steady tone (default -20 dBFS)
//   fax                             the fax calling tone from now on (and the
//                                   line reports the fax)
//   hangup                          the caller hangs up (reported at once, no tone)
//   disconnect                      the service reports a disconnect (may trail a tone)
//   busy                            the service reports a busy signal (may trail a tone)
// Relative FILE names are taken from the folder given to Parse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav::tapi {

struct CallStep {
  enum class Kind { kWait, kKey, kSay, kSayPcm, kSilence, kTone, kCadence, kFax, kHangUp,
                    kDisconnect, kBusy };
  enum class Cadence { kBusy, kReorder, kDial };

  Kind kind = Kind::kWait;
  std::int64_t ms = 0;          // wait, silence, tone, cadence
  char key = 0;                 // key
  std::string path;             // say
  std::vector<std::int16_t> pcm;  // say (8000 Hz mono samples)
  int hz = 0;                   // tone
  double dbfs = -20.0;          // tone, cadence
  Cadence cadence = Cadence::kBusy;
};

// A parse failure: the 1-based line and what is wrong there.
struct CallScriptError {
  int line = 0;
  std::string message;
};

class CallScript {
 public:
  CallScript& Wait(double seconds) { return WaitMs(static_cast<std::int64_t>(seconds * 1000 + 0.5)); }
  CallScript& WaitMs(std::int64_t ms);
  CallScript& Key(char key);
  CallScript& Say(std::string wavPath);
  CallScript& SayPcm(std::vector<std::int16_t> samples8k);
  CallScript& Silence(std::int64_t waitMs = 0);  // stops the audio, then waits
  CallScript& Tone(int hz, std::int64_t ms, double dbfs = -20.0);
  CallScript& Busy(std::int64_t ms) { return CadenceTone(CallStep::Cadence::kBusy, ms); }
  CallScript& Reorder(std::int64_t ms) { return CadenceTone(CallStep::Cadence::kReorder, ms); }
  CallScript& DialTone(std::int64_t ms) { return CadenceTone(CallStep::Cadence::kDial, ms); }
  CallScript& CadenceTone(CallStep::Cadence cadence, std::int64_t ms, double dbfs = -20.0);
  CallScript& Fax();
  CallScript& HangUp();
  CallScript& ServiceDisconnect();
  CallScript& ServiceBusy();

  const std::vector<CallStep>& Steps() const { return steps_; }
  bool Empty() const { return steps_.empty(); }

  // The text form above; baseFolder ends with '/' or is empty.
  static std::optional<CallScript> Parse(std::string_view text, std::string_view baseFolder,
                                         CallScriptError* error = nullptr);

 private:
  std::vector<CallStep> steps_;
};

}  // namespace tav::tapi
