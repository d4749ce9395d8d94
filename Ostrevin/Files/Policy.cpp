#include "Ostrevin/Files/Policy.h"

#include <cstdio>
#include <string>
#include <utility>

#include <wx/regex.h>
#include <wx/tokenzr.h>

#include "Ostrevin/Files/FileNameConv.h"

namespace {

// Every token of the language: the compiler puts a blank on each side of every
// match, so that splitting at blanks yields the tokens. A lone "=" is not here;
// the blanks its neighbours receive separate it.
const char kTokenPattern[] =
    "('[^']*'|ext|atime|ctime|size|mtime|and|[0-9]+|<=|>=|or|\\!|\\(|\\)|>|<)";
// The operands the compiler accepts, as whole tokens.
const char kOperandToken[] = "^('[^']*'|ext|atime|ctime|size|mtime|[0-9]+)$";
// What makes a token of the compiled sequence an operand when it is evaluated:
// a match anywhere in it.
const char kOperandAnywhere[] = "'[^']*'|ext|time|size|[0-9]+";
const char kDigitsOnly[] = "^[0-9]+$";

constexpr int kCompileError = 1;
constexpr int kEvaluationError = 2;
// Every digit literal outside a date comparison is padded to this width, the
// width of the largest size.
constexpr size_t kNumberWidth = 20;
constexpr size_t kDateWidth = 8;

bool isComparison(const wxString& token) {
  return token == "=" || token == "<" || token == "<=" || token == ">" || token == ">=";
}

bool holds(const wxString& comparison, const wxString& value, const wxString& right) {
  const int order = value.compare(right);
  if (comparison == "=") return order == 0;
  if (comparison == "<") return order < 0;
  if (comparison == "<=") return order <= 0;
  if (comparison == ">") return order > 0;
  return order >= 0;
}

void printLine(const wxString& text) {
  std::string line = FileNameConv::toBytes(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// The items of `items` from the last to the first, one line each.
void printTopFirst(const wxArrayString& items) {
  for (size_t i = items.size(); i > 0; --i) printLine(items[i - 1]);
}

}  // namespace

Policy::Policy(wxString request) : m_request(std::move(request)), m_debug(0), m_state(0) {}

void Policy::CreateRPNStack() {
  wxString spaced = m_request;
  wxRegEx(kTokenPattern, wxRE_EXTENDED).Replace(&spaced, " \\1 ");
  const wxRegEx operand(kOperandToken, wxRE_EXTENDED);
  for (const wxString& token : wxStringTokenize(spaced, " ", wxTOKEN_STRTOK)) {
    if (m_debug) printLine("TOKEN " + token);
    if (!takeToken(token, operand)) {
      setErrorSetup("Invalid token");
      return;
    }
  }
  popRemainingOperators();
  if (m_debug) dump();
  if (m_stack.size() <= 2) {
    setErrorSetup("Invalid expression");
    return;
  }
  checkLiterals();
}

bool Policy::takeToken(const wxString& token, const wxRegEx& operand) {
  if (token == ")") {
    closeGroup();
  } else if (token == "(" || token == "!" || isComparison(token)) {
    m_operators.push_back(token);
  } else if (token == "and" || token == "or") {
    pushConnective(token);
  } else if (operand.Matches(token)) {
    m_stack.push_back(token);
  } else {
    return false;
  }
  return true;
}

// Moves operators to the sequence up to the group's "(", which goes. A surplus
// ")" only empties the operator stack.
void Policy::closeGroup() {
  while (!m_operators.empty()) {
    const wxString top = m_operators.back();
    m_operators.pop_back();
    if (top == "(") return;
    m_stack.push_back(top);
  }
}

// A connective completes only the comparison just before it: "!", "(" and the
// connectives stay, which makes "and" and "or" group from the right and "!"
// reach to the end.
void Policy::pushConnective(const wxString& connective) {
  if (!m_operators.empty() && isComparison(m_operators.back())) {
    m_stack.push_back(m_operators.back());
    m_operators.pop_back();
  }
  m_operators.push_back(connective);
}

void Policy::popRemainingOperators() {
  while (!m_operators.empty()) {
    if (m_operators.back() != "(") m_stack.push_back(m_operators.back());
    m_operators.pop_back();
  }
}

// Wherever the token two places on holds a comparison sign, the two tokens
// before it are its operands: digit literals are checked, and padded unless
// they are dates.
void Policy::checkLiterals() {
  const wxRegEx digits(kDigitsOnly, wxRE_EXTENDED);
  for (size_t i = 0; i + 2 < m_stack.size(); ++i) {
    const wxString& sign = m_stack[i + 2];
    if (!sign.Contains("<") && !sign.Contains("=") && !sign.Contains(">")) continue;
    if (!checkComparisonLiterals(i, digits)) return;
  }
}

bool Policy::checkComparisonLiterals(size_t left, const wxRegEx& digits) {
  wxString& right = m_stack[left + 1];
  const bool date = m_stack[left].Contains("time") || right.Contains("time");
  if (date && digits.Matches(right)) {
    if (right.length() == kDateWidth) return true;
    setErrorSetup("The date format must be yyyymmdd");
    return false;
  }
  return padNumber(right, digits) && padNumber(m_stack[left], digits);
}

bool Policy::padNumber(wxString& literal, const wxRegEx& digits) {
  if (!digits.Matches(literal)) return true;
  if (literal.length() > kNumberWidth) {
    setErrorSetup("The length given for size is too long");
    return false;
  }
  literal.Prepend(wxString('0', kNumberWidth - literal.length()));
  return true;
}

bool Policy::Execute(const wxString& mtime, const wxString& ctime, const wxString& atime,
                     uint64_t size, const wxString& ext) {
  if (m_state & kCompileError) return false;
  m_state = 0;
  m_reason.clear();
  m_resultsStack.clear();
  m_calcStack.clear();
  const File file{mtime, ctime, atime, size, ext};
  const wxRegEx operand(kOperandAnywhere, wxRE_EXTENDED);
  for (const wxString& token : m_stack) {
    if (m_debug) printLine("STACK " + token);
    if (!evaluateToken(token, operand, file)) return false;
  }
  if (m_resultsStack.size() != 1) return failEvaluation("Invalid expression");
  return m_resultsStack.back() != 0;
}

bool Policy::evaluateToken(const wxString& token, const wxRegEx& operand, const File& file) {
  if (operand.Matches(token)) {
    m_calcStack.push_back(token);
    return true;
  }
  if (token == "!") return negate();
  if (token == "and") return connect(true);
  if (token == "or") return connect(false);
  if (isComparison(token)) return compare(token, file);
  return true;
}

bool Policy::negate() {
  if (m_resultsStack.empty()) return failEvaluation("Invalid expression");
  m_resultsStack.back() = m_resultsStack.back() ? 0 : 1;
  return true;
}

bool Policy::connect(bool conjunction) {
  if (m_resultsStack.size() < 2) return failEvaluation("Invalid expression");
  const int second = m_resultsStack.back();
  m_resultsStack.pop_back();
  const int first = m_resultsStack.back();
  m_resultsStack.back() = conjunction ? (first && second) : (first || second);
  return true;
}

// Compares the property named by the first pending operand with the second.
bool Policy::compare(const wxString& comparison, const File& file) {
  if (m_calcStack.size() != 2) return failEvaluation("Invalid expression");
  const wxString left = m_calcStack[0];
  wxString right = m_calcStack[1];
  wxString value;
  if (!valueOf(left, file, value)) return false;
  const bool pattern = left == "ext";
  if (pattern) right = right.length() < 2 ? wxString() : right.Mid(1, right.length() - 2);
  if (m_debug) printLine("value " + value + " compare " + right);
  bool outcome = false;
  if (!pattern) {
    outcome = holds(comparison, value, right);
  } else if (!search(right, value, outcome)) {
    return false;
  }
  m_resultsStack.push_back(outcome ? 1 : 0);
  m_calcStack.clear();
  return true;
}

// The text that stands for the left operand. A left operand that names no
// property (a literal) stands for the empty text.
bool Policy::valueOf(const wxString& left, const File& file, wxString& value) {
  if (left.Contains("time")) {
    if (left == "mtime") {
      value = file.mtime;
    } else if (left == "atime") {
      value = file.atime;
    } else if (left == "ctime") {
      value = file.ctime;
    } else {
      return failEvaluation("Invalid atime/ctime/mtime expression");
    }
  } else if (left == "size") {
    value = wxString::Format("%020llu", static_cast<unsigned long long>(file.size));
  } else if (left == "ext") {
    value = file.ext;
  } else {
    value.clear();
  }
  return true;
}

bool Policy::search(const wxString& pattern, const wxString& value, bool& found) {
  wxRegEx expression;
  if (!expression.Compile(pattern, wxRE_EXTENDED)) return failEvaluation("Invalid expression");
  found = expression.Matches(value);
  return true;
}

bool Policy::failEvaluation(const wxString& reason) {
  setError(reason);
  return false;
}

bool Policy::isOk() const { return m_state == 0; }

wxString Policy::getErrorReason() const { return m_reason; }

void Policy::setErrorSetup(const wxString& reason) {
  m_state = kCompileError;
  m_reason = reason;
}

void Policy::setError(const wxString& reason) {
  m_state |= kEvaluationError;
  m_reason = reason;
}

void Policy::setDebug() { m_debug = 1; }

void Policy::State() const {
  if (!m_debug) return;
  printLine("STATE");
  printLine("Request = " + m_request);
}

void Policy::dump() const {
  if (!m_debug) return;
  printLine("Dump Operators");
  printTopFirst(m_operators);
  printLine("Dump Stack");
  printTopFirst(m_stack);
  printLine("END OF DUMP");
}

void Policy::dumpCalcs() const {
  if (!m_debug) return;
  printLine("Results Calc Stack");
  printTopFirst(m_calcStack);
  printLine("Dump Results Stack");
  for (size_t i = m_resultsStack.size(); i > 0; --i) {
    printLine(wxString::Format("%d", m_resultsStack[i - 1]));
  }
  printLine("END OF DUMP");
}
