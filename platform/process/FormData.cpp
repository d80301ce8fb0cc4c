#include "platform/process/FormData.h"

namespace tav::process {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string DecodeFormText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

FormPairs ParseFormData(std::string_view text) {
  // Programs end what they print with a line break; it is not part of the last value
  // (a number read out would otherwise end in a prompt named after it).
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  FormPairs pairs;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    std::string name = DecodeFormText(pair.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : DecodeFormText(pair.substr(eq + 1));
    if (!name.empty()) pairs.emplace_back(std::move(name), std::move(value));
    start = end + 1;
  }
  return pairs;
}

}  // namespace tav::process
