// FileNameConv: the one conversion between the toolkit's strings and the bytes
// that the file system gives and takes.
//
// It is UTF-8 in which every byte that is not part of valid UTF-8 maps to a
// private-use character and back, so a name holding any bytes round-trips
// (the locale's conversion, ASCII only under LC_ALL=C, would change or drop
// them). install() makes it the toolkit's file-name conversion (wxConvFileName),
// so the toolkit's file calls and ours agree; the program and the test harness
// call it once, after the toolkit's initialisation and before any other thread
// runs. The conversions are callable from any thread.
#pragma once

#include <cstddef>
#include <string>

#include <wx/string.h>

class wxMBConv;

class FileNameConv {
 public:
  static void install();
  static const wxMBConv& get();

  // The bytes of `text`; a text that holds no valid character sequence (a lone
  // surrogate) gives no bytes.
  static std::string toBytes(const wxString& text);
  // The string of `length` bytes at `bytes` (need not be terminated).
  static wxString fromBytes(const char* bytes, size_t length);
};
