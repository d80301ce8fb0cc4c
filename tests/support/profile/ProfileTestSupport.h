// Temporary folders and raw file access for the profile tests.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/TempFolder.h"

namespace tav::profile::test {

// A unique temporary folder, removed with everything in it; path() without the
// final '/'.
class TempDir {
 public:
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  tav::test::TempFolder folder_;
  std::string path_ = folder_.path().substr(0, folder_.path().size() - 1);
};

using tav::test::ReadBytes;
using tav::test::WriteBytes;

}  // namespace tav::profile::test
