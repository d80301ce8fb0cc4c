// E-mail templates are typed by the owner and filled with values that callers can
// influence (caller names, typed numbers): expansion must stay within its limits for
// any template and any values, and text without placeholders must come out as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mailbox/Template.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte scales the values, the rest is the template.
  const std::size_t valueScale = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t lookups = 0;
  const tav::TemplateLookup lookup = [&](std::string_view name) {
    ++lookups;
    Check(!name.empty() && name.size() <= 259 && name.find('%') == std::string_view::npos);
    std::string value;
    for (std::size_t i = 0; i < valueScale * 2; ++i) value += name.empty() ? 'x' : name[i % name.size()];
    return value;
  };
  const std::string out = tav::ExpandTemplate(text, lookup);
  Check(out.size() <= text.size() + 64);
  if (text.find('%') == std::string_view::npos) Check(out == text && lookups == 0);
  // Expansion is a function of its input.
  Check(tav::ExpandTemplate(text, lookup) == out);
  return 0;
}
