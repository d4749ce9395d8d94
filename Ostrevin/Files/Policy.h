// Policy: a task's file-selection expression, compiled once into reverse
// Polish order (CreateRPNStack) and then evaluated for each candidate file
// (Execute).
//
// Every comparison compares texts: dates are yyyymmdd texts and sizes 20-digit
// texts with leading zeros, so that the code order of the texts is the order of
// the values. "and" and "or" share one precedence and group from the right;
// "!" negates everything up to the end of the expression or of its
// parentheses. A comparison with "ext" searches the extension for the quoted
// pattern (the toolkit's regular expressions, extended flag), whatever
// operator is written; a pattern that does not compile is also reported by the
// toolkit through the program's log target.
//
// Errors are recorded in the object, never thrown. A compile error (state 1)
// is permanent: Execute then returns false at once. An evaluation error (state
// bit 2) makes that Execute false and is cleared, with its reason, when the
// next one starts. The owner asks isOk after compiling and after a trial run
// and drops a policy that is not OK, so that every file then passes.
//
// Execute writes the object's stacks: one thread at a time. The debug aids
// print to the standard output, and only after setDebug.
#pragma once

#include <cstdint>

#include <wx/arrstr.h>
#include <wx/dynarray.h>
#include <wx/string.h>

class wxRegEx;

class Policy {
 public:
  explicit Policy(wxString request);

  // Compiles the text given to the constructor. Call once.
  void CreateRPNStack();

  // Whether the file with these properties is selected: its modification,
  // status-change and access dates as yyyymmdd texts, its size in bytes and
  // its extension. False on any error, which is then recorded.
  bool Execute(const wxString& mtime, const wxString& ctime, const wxString& atime, uint64_t size,
               const wxString& ext);

  // No error recorded.
  bool isOk() const;
  // The text of the last recorded error; empty when none is.
  wxString getErrorReason() const;
  // Records a compile error: state 1, replacing the state.
  void setErrorSetup(const wxString& reason);
  // Records an evaluation error: adds state bit 2.
  void setError(const wxString& reason);

  // Turns the debug output on: compiling prints every token and then dump,
  // evaluating every token and every comparison's two texts.
  void setDebug();
  // With debug output on, print the request (State); the operator stack and
  // the compiled sequence, top first (dump); the operands and truth values
  // that the last evaluation left, top first (dumpCalcs).
  void State() const;
  void dump() const;
  void dumpCalcs() const;

 private:
  // The properties of the file being evaluated.
  struct File {
    const wxString& mtime;
    const wxString& ctime;
    const wxString& atime;
    uint64_t size;
    const wxString& ext;
  };

  bool takeToken(const wxString& token, const wxRegEx& operand);
  void closeGroup();
  void pushConnective(const wxString& connective);
  void popRemainingOperators();
  void checkLiterals();
  bool checkComparisonLiterals(size_t left, const wxRegEx& digits);
  bool padNumber(wxString& literal, const wxRegEx& digits);

  bool evaluateToken(const wxString& token, const wxRegEx& operand, const File& file);
  bool negate();
  bool connect(bool conjunction);
  bool compare(const wxString& comparison, const File& file);
  bool valueOf(const wxString& left, const File& file, wxString& value);
  bool search(const wxString& pattern, const wxString& value, bool& found);
  bool failEvaluation(const wxString& reason);

  wxString m_request;
  wxArrayString m_operators;
  wxArrayString m_stack;
  int m_debug;
  int m_state;
  wxString m_reason;
  wxArrayInt m_resultsStack;
  wxArrayString m_calcStack;
};
