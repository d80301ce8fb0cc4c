// URL form data ("name=value&name2=value2"), the output format of plug-in programs.
// In names and values '+' is a blank and '%' with two hexadecimal digits is that
// byte; a '%' not followed by two hexadecimal digits stays as it is. Pairs with an
// empty name are skipped; a pair without '=' has an empty value. Line breaks at the
// end of the text (the end of a program's printed line) are not part of it. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tav::process {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

FormPairs ParseFormData(std::string_view text);
std::string DecodeFormText(std::string_view text);

}  // namespace tav::process
