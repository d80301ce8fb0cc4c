#include "platform/mixer/Mixer.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/mixer/MixerBackend.h"
#include "platform/mixer/MixerLevel.h"
#include "platform/text/Ascii.h"

namespace tav::mixer {
namespace {

using text::EqualsNoCase;

MixerElement* FindElement(const std::vector<MixerElement*>& elements, std::string_view name) {
  for (MixerElement* e : elements)
    if (EqualsNoCase(e->Name(), name)) return e;
  return nullptr;
}

bool HasCapture(const MixerElement& e) {
  long lo = 0;
  long hi = 0;
  return e.HasCaptureSwitch() || e.CaptureVolumeRange(lo, hi);
}

// How a card's inputs are chosen. Cards either have one enumerated selector whose
// items are the inputs ("Capture Source" on most onboard codecs), or one capture
// switch per input ("Mic", "Line", "CD" on older ones; a USB microphone has just
// "Mic"). "Capture" is the card's overall record level, the counterpart of the
// wave-in destination; it is a source itself only when there is nothing else.
struct CaptureModel {
  MixerElement* destination = nullptr;
  MixerElement* selector = nullptr;
  std::vector<std::string> selectorItems;
  std::vector<MixerElement*> inputs;  // switch-style cards

  int Count() const {
    const std::size_t n = selector ? selectorItems.size() : inputs.size();
    return static_cast<int>(std::min<std::size_t>(n, kMaxRecordSources));
  }
};

CaptureModel ReadCaptureModel(MixerCard& card) {
  CaptureModel m;
  const std::vector<MixerElement*> elements = card.Elements();
  for (MixerElement* e : elements) {
    if (!m.destination && EqualsNoCase(e->Name(), "Capture") && HasCapture(*e)) m.destination = e;
    if (!m.selector && e->IsCaptureSelector()) m.selector = e;
  }
  if (m.selector) {
    m.selectorItems = m.selector->SelectorItems();
    return m;
  }
  for (MixerElement* e : elements)
    if (e != m.destination && HasCapture(*e)) m.inputs.push_back(e);
  if (m.inputs.empty() && m.destination) m.inputs.push_back(m.destination);
  return m;
}

// Sets the capture volume (when there is one) and switches capture on (when it can be
// switched). false when the card refused.
bool SetCaptureLevel(MixerElement& e, int mixerValue) {
  long lo = 0;
  long hi = 0;
  if (e.CaptureVolumeRange(lo, hi) && !e.SetCaptureVolume(ScaleToControlRange(mixerValue, lo, hi)))
    return false;
  return !e.HasCaptureSwitch() || e.SetCaptureSwitch(true);
}

bool SetPlaybackLevel(MixerElement& e, int mixerValue) {
  long lo = 0;
  long hi = 0;
  if (e.PlaybackVolumeRange(lo, hi) &&
      !e.SetPlaybackVolume(ScaleToControlRange(mixerValue, lo, hi)))
    return false;
  return !e.HasPlaybackSwitch() || e.SetPlaybackSwitch(true);
}

std::string CutName(std::string name) {
  if (name.size() <= kMaxSourceNameBytes) return name;
  std::size_t n = kMaxSourceNameBytes;
  // Do not leave half a UTF-8 character at the end.
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  name.resize(n);
  return name;
}

}  // namespace

int RecordSourceCount(int waveInDevice) {
  if (waveInDevice < 0) return 0;
  std::unique_ptr<MixerCard> card = CurrentMixerBackend()->Open(waveInDevice, true);
  if (!card) return 0;
  return ReadCaptureModel(*card).Count();
}

std::string RecordSourceName(int waveInDevice, int index) {
  if (index == -1) return kLeaveMixerAloneName;
  if (waveInDevice < 0 || index < 0) return kInvalidSourceName;
  std::unique_ptr<MixerCard> card = CurrentMixerBackend()->Open(waveInDevice, true);
  if (!card) return kInvalidSourceName;
  const CaptureModel m = ReadCaptureModel(*card);
  if (index >= m.Count()) return kInvalidSourceName;
  return CutName(m.selector ? m.selectorItems[index] : m.inputs[index]->Name());
}

void SelectRecordSource(int waveInDevice, int index, int levelDb) {
  if (waveInDevice < 0 || index < 0) return;
  std::unique_ptr<MixerCard> card = CurrentMixerBackend()->Open(waveInDevice, true);
  if (!card) return;
  const CaptureModel m = ReadCaptureModel(*card);
  if (index >= m.Count()) return;
  const int value = MixerValueFromDb(ClampLevelDb(levelDb));

  if (m.destination && !SetCaptureLevel(*m.destination, value)) return;
  if (m.selector) {
    m.selector->SelectItem(index);
    return;
  }
  // One input at a time, as a selector would have it: the others stop recording.
  MixerElement* chosen = m.inputs[index];
  for (MixerElement* e : m.inputs)
    if (e != chosen && e != m.destination && e->HasCaptureSwitch() && !e->SetCaptureSwitch(false))
      return;
  if (chosen != m.destination) SetCaptureLevel(*chosen, value);
}

void SetPlayLevels(int waveOutDevice, int waveDb, int masterDb) {
  if (waveOutDevice < 0) return;
  std::unique_ptr<MixerCard> card = CurrentMixerBackend()->Open(waveOutDevice, false);
  if (!card) return;
  const std::vector<MixerElement*> elements = card->Elements();
  // The card's output level; cards without "Master" name it after the jack.
  MixerElement* master = nullptr;
  for (const char* name : {"Master", "Speaker", "Headphone"})
    if ((master = FindElement(elements, name))) break;
  if (master && !SetPlaybackLevel(*master, MixerValueFromDb(ClampLevelDb(masterDb)))) return;
  if (MixerElement* pcm = FindElement(elements, "PCM"))
    SetPlaybackLevel(*pcm, MixerValueFromDb(ClampLevelDb(masterDb + waveDb)));
}

}  // namespace tav::mixer
