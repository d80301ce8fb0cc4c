/*
 * Splits a command line in one pass with two flags, and quotes a value so that the splitter gives
 * it back as one argument.
 */
#include "platform/process/CommandLine.h"

namespace tav::process {

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> args;
  std::string current;
  bool inArgument = false;  // an argument has begun (even an empty quoted one)
  bool quoted = false;
  for (char c : commandLine) {
    if (c == '"') {
      quoted = !quoted;
      inArgument = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inArgument) args.push_back(std::move(current));
      current.clear();
      inArgument = false;
    } else {
      current.push_back(c);
      inArgument = true;
    }
  }
  // A quote left open runs to the end of the text: a "b c gives the arguments a and b c.
  if (inArgument) args.push_back(std::move(current));
  return args;
}

std::string QuoteArgument(std::string_view value) {
  std::string out = "\"";
  for (char c : value)
    if (c != '"') out.push_back(c);
  out.push_back('"');
  return out;
}

}  // namespace tav::process
