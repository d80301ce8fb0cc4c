// Number reading: a call variable read out to the caller from the stock number
// prompts of the System Prompts folder, one file "<word>.wav" per word ("0" to "19",
// the tens "20" to "90", "100", "1000", "Million", "Dollars", "Cents").
//
// Pure functions (AddWord and ReadNumber read the System Prompts folder's path,
// ReadNumberOfOgm the OGM's properties file).
#pragma once

#include "engine/logic/CallVariables.h"
#include "engine/logic/PromptList.h"

#include <string>
#include <string_view>
#include <vector>

namespace tav::engine {

enum class ReadingType {
  Digits = 0,          // every character of the value as a word of its own
  Number = 1,          // the value as a count
  DollarsCents = 2,    // the value in cents: dollars, then cents unless there are none
  DollarsWhole = 3,    // the value as dollars
};

using Words = std::vector<std::string>;

// The words that read value by type (0 to 3; any other type reads nothing). The
// value is taken as a decimal integer (leading blanks and a sign allowed, up to the
// first other character, no digits giving 0) for every type but Digits. Negative
// values give no words for their number part.
Words NumberWords(std::string_view value, int type);
// The words for n >= 0 ("0" for 0); nothing for negative n.
void ReadCount(Words& words, long long n);
// The words for 0 < n < 1000000 (nothing for 0).
void ReadUnderMillion(Words& words, long long n);

// The prompt file of a word: the System Prompts folder + word + ".wav".
std::string PromptWordPath(std::string_view word);
void AddWord(PromptList& list, std::string_view word);
// Appends to list the prompt files that read value by type.
void ReadNumber(PromptList& list, std::string_view value, int type);

// The reading an OGM with [ivr] readnumber plays: the variable named by readnumbervar
// (the empty text when there is none) in the form readnumbertype.
PromptList ReadNumberOfOgm(const std::string& ogmFile, const CallVariables& variables);

}  // namespace tav::engine
