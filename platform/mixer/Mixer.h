// Sets a sound card's mixer for recording and playing on the sound card (the audio
// dialogs, the editors and the call test simulator); telephone lines never use it.
// Record sources are the inputs of a capture device, selected with a record level;
// playback levels go to the card's master and PCM controls. Levels are signed 8-bit
// dB (see MixerLevel.h for the scale).
//
// Every failure is silent: recording and playing go on with whatever the mixer was
// set to. Call from one thread at a time (the main thread).
#pragma once

#include <cstddef>
#include <string>

namespace tav::mixer {

inline constexpr int kMaxRecordSources = 127;
inline constexpr std::size_t kMaxSourceNameBytes = 31;
// The entry that leaves the mixer alone (index -1), and the name of what cannot be read.
inline constexpr const char* kLeaveMixerAloneName = "Windows Record Mixer";
inline constexpr const char* kInvalidSourceName = "<INVALID>";

// Inputs of the wave-in device's mixer, at most 127; 0 for a negative device or
// without a mixer.
int RecordSourceCount(int waveInDevice);
// Index -1: kLeaveMixerAloneName. A source that cannot be read: kInvalidSourceName.
// At most 31 bytes (cut at a character boundary).
std::string RecordSourceName(int waveInDevice, int index);
// Makes source index the one recorded and sets the record level (the capture volume
// and the source's own volume) to levelDb, unmuting both. Nothing for a negative
// device or index.
void SelectRecordSource(int waveInDevice, int index, int levelDb);
// Master volume from masterDb and PCM volume from masterDb + waveDb (clamped to
// -127..127), both unmuted. Nothing for a negative device.
void SetPlayLevels(int waveOutDevice, int waveDb, int masterDb);

}  // namespace tav::mixer
