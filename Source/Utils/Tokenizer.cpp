/*
 * Cuts one text into strings in a single pass, growing a pending token character by character and
 * handing it to add_token at each boundary.
 */
#include "Utils/Tokenizer.h"

tokenizer::tokenizer(const std::string& separators, bool keepEmpty, const std::string& ignored,
                     const std::string& ends, const std::string& singles, bool keepSeparator)
    : m_Separators(separators),
      m_KeepEmpty(keepEmpty),
      m_Ignored(ignored),
      m_Ends(ends),
      m_Singles(singles),
      m_KeepSeparator(keepSeparator) {}

void tokenizer::add_token(std::vector<std::string>& tokens, std::string& token) const {
  if (!token.empty() || m_KeepEmpty) tokens.push_back(token);
  token.clear();
}

std::vector<std::string> tokenizer::tokenize(const std::string& text) const {
  std::vector<std::string> tokens;
  std::string token;
  auto append = [&token](char c) {
    if (token.size() < kMaxTokenLength) token.push_back(c);
  };
  for (char c : text) {
    // Test order is priority: a character in several sets counts as an end first, then as ignored,
    // then as a separator.
    if (m_Ends.find(c) != std::string::npos) break;
    if (m_Ignored.find(c) != std::string::npos) continue;
    if (m_Separators.find(c) != std::string::npos) {
      if (m_KeepSeparator) append(c);
      add_token(tokens, token);
    } else if (m_Singles.find(c) != std::string::npos) {
      // With empty tokens kept and '=' a single, "a==" yields "a", "=", an empty token and "=".
      add_token(tokens, token);
      token.push_back(c);
      add_token(tokens, token);
    } else {
      append(c);
    }
  }
  if (!token.empty()) tokens.push_back(token);
  return tokens;
}
