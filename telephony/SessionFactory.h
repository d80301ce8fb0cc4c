// Makes the answer handler of each configured line: the call session, given the line
// number it serves (the N of its "line%d" section). Tests provide recording handlers.
//
// Thread rules: loop thread only. Ownership: the handler goes to the line.
#pragma once

#include <memory>

#include "telephony/LCallHandler.h"

namespace tav {

class SessionFactory {
 public:
  virtual ~SessionFactory() = default;
  virtual std::unique_ptr<LCallHandler> CreateSession(int lineNumber) = 0;
};

}  // namespace tav
