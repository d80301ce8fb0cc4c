// One 20 ms clock for the media of every call on a loop: each tick plays out a frame
// of received audio and sends one packet per call. Ticks keep to the loop's tick
// count (a late tick does not delay the next ones); after a stall of more than
// 100 ms the clock starts afresh instead of sending a burst.
//
// Loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/loop/Loop.h"

namespace tav::sip {

class MediaClock {
 public:
  using Client = std::function<void(std::int64_t nowMs)>;
  using ClientId = std::uint64_t;

  static std::shared_ptr<MediaClock> For(Loop& loop);
  explicit MediaClock(Loop& loop);

  ClientId Add(Client client);
  void Remove(ClientId id);
  std::size_t Clients() const { return clients_.size(); }

 private:
  void OnTick();

  Loop& loop_;
  Timer timer_;
  std::int64_t nextMs_ = 0;
  ClientId nextId_ = 1;
  bool ticking_ = false;
  std::vector<std::pair<ClientId, std::shared_ptr<Client>>> clients_;
};

}  // namespace tav::sip
