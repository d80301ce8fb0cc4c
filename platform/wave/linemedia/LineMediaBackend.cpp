/*
 * Keeps a table of call slots and opens wave devices on them. Each slot points to a Shared record
 * that the LineMediaCall and its open devices hold too, so the record outlives the slot while a
 * device is open. The record's mutex guards its device pointers, the detached mark and the failure
 * flags; the backend's own mutex guards the table. The index given to OpenOutput and OpenInput is
 * the slot number.
 */
#include "platform/wave/linemedia/LineMediaBackend.h"

#include "platform/wave/WaveRegistry.h"
#include "platform/wave/linemedia/LineMediaDevices.h"

namespace tav {

using linemedia::LineMediaIn;
using linemedia::LineMediaOut;
using linemedia::Shared;

LineMediaCall::~LineMediaCall() { Detach(); }

// Read without the mutex: options is filled in CreateCall before the call is handed out and only
// read afterwards.
const WaveFormat& LineMediaCall::Format() const { return shared_->options.format; }

std::int32_t LineMediaCall::PullOutput(std::int16_t* out, std::int32_t frames) {
  if (frames <= 0) return 0;
  // Held for the whole pull. The output's destructor clears shared_->out under the same mutex, so
  // the device cannot be destroyed while Pull runs.
  std::lock_guard lock(shared_->mutex);
  if (shared_->out && !shared_->detached) return shared_->out->Pull(out, frames);
  std::fill(out, out + static_cast<std::int64_t>(frames) * shared_->options.format.channels, 0);
  return 0;
}

void LineMediaCall::PushInput(const std::int16_t* samples, std::int32_t frames) {
  LineMediaIn* in = nullptr;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->detached) return;
    in = shared_->in;
  }
  // The input lives on the loop thread, which is this one: it cannot go away here.
  if (in && frames > 0) in->Push(samples, frames);
}

bool LineMediaCall::OutputOpen() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->out != nullptr;
}

bool LineMediaCall::InputOpen() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->in != nullptr;
}

void LineMediaCall::SetFailOpen(bool output, bool input) {
  std::lock_guard lock(shared_->mutex);
  shared_->failOutputOpen = output;
  shared_->failInputOpen = input;
}

void LineMediaCall::Detach() {
  if (!shared_ || slot_ < 0) return;
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->detached) {
      shared_->detached = true;
      // Runs with shared_->mutex held and may call the played callback. That mutex is not
      // recursive, so a callback that called back into the LineMediaCall would deadlock. The lock
      // order is this mutex first, then the device's own.
      if (shared_->out) shared_->out->Detach();
      if (shared_->in) shared_->in->Detach();
    }
  }
  // Release takes the backend's mutex. The record's mutex has been freed by now, so the two are
  // not held together.
  LineMediaBackend::Instance().Release(slot_);
}

LineMediaBackend& LineMediaBackend::Instance() {
  // Registered once and never unregistered: ids of calls stay valid for the process.
  static LineMediaBackend* backend = [] {
    auto b = std::shared_ptr<LineMediaBackend>(new LineMediaBackend());
    WaveRegistry::Register(b);
    return b.get();
  }();
  return *backend;
}

std::unique_ptr<LineMediaCall> LineMediaBackend::CreateCall(LineMediaOptions options, Loop& loop) {
  // The record is filled in before it enters slots_, so Find cannot return a half-built one.
  // startTick is the zero point of the pair's positions.
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  shared->loop = &loop;
  shared->startTick = loop.TickMs();
  // Copied out of options, because SetFailOpen may change them later under the record's mutex.
  shared->failOutputOpen = shared->options.failOutputOpen;
  shared->failInputOpen = shared->options.failInputOpen;
  std::lock_guard lock(mutex_);
  int slot = -1;
  // Holes are filled before the table grows: with slots 0 and 2 taken, a new call gets slot 1.
  for (int i = 0; i < static_cast<int>(slots_.size()); ++i) {
    if (!slots_[i]) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    if (static_cast<int>(slots_.size()) >= kMaxLineMediaSlots) return nullptr;
    slot = static_cast<int>(slots_.size());
    slots_.push_back(nullptr);
  }
  slots_[slot] = shared;
  auto call = std::unique_ptr<LineMediaCall>(new LineMediaCall());
  call->slot_ = slot;
  call->shared_ = std::move(shared);
  return call;
}

