// The version of this build: the project version, and in a git checkout what `git
// describe` said when it was built ("0.1.0 (ab1ba76-dirty)").
#pragma once

#include <string>

namespace tav {

std::string VersionText();

}  // namespace tav
