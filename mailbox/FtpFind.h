// One walk over the names of the session's current folder that match a pattern
// ("*.wav"; '*' and '?', matched without regard to case as the old listing did).
// The listing is fetched once by First; Next moves on. Same thread as its session.
#pragma once

#include "mailbox/FtpSession.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

class FtpFind {
 public:
  // True when a first matching entry exists (it is then Name()).
  bool First(FtpSession& session, std::string_view pattern);
  // True when there is another entry; false ends the walk.
  bool Next();
  void Close();
  bool Active() const { return index_ < names_.size(); }
  // The current entry's name, as the server listed it.
  const std::string& Name() const;

 private:
  std::vector<std::string> names_;
  std::size_t index_ = 0;
};

}  // namespace tav