void LineMediaBackend::Release(int slot) {
  std::lock_guard lock(mutex_);
  // Only the table's reference is dropped. The entry is emptied rather than erased, as erasing it
  // would shift the slot numbers of later calls.
  if (slot >= 0 && slot < static_cast<int>(slots_.size())) slots_[slot] = nullptr;
}

std::vector<WaveDeviceCaps> LineMediaBackend::List() {
  std::lock_guard lock(mutex_);
  std::vector<WaveDeviceCaps> out;
  // A free slot still yields an entry with an empty name, so that an entry's place in the list
  // equals its slot.
  for (const auto& s : slots_) {
    WaveDeviceCaps caps;
    caps.backend = "linemedia";
    if (s) {
      caps.name = s->options.name;
      caps.address = s->options.name;
      caps.maxChannels = s->options.format.channels;
    }
    out.push_back(std::move(caps));
  }
  return out;
}

std::vector<WaveDeviceCaps> LineMediaBackend::Outputs() { return List(); }
std::vector<WaveDeviceCaps> LineMediaBackend::Inputs() { return List(); }

std::shared_ptr<Shared> LineMediaBackend::Find(int slot, std::string& error, const char* way) {
  std::shared_ptr<Shared> s;
  {
    std::lock_guard lock(mutex_);
    // The copied pointer keeps the record alive after the mutex is freed. The call may still end
    // right after this, which is why the open methods test detached again under the record's
    // mutex.
    if (slot >= 0 && slot < static_cast<int>(slots_.size())) s = slots_[slot];
  }
  if (!s) {
    error = "line media " + std::string(way) + " " + std::to_string(LineMediaId(slot)) +
            ": no call has this device";
  }
  return s;
}

namespace {
// The match has to be exact, since the devices copy samples without converting them: 16000 Hz is
// refused on a call that carries 8000 Hz.
bool SameFormat(const WaveFormat& a, const WaveFormat& b) {
  return a.sampleRate == b.sampleRate && a.channels == b.channels && a.bitsPerSample == b.bitsPerSample;
}
std::string FormatText(const WaveFormat& f) {
  return std::to_string(f.sampleRate) + " Hz, " + std::to_string(f.channels) + " channel(s), " +
         std::to_string(f.bitsPerSample) + "-bit";
}
}  // namespace

std::unique_ptr<WaveOut> LineMediaBackend::OpenOutput(int index, const WaveFormat& format,
                                                      std::uint32_t flags, Loop& loop,
                                                      std::string& error) {
  (void)flags;
  auto s = Find(index, error, "output");
  if (!s) return nullptr;
  // Held from the checks until s->out is set, so that two openings at once cannot both find the
  // device free.
  std::lock_guard lock(s->mutex);
  if (s->detached) {
    error = s->options.name + ": the call has ended";
    return nullptr;
  }
  if (s->failOutputOpen) {
    error = s->options.name + ": the output device cannot be opened";
    return nullptr;
  }
  if (s->out) {
    error = s->options.name + ": the output device is already open";
    return nullptr;
  }
  if (!SameFormat(format, s->options.format)) {
    error = s->options.name + ": " + FormatText(format) + " not supported (the call carries " +
            FormatText(s->options.format) + ")";
    return nullptr;
  }
  auto out = std::make_unique<LineMediaOut>(s, loop);
  // A plain pointer that does not own the device; the LineMediaOut destructor takes it out again.
  s->out = out.get();
  return out;
}

std::unique_ptr<WaveIn> LineMediaBackend::OpenInput(int index, const WaveFormat& format,
                                                    std::uint32_t flags, WaveInDone done,
                                                    Loop& loop, std::string& error) {
  (void)flags;
  auto s = Find(index, error, "input");
  if (!s) return nullptr;
  // The same checks as for the output, but with the input's own flag and pointer, so either device
  // can be open without the other.
  std::lock_guard lock(s->mutex);
  if (s->detached) {
    error = s->options.name + ": the call has ended";
    return nullptr;
  }
  if (s->failInputOpen) {
    error = s->options.name + ": the input device cannot be opened";
    return nullptr;
  }
  if (s->in) {
    error = s->options.name + ": the input device is already open";
    return nullptr;
  }
  if (!SameFormat(format, s->options.format)) {
    error = s->options.name + ": " + FormatText(format) + " not supported (the call carries " +
            FormatText(s->options.format) + ")";
    return nullptr;
  }
  auto in = std::make_unique<LineMediaIn>(s, std::move(done), loop);
  s->in = in.get();
  return in;
}

}  // namespace tav
