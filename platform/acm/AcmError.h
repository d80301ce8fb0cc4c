// Why a converter could not be opened or a conversion failed. Codec errors are
// translated once, here at the boundary: code is the libavcodec error (AVERROR) or 0
// for a failure of our own, message says what was being done and the library's text.
#pragma once

#include <string>

namespace tav::acm {

struct AcmError {
  int code = 0;
  std::string message;
};

// "what: <library's text for code>"
AcmError MakeAvError(int code, const std::string& what);

}  // namespace tav::acm
