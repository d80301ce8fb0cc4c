/*
 * Opens a card's ALSA mixer and presents its simple controls as mixer elements. Open turns the
 * wave device id into a control device name, then opens, attaches, registers and loads a mixer
 * handle, in that order, and passes the handle to the card object, which wraps the active
 * controls. A step that fails is logged as a warning and gives null. Elements hold raw pointers
 * into the handle, so they can be used only while their card lives.
 */
#include "platform/mixer/alsa/AlsaMixerBackend.h"

#include "platform/log/Log.h"

#include <alsa/asoundlib.h>

#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

namespace tav::mixer {
namespace {

struct MixerCloser {
  void operator()(snd_mixer_t* m) const { snd_mixer_close(m); }
};
using MixerHandle = std::unique_ptr<snd_mixer_t, MixerCloser>;

void LogFailure(const std::string& device, const char* what, int err) {
  log::Printf(log::Level::kWarning, "mixer", "%s on %s: %s", what, device.c_str(), snd_strerror(err));
}

class AlsaElement final : public MixerElement {
 public:
  explicit AlsaElement(snd_mixer_elem_t* e) : e_(e) {}

  std::string Name() const override {
    std::string name = snd_mixer_selem_get_name(e_);
    if (unsigned index = snd_mixer_selem_get_index(e_); index > 0) name += " " + std::to_string(index);
    return name;
  }

  // The volume test comes first, so min and max stay untouched for a control that has no playback
  // volume.
  bool PlaybackVolumeRange(long& min, long& max) const override {
    return snd_mixer_selem_has_playback_volume(e_) &&
           snd_mixer_selem_get_playback_volume_range(e_, &min, &max) == 0;
  }
  bool SetPlaybackVolume(long value) override {
    return snd_mixer_selem_set_playback_volume_all(e_, value) == 0;
  }
  bool HasPlaybackSwitch() const override { return snd_mixer_selem_has_playback_switch(e_); }
  bool SetPlaybackSwitch(bool on) override {
    return snd_mixer_selem_set_playback_switch_all(e_, on ? 1 : 0) == 0;
  }

  bool CaptureVolumeRange(long& min, long& max) const override {
    return snd_mixer_selem_has_capture_volume(e_) &&
           snd_mixer_selem_get_capture_volume_range(e_, &min, &max) == 0;
  }
  bool SetCaptureVolume(long value) override {
    return snd_mixer_selem_set_capture_volume_all(e_, value) == 0;
  }
  bool HasCaptureSwitch() const override { return snd_mixer_selem_has_capture_switch(e_); }
  bool SetCaptureSwitch(bool on) override {
    return snd_mixer_selem_set_capture_switch_all(e_, on ? 1 : 0) == 0;
  }

  bool IsCaptureSelector() const override {
    // Asked before the name, so a plain volume control that happens to be called "Input Source" is
    // not taken for a selector.
    if (!snd_mixer_selem_is_enumerated(e_)) return false;
    // Some codecs call their selector "Input Source" without marking it as capture.
    return snd_mixer_selem_is_enum_capture(e_) ||
           std::string_view(snd_mixer_selem_get_name(e_)) == "Input Source";
  }
  // Stops at the first name that cannot be read instead of skipping it, so that a position in the
  // list stays equal to the item number SelectItem takes.
  std::vector<std::string> SelectorItems() const override {
    std::vector<std::string> items;
    const int n = snd_mixer_selem_get_enum_items(e_);
    for (int i = 0; i < n; ++i) {
      // Zero-filled with one byte held back, so the name is terminated even when the whole length
      // given to ALSA is used.
      char buf[64] = {};
      if (snd_mixer_selem_get_enum_item_name(e_, i, sizeof buf - 1, buf) < 0) break;
      items.emplace_back(buf);
    }
    return items;
  }
  // Tries every channel id ALSA defines, taking a successful read of the current item as the sign
  // that the control has that channel. A refused write ends the loop at once, when earlier
  // channels may already be switched. A control without a readable channel gives false.
  bool SelectItem(int item) override {
    bool any = false;
    for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
      const auto channel = static_cast<snd_mixer_selem_channel_id_t>(ch);
      unsigned current = 0;
      if (snd_mixer_selem_get_enum_item(e_, channel, &current) < 0) continue;
      if (snd_mixer_selem_set_enum_item(e_, channel, static_cast<unsigned>(item)) < 0) return false;
      any = true;
    }
    return any;
  }

 private:
  snd_mixer_elem_t* e_;  // owned by the mixer handle of the card
};

class AlsaCard final : public MixerCard {
 public:
  explicit AlsaCard(MixerHandle mixer) : mixer_(std::move(mixer)) {
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer_.get()); e; e = snd_mixer_elem_next(e))
      if (snd_mixer_selem_is_active(e)) elements_.push_back(std::make_unique<AlsaElement>(e));
  }
  // The vector is new on each call but the elements are not, so pointers from an earlier call stay
  // valid.
  std::vector<MixerElement*> Elements() override {
    std::vector<MixerElement*> out;
    for (auto& e : elements_) out.push_back(e.get());
    return out;
  }

 private:
  MixerHandle mixer_;
  std::vector<std::unique_ptr<AlsaElement>> elements_;  // destroyed before the handle
};

}  // namespace

AlsaMixerBackend::AlsaMixerBackend(DeviceMap map) : map_(std::move(map)) {}

// Card numbers can have gaps, so the cards are walked, not computed from the id. With cards 0 and
// 2 present, id 1 gives "hw:0", id 2 gives "hw:2", and id 3 gives an empty name because the walk
// runs out of cards.
std::string AlsaMixerBackend::DefaultDeviceName(int waveDevice) {
  if (waveDevice < 0) return {};
  if (waveDevice == 0) return "default";
  int card = -1;
  for (int n = 1; n <= waveDevice; ++n)
    if (snd_card_next(&card) < 0 || card < 0) return {};
  return "hw:" + std::to_string(card);
}

std::unique_ptr<MixerCard> AlsaMixerBackend::Open(int waveDevice, bool capture) {
  // A given map decides for every id, negative ones included; the default naming applies only
  // without a map.
  const std::string device = map_ ? map_(waveDevice, capture) : DefaultDeviceName(waveDevice);
  if (device.empty()) return nullptr;
  snd_mixer_t* raw = nullptr;
  if (int err = snd_mixer_open(&raw, 0); err < 0) {
    LogFailure(device, "cannot open the mixer", err);
    return nullptr;
  }
  // From here on the handle owns the mixer, so each early return below closes it.
  MixerHandle mixer(raw);
  if (int err = snd_mixer_attach(mixer.get(), device.c_str()); err < 0) {
    LogFailure(device, "cannot attach the mixer", err);
    return nullptr;
  }
  if (int err = snd_mixer_selem_register(mixer.get(), nullptr, nullptr); err < 0) {
    LogFailure(device, "cannot register the simple mixer", err);
    return nullptr;
  }
  if (int err = snd_mixer_load(mixer.get()); err < 0) {
    LogFailure(device, "cannot load the mixer", err);
    return nullptr;
  }
  return std::make_unique<AlsaCard>(std::move(mixer));
}

}  // namespace tav::mixer
