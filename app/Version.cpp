#include "app/Version.h"

#include "TavVersion.h"

namespace tav {

// The text comes from a macro set at build time.
std::string VersionText() { return TAV_VERSION_TEXT; }

}  // namespace tav
