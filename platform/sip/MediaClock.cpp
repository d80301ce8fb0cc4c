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
  if (!timer_.IsActive()) {
    nextMs_ = loop_.TickMs() + kTickMs;
    timer_.Start(kTickMs);
  }
  return id;
}

void MediaClock::Remove(ClientId id) {
  std::erase_if(clients_, [id](const auto& c) { return c.first == id; });
  if (clients_.empty()) timer_.Stop();
}

void MediaClock::OnTick() {
  const std::int64_t now = loop_.TickMs();
  // A client may add or remove clients (its own too) while it runs.
  auto snapshot = clients_;
  for (auto& [id, client] : snapshot) {
    const bool stillThere = std::any_of(clients_.begin(), clients_.end(), [&](const auto& c) { return c.first == id; });
    if (stillThere) (*client)(now);
  }
  if (clients_.empty()) return;
  nextMs_ += kTickMs;
  if (nextMs_ < now - 100 || nextMs_ > now + 100) nextMs_ = now + kTickMs;
  timer_.Start(nextMs_ - now);
}

}  // namespace tav::sip
