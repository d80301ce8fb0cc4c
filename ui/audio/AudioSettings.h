// What a caller gives the play and record dialogs, and what they give back.
#pragma once

#include <cstdint>
#include <string>

namespace tav {

struct PlaySettings {
  // Flags.
  static constexpr std::uint16_t kTitleReadOnly = 0x01;
  static constexpr std::uint16_t kTitleEdited = 0x02;     // set by the dialog
  static constexpr std::uint16_t kAutoClose = 0x10;       // play dialog: close after playing
  static constexpr std::uint16_t kAutoTrim = 0x10;        // record dialog
  static constexpr std::uint16_t kPreviousTrack = 0x20;   // play dialog
  static constexpr std::uint16_t kVoiceActivated = 0x20;  // record dialog
  static constexpr std::uint16_t kNextTrack = 0x40;       // play dialog

  std::uint16_t flags = 0;
  std::string title;  // up to 259 characters
  std::int8_t playDevice = 0;
  std::int8_t playVolume = 0;  // dB
  std::string file;   // the audio file played or recorded
};

struct RecordSettings : PlaySettings {
  std::uint32_t rate = 44100;
  std::uint8_t channels = 2;
  std::int8_t recordDevice = 0;
  // The mixer's record source; -1 leaves the mixer alone ("System Record Mixer").
  std::int8_t inputChannel = -1;
  std::int8_t recordVolume = 0;  // dB
  std::int8_t threshold = -24;   // dB, AutoTrim's sound threshold
};

}  // namespace tav
