// Scripts of test calls come from files and standard input (tavctl call).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/tapi/virtual/CallScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tav::tapi::CallScriptError error;
  (void)tav::tapi::CallScript::Parse(text, "/tmp", &error);
  return 0;
}
