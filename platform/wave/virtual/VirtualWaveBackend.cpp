/*
 * Keeps two lists of virtual cards and opens wave devices on them. A card is shared between the
 * list, whoever added it and the devices opened on it, so it can be inspected after a device is
 * gone. Both open methods pass through Check, which picks the card and tests its settings, and
 * then build the device around it. mutex_ guards the lists, not the contents of the cards.
 */
#include "platform/wave/virtual/VirtualWaveBackend.h"

#include <algorithm>

#include "platform/wave/virtual/VirtualWaveIn.h"
#include "platform/wave/virtual/VirtualWaveOut.h"

namespace tav {

namespace {
// Call with mutex_ held. The result keeps the order of the list, so a position in it is the index
// that Check accepts.
std::vector<WaveDeviceCaps> CapsOf(const std::vector<std::shared_ptr<VirtualWaveCard>>& cards) {
  std::vector<WaveDeviceCaps> out;
  for (const auto& c : cards) out.push_back({c->name, "virtual", c->name, 2});
  return out;
}
}  // namespace

std::shared_ptr<VirtualWaveCard> VirtualWaveBackend::AddOutput(std::string name) {
  auto card = std::make_shared<VirtualWaveCard>();
  card->name = std::move(name);
  // The lock covers only the list. Cards are appended and not removed, so an index stays valid for
  // the life of the backend.
  std::lock_guard lock(mutex_);
  outputs_.push_back(card);
  return card;
}

std::shared_ptr<VirtualWaveCard> VirtualWaveBackend::AddInput(std::string name) {
  auto card = std::make_shared<VirtualWaveCard>();
  card->name = std::move(name);
  std::lock_guard lock(mutex_);
  inputs_.push_back(card);
  return card;
}

std::vector<WaveDeviceCaps> VirtualWaveBackend::Outputs() {
  std::lock_guard lock(mutex_);
  return CapsOf(outputs_);
}

std::vector<WaveDeviceCaps> VirtualWaveBackend::Inputs() {
  std::lock_guard lock(mutex_);
  return CapsOf(inputs_);
}

// Returns the card, or null with the reason in error. The caller passes outputs_ or inputs_ by
// reference without a lock, so the list may be read only inside the locked block.
std::shared_ptr<VirtualWaveCard> VirtualWaveBackend::Check(
    std::vector<std::shared_ptr<VirtualWaveCard>>& cards, int index, const WaveFormat& format,
    std::uint32_t flags, std::string& error) {
  std::shared_ptr<VirtualWaveCard> card;
  {
    std::lock_guard lock(mutex_);
    // -1 asks for the default device, which is the first card. With no cards it stays -1 and fails
    // below as not existing.
    if (index == -1 && !cards.empty()) index = 0;
    if (index >= 0 && index < static_cast<int>(cards.size())) card = cards[index];
  }
  if (!card) {
    error = "virtual device " + std::to_string(index) + " does not exist";
    return nullptr;
  }
  if (card->failOpen) {
    error = card->name + ": device busy";
    return nullptr;
  }
  if (format.sampleRate < 1 || format.channels < 1 || format.bitsPerSample != 16) {
    error = card->name + ": format not supported";
    return nullptr;
  }
  // The list of rates binds only callers that did not allow mapping. With exactRates {8000}, 11025
  // Hz is refused without kWaveOpenMapFormat and opened with it.
  if (!(flags & kWaveOpenMapFormat) && !card->exactRates.empty() &&
      std::find(card->exactRates.begin(), card->exactRates.end(), format.sampleRate) ==
          card->exactRates.end()) {
    error = card->name + ": " + std::to_string(format.sampleRate) + " Hz not supported";
    return nullptr;
  }
  return card;
}

std::unique_ptr<WaveOut> VirtualWaveBackend::OpenOutput(int index, const WaveFormat& format,
                                                        std::uint32_t flags, Loop& loop,
                                                        std::string& error) {
  auto card = Check(outputs_, index, format, flags, error);
  if (!card) return nullptr;
  return std::make_unique<VirtualWaveOut>(std::move(card), format, loop);
}

std::unique_ptr<WaveIn> VirtualWaveBackend::OpenInput(int index, const WaveFormat& format,
                                                      std::uint32_t flags, WaveInDone done,
                                                      Loop& loop, std::string& error) {
  auto card = Check(inputs_, index, format, flags, error);
  if (!card) return nullptr;
  return std::make_unique<VirtualWaveIn>(std::move(card), format, std::move(done), loop);
}

}  // namespace tav
