// Command lines of programs that OGMs start. A command line is split into arguments
// by our own rules and the program is run directly, never through a shell, so no
// character in it (';', '$(...)', '|', '>') means anything but itself.
//
// Rules: blanks (space and tab) separate arguments; a double quote starts or ends a
// quoted run in which blanks are part of the argument; the quotes themselves are
// removed ("a b"c is one argument a bc; "" alone is an empty argument). There is no
// escape character: a backslash is an ordinary character, as in Windows paths.
// Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tav::process {

std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// A value inserted into a command line as exactly one argument whatever it holds:
// enclosed in double quotes, with every double quote inside it removed.
std::string QuoteArgument(std::string_view value);

}  // namespace tav::process
