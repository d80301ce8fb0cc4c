/*
 * Turns a number held as text into the prompt files that speak it. NumberWords chooses the reading
 * and builds the words in spoken order, with ReadCount splitting off the millions and
 * ReadUnderMillion doing the rest. ReadNumber then maps each word to a file path and appends it to
 * the caller's list.
 */
#include "engine/logic/NumberReading.h"

#include "engine/logic/OgmKeys.h"
#include "store/Folders.h"
#include "store/Settings.h"

namespace tav::engine {
namespace {

void Word(Words& words, long long n) { words.push_back(std::to_string(n)); }

}  // namespace

// 345678 gives "3", "100", "40", "5", "1000", "6", "100", "70", "8". Values from 1 to 19 stay one
// word because each has its own prompt; only 20 and up splits into tens and units.
void ReadUnderMillion(Words& words, long long n) {
  if (n <= 0) return;
  if (n >= 1000) {
    long long t = n / 1000;
    if (t >= 100) {
      Word(words, t / 100);
      words.push_back("100");
      t %= 100;
    }
    if (t >= 20) {
      Word(words, (t / 10) * 10);
      t %= 10;
    }
    if (t != 0) Word(words, t);
    words.push_back("1000");
    n %= 1000;
  }
  if (n >= 100) {
    Word(words, n / 100);
    words.push_back("100");
    n %= 100;
  }
  if (n >= 20) {
    Word(words, (n / 10) * 10);
    n %= 10;
  }
  if (n != 0) Word(words, n);
}

void ReadCount(Words& words, long long n) {
  if (n < 0) return;
  if (n == 0) {
    words.push_back("0");
    return;
  }
  if (n >= 1000000) {
    // Millions above 999 are read by the thousands rule ("1", "1000", "Million").
    ReadUnderMillion(words, n / 1000000);
    words.push_back("Million");
    n %= 1000000;
  }
  ReadUnderMillion(words, n);
}

Words NumberWords(std::string_view value, int type) {
  Words words;
  const long long n = ParseInt(value);
  switch (type) {
    case static_cast<int>(ReadingType::Digits):
      for (char c : value) words.emplace_back(1, c);
      break;
    case static_cast<int>(ReadingType::Number):
      ReadCount(words, n);
      break;
    case static_cast<int>(ReadingType::DollarsCents):
      // 1205 reads "12", "Dollars", "5", "Cents"; 50 reads "0", "Dollars", "50", "Cents", since
      // zero dollars are still spoken.
      ReadCount(words, n / 100);
      words.push_back("Dollars");
      if (n % 100 != 0) {
        ReadCount(words, n % 100);
        words.push_back("Cents");
      }
      break;
    case static_cast<int>(ReadingType::DollarsWhole):
      ReadCount(words, n);
      words.push_back("Dollars");
      break;
    default:
      break;
  }
  return words;
}

std::string PromptWordPath(std::string_view word) {
  return CutText(TheFolders().prompts + std::string(word) + ".wav");
}

void AddWord(PromptList& list, std::string_view word) { list.AddFile(PromptWordPath(word)); }

void ReadNumber(PromptList& list, std::string_view value, int type) {
  for (const std::string& w : NumberWords(value, type)) AddWord(list, w);
}

PromptList ReadNumberOfOgm(const std::string& ogmFile, const CallVariables& variables) {
  PromptList list;
  // An unset variable gives the empty text, which plays nothing as type 0 but "0" as type 1.
  ReadNumber(list, variables.GetVariable(Read(ogmFile, ogmkeys::kReadNumberVar), ""),
             Read(ogmFile, ogmkeys::kReadNumberType));
  return list;
}

}  // namespace tav::engine
