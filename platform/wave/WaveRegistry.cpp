/*
 * Maps device ids to backends and forwards opens to them. Listing and opening both work on a
 * snapshot of the table, walk it in registration order and skip line media, so a position in the
 * collected list is the id that Resolve accepts. Ids are not stored but counted afresh on each
 * call from the current device lists.
 */
#include "platform/wave/WaveRegistry.h"

#include <algorithm>
#include <mutex>

namespace tav {

namespace {

struct Table {
  std::mutex mutex;
  std::vector<std::shared_ptr<WaveBackend>> backends;
};

Table& TheTable() {
  // Built on first use, so registering does not depend on the order in which static objects are
  // initialised.
  static Table table;
  return table;
}

std::vector<std::shared_ptr<WaveBackend>> Snapshot() {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  // Copying the shared pointers lets backends be called without the table's lock and keeps them
  // alive meanwhile, even if one is unregistered.
  return t.backends;
}

std::shared_ptr<WaveBackend> LineMedia(const std::vector<std::shared_ptr<WaveBackend>>& all) {
  for (const auto& b : all) {
    if (b->IsLineMedia()) return b;
  }
  return nullptr;
}

// Turns an id into (backend, index); index -1 is the first backend's default.
template <class ListFn>
std::shared_ptr<WaveBackend> Resolve(int id, int& index, ListFn list) {
  const auto all = Snapshot();
  if (IsLineMediaId(id)) {
    // Id -5 gives slot 3; whether that slot exists is left to the backend.
    index = LineMediaSlot(id);
    return LineMedia(all);
  }
  if (id < -1) return nullptr;
  int base = 0;
  for (const auto& b : all) {
    if (b->IsLineMedia()) continue;
    const int n = static_cast<int>(list(*b).size());
    if (id == kWaveDefaultDevice) {
      if (n > 0) {
        index = -1;
        return b;
      }
      continue;
    }
    // With backends of 2 and 3 devices, id 3 passes the first (3 < 2 fails), base becomes 2, and 3
    // < 5 gives index 1 in the second.
    if (id < base + n && id < kMaxWaveDevices) {
      index = id - base;
      return b;
    }
    base += n;
  }
  return nullptr;
}

template <class ListFn>
std::vector<WaveDeviceCaps> Collect(ListFn list) {
  std::vector<WaveDeviceCaps> out;
  for (const auto& b : Snapshot()) {
    if (b->IsLineMedia()) continue;
    for (auto& caps : list(*b)) {
      // Stops at 127 entries, ids 0 to 126, the same limit Resolve applies.
      if (static_cast<int>(out.size()) >= kMaxWaveDevices) return out;
      out.push_back(std::move(caps));
    }
  }
  return out;
}

std::string NoDevice(const char* way, int id) {
  if (id == kWaveDefaultDevice) return std::string("no wave ") + way + " device";
  return std::string("no wave ") + way + " device with id " + std::to_string(id);
}

}  // namespace

void WaveRegistry::Register(std::shared_ptr<WaveBackend> backend) {
  if (!backend) return;
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  t.backends.push_back(std::move(backend));
}

void WaveRegistry::Unregister(const WaveBackend* backend) {
  Table& t = TheTable();
  std::lock_guard lock(t.mutex);
  // Drops only the table's reference; an open under way on another thread may still be using the
  // backend.
  std::erase_if(t.backends, [&](const auto& b) { return b.get() == backend; });
}

std::vector<WaveDeviceCaps> WaveRegistry::Outputs() {
  return Collect([](WaveBackend& b) { return b.Outputs(); });
}

std::vector<WaveDeviceCaps> WaveRegistry::Inputs() {
  return Collect([](WaveBackend& b) { return b.Inputs(); });
}

std::unique_ptr<WaveOut> WaveRegistry::OpenOutput(int id, const WaveFormat& format,
                                                  std::uint32_t flags, Loop& loop,
                                                  std::string& error) {
  int index = 0;
  auto backend = Resolve(id, index, [](WaveBackend& b) { return b.Outputs(); });
  if (!backend) {
    error = NoDevice("output", id);
    return nullptr;
  }
  return backend->OpenOutput(index, format, flags, loop, error);
}

std::unique_ptr<WaveIn> WaveRegistry::OpenInput(int id, const WaveFormat& format,
                                                std::uint32_t flags, WaveInDone done, Loop& loop,
                                                std::string& error) {
  int index = 0;
  auto backend = Resolve(id, index, [](WaveBackend& b) { return b.Inputs(); });
  if (!backend) {
    error = NoDevice("input", id);
    return nullptr;
  }
  return backend->OpenInput(index, format, flags, std::move(done), loop, error);
}

}  // namespace tav
