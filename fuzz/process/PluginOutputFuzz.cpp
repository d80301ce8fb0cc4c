// Plug-in output (URL form data) and command lines with caller values in them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/process/CommandLine.h"
#include "platform/process/FormData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [name, value] : tav::process::ParseFormData(text)) {
    if (name.empty()) __builtin_trap();  // empty names are skipped
    // A value quoted into a command line comes back as one argument, unchanged.
    if (value.find('"') == std::string::npos) {
      const auto args = tav::process::SplitCommandLine("prog " + tav::process::QuoteArgument(value));
      if (args.size() != 2 || args[1] != value) __builtin_trap();
    }
  }
  tav::process::SplitCommandLine(text);
  return 0;
}
