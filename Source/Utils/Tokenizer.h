// tokenizer: splits a text into tokens by configurable character classes.
//
// Owns copies of its character sets; copyable and assignable. tokenize() walks
// the text until its end or the first end character: ignored characters are
// skipped, a separator ends the pending token (appended to it first when
// separators are kept), a single-character-token character ends the pending
// token and forms a token of its own, every other character extends the pending
// token. A token is kept when it is not empty, or always when empty tokens are
// kept; a pending empty token at the end is never kept. A token holds at most
// kMaxTokenLength characters; further characters of an overlong token are dropped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class tokenizer {
 public:
  static constexpr std::size_t kMaxTokenLength = 9999;

  explicit tokenizer(const std::string& separators = " \t", bool keepEmpty = false,
                     const std::string& ignored = "", const std::string& ends = "\n",
                     const std::string& singles = "", bool keepSeparator = false);

  // The tokens of text, in order.
  std::vector<std::string> tokenize(const std::string& text) const;

  // Appends the pending token to tokens when it is not empty (or always when
  // empty tokens are kept), then clears it.
  void add_token(std::vector<std::string>& tokens, std::string& token) const;

 private:
  std::string m_Separators;
  bool m_KeepEmpty;
  std::string m_Ignored;
  std::string m_Ends;
  std::string m_Singles;
  bool m_KeepSeparator;
};
