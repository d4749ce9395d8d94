// MySetAcl: the program's wrapper around the access-control-list tool
// (setaclmain, SetAclMain.h) for one object path: list its security as SDDL
// text, restore security from such a listing, make the current user its
// owner, or give the current user a full-access entry.
//
// The caller's text receives the tool's output after every call, success or
// not, and is the source of loadText; it is the caller's and must outlive the
// object. The tool's own buffer (output) is emptied after every call, so a
// restore is prepared by loadText (or by filling output directly). Every
// operation answers true when the tool answered 0; setOwnerToUser and
// addUserAce answer false without a tool call when the user has no principal
// name. Reports nothing; no lock of its own.
#pragma once

#include <string>
#include <vector>

class MySetAcl {
 public:
  MySetAcl(const std::wstring& path, std::wstring* text);

  // DACL, SACL, owner and group; listDaclAndGroup needs no SACL right.
  bool listFull();
  bool listDaclAndGroup();
  // Applies the listing in the tool's buffer (objects named by the listing).
  bool restore();
  bool setOwnerToUser();
  bool addUserAce();
  // The caller's text into the tool's buffer, as the next restore's input.
  void loadText();

  // The tool's buffer (callers may put a listing there for a restore).
  std::wstring& buffer() { return output; }

 private:
  bool run(const std::vector<std::wstring>& arguments);
  bool list(const wchar_t* parts);
  // The user principal name; empty when there is none.
  static std::wstring userPrincipalName();

  std::wstring path;
  std::wstring* text;
  std::wstring output;
};
