#include "platform/sip/MediaClock.h"

#include <algorithm>
#include <map>

namespace tav::sip {

namespace {
constexpr std::int64_t kTickMs = 20;
}

std::shared_ptr<MediaClock> MediaClock::For(Loop& loop) {
  static std::map<Loop*, std::weak_ptr<MediaClock>> clocks;
  if (auto it = clocks.find(&loop); it != clocks.end()) {
    if (auto c = it->second.lock()) return c;
  }
  auto c = std::make_shared<MediaClock>(loop);
  clocks[&loop] = c;
  return c;
}

MediaClock::MediaClock(Loop& loop) : loop_(loop), timer_(loop, [this] { OnTick(); }) {}

MediaClock::ClientId MediaClock::Add(Client client) {
  const ClientId id = nextId_++;
  clients_.emplace_back(id, std::make_shared<Client>(std::move(client)));
  if (!ticking_ && !timer_.IsActive()) {
    nextMs_ = loop_.TickMs() + kTickMs;
    timer_.Start(kTickMs);
  }
  return id;
}

void MediaClock::Remove(ClientId id) {
  for (auto& c : clients_) {
    if (c.first == id) c.second.reset();  // erased after the tick that may be running
  }
  if (!ticking_) std::erase_if(clients_, [](const auto& c) { return !c.second; });
  if (!ticking_ && clients_.empty()) timer_.Stop();
}

void MediaClock::OnTick() {
  const std::int64_t now = loop_.TickMs();
  // A client may add or remove clients (its own too) while it runs: removed ones are
  // left empty until the end of the tick, added ones wait for the next tick.
  ticking_ = true;
  const std::size_t count = clients_.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Held here: the client may remove itself while it runs.
    const std::shared_ptr<Client> client = clients_[i].second;
    if (client) (*client)(now);
  }
  ticking_ = false;
  std::erase_if(clients_, [](const auto& c) { return !c.second; });
  if (clients_.empty()) return;
  nextMs_ += kTickMs;
  if (nextMs_ < now - 100 || nextMs_ > now + 100) nextMs_ = now + kTickMs;
  timer_.Start(nextMs_ - now);
}

}  // namespace tav::sip
