// What the mixer operations need of a sound card's mixer, as a small model a backend
// provides: named controls ("elements"), each with optional playback and capture
// volumes and switches, or an enumerated capture selector ("Capture Source").
// The ALSA backend is built when libasound is found; tests register a fake in
// MixerBackends(). Setters return false when the card refused; the caller then stops.
//
// Elements are owned by their card and live as long as it. One thread at a time uses a
// card; the backend registry itself is set up before use (main thread, or a test).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/backend/BackendRegistry.h"

namespace tav::mixer {

class MixerElement {
 public:
  virtual ~MixerElement() = default;
  // The control's name ("Master", "Mic"); a second control of the same name carries
  // its index ("Capture 1").
  virtual std::string Name() const = 0;

  // false when the element has no such volume.
  virtual bool PlaybackVolumeRange(long& min, long& max) const = 0;
  virtual bool SetPlaybackVolume(long value) = 0;  // every channel
  virtual bool HasPlaybackSwitch() const = 0;
  virtual bool SetPlaybackSwitch(bool on) = 0;  // on = not muted

  virtual bool CaptureVolumeRange(long& min, long& max) const = 0;
  virtual bool SetCaptureVolume(long value) = 0;
  virtual bool HasCaptureSwitch() const = 0;
  virtual bool SetCaptureSwitch(bool on) = 0;  // on = this input is recorded

  // An enumerated control that picks the capture input.
  virtual bool IsCaptureSelector() const = 0;
  virtual std::vector<std::string> SelectorItems() const = 0;
  virtual bool SelectItem(int item) = 0;
};

class MixerCard {
 public:
  virtual ~MixerCard() = default;
  // In the card's own order; owned by the card.
  virtual std::vector<MixerElement*> Elements() = 0;
};

class MixerBackend {
 public:
  virtual ~MixerBackend() = default;
  // The mixer of a wave device (an input device when capture), or null when there is
  // none or it cannot be opened.
  virtual std::unique_ptr<MixerCard> Open(int waveDevice, bool capture) = 0;
};

// The mixer backends: "alsa" when compiled in (priority 0).
BackendRegistry<MixerBackend>& MixerBackends();
// The backend the mixer operations use: the first of MixerBackends(), else one
// without any card.
std::shared_ptr<MixerBackend> CurrentMixerBackend();

}  // namespace tav::mixer
