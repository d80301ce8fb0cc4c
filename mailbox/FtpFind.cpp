/*
 * Keeps the matching names of one listing and steps an index through them; passing the last name
 * empties the walk.
 */
#include "mailbox/FtpFind.h"

#include "platform/fs/Fs.h"

namespace tav {

bool FtpFind::First(FtpSession& session, std::string_view pattern) {
  Close();
  std::vector<std::string> all;
  if (!session.ListNames(all)) return false;
  for (std::string& n : all)
    if (fs::MatchPattern(pattern, n)) names_.push_back(std::move(n));
  return Active();
}

bool FtpFind::Next() {
  if (index_ < names_.size()) ++index_;
  if (!Active()) Close();
  return Active();
}

void FtpFind::Close() {
  names_.clear();
  index_ = 0;
}

// The reference holds until the walk ends or starts anew.
const std::string& FtpFind::Name() const {
  static const std::string kNone;
  return Active() ? names_[index_] : kNone;
}

}  // namespace tav
