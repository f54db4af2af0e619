// explorer_words: a command line's words, and the numbers and orders they
// spell.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "explorer.h"
#include "explorer_state.h"

namespace {

// Turns a command line into words and checks the words as unsigned 64-bit numbers or tree orders.
// The parsers share one convention: they return an empty string on success and otherwise a message
// for the user. The list and order parsers both rely on the single-number parser, so they accept
// the same spellings.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;  // no digit in any base used here
}

}  // namespace

// Cuts the word at its first NUL but still adds the closing quote.
std::string explorer_quoted(std::string_view word) {
  std::string text(1, '\'');
  text.append(word.substr(0, word.find('\0')));
  text += '\'';
  return text;
}

ExplorerWords explorer_split_words(std::string_view line) {
  ExplorerWords words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    // Runs of blanks, and blanks at either end, add no empty word, so explorer_is_skipped can call
    // front() on the first word.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

std::string_view explorer_strip_line_end(std::string_view line) {
  // The order matters: "\r\n" loses both characters, and at most one of each goes.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool explorer_is_skipped(const ExplorerWords &words) {
  return words.empty() || words[0].front() == '#';
}

std::string explorer_parse_number(std::string_view word, uint64_t *value) {
  // Made only for a word that fails: most words are good.
  // A NUL byte in the word ends the whole message there.
  const auto complaint = [word](const char *what) {
    std::string text(1, '\'');
    text.append(word).append("' ").append(what);
    return text.substr(0, text.find('\0'));
  };
  constexpr char kNotANumber[] = "is not a number (decimal or 0x hexadecimal)";
  std::string_view digits = word;
  uint64_t base = 10;
  // A bare "0x" is too short for the prefix, so it is read as decimal and fails at the 'x'.
  if (digits.size() > 2 && digits[0] == '0' &&
      (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  if (digits.empty()) return complaint(kNotANumber);
  if (digits[0] == '-') {
    uint64_t magnitude;
    // "-5" is called negative, while "-x" falls through and the loop rejects its '-'.
    if (explorer_parse_number(digits.substr(1), &magnitude).empty()) {
      return complaint(
          "is negative: a negative number is not a key or a value, which "
          "are 0 ... 18446744073709551615");
    }
  }
  uint64_t result = 0;
  // Scanning goes on after an overflow, so a bad character further on is still reported as not a
  // number.
  bool fits = true;
  for (char c : digits) {
    const uint64_t digit = static_cast<uint64_t>(digit_value(c));
    if (digit >= base) return complaint(kNotANumber);
    // Tests before multiplying, as unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a next digit 5 fits exactly and 6 does not.
    if (result > (UINT64_MAX - digit) / base) fits = false;
    result = result * base + digit;
  }
  if (!fits) return complaint("does not fit 64 bits");
  *value = result;
  return "";
}

// Stops at the first bad word; numbers appended before it stay in the vector.
std::string explorer_parse_numbers(const ExplorerWords &words, size_t first,
                                   std::vector<uint64_t> *numbers) {
  for (size_t i = first; i < words.size(); ++i) {
    uint64_t value = 0;
    std::string why = explorer_parse_number(words[i], &value);
    if (!why.empty()) return why;
    numbers->push_back(value);
  }
  return "";
}

std::string explorer_parse_order(std::string_view word, int limit, int *order) {
  uint64_t value = 0;
  // Lets "-3" be reported as outside the range instead of as a negative key or value.
  const bool negative = !word.empty() && word[0] == '-' &&
                        explorer_parse_number(word.substr(1), &value).empty();
  std::string why = negative ? "" : explorer_parse_number(word, &value);
  if (!why.empty()) return why;
  if (negative || value < 1 || value > static_cast<uint64_t>(limit)) {
    return "order " + std::string(word) + " is outside 1 ... " +
           std::to_string(limit);
  }
  *order = static_cast<int>(value);
  return "";
}
