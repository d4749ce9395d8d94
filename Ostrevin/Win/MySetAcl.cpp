/*
 * Each operation builds an argument list for setaclmain and passes it through run, which copies
 * the tool's output to the caller's string and empties the buffer. Since that string is
 * overwritten by every run, a listing kept for a later restore must be saved elsewhere before
 * another operation, or put back before loadText.
 */
#include "Ostrevin/Win/MySetAcl.h"

#include <windows.h>

#include "Ostrevin/Win/SecurityCalls.h"
#include "Ostrevin/Win/SetAclMain.h"

namespace {

constexpr size_t kOutputReserve = 102400;
constexpr size_t kMaxArguments = 50;
constexpr ULONG kNameCharacters = 30000;

}  // namespace

MySetAcl::MySetAcl(const std::wstring& path, std::wstring* text) : path(path), text(text) {
  output.clear();
  output.reserve(kOutputReserve);
}

bool MySetAcl::run(const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> copies(arguments);
  // Slot 0 stays null and the arguments start at slot 1, so the ten arguments of a listing give a
  // count of 11. At most 49 are passed; further ones are dropped.
  wchar_t* argv[kMaxArguments] = {nullptr};
  const size_t count = copies.size() < kMaxArguments - 1 ? copies.size() : kMaxArguments - 1;
  for (size_t i = 0; i < count; ++i) argv[i + 1] = copies[i].data();
  const int result = setaclmain(static_cast<int>(count + 1), argv, output);
  *text = output;
  output.clear();
  return result == 0;
}

bool MySetAcl::list(const wchar_t* parts) {
  return run({L"-on", path, L"-ot", L"file", L"-actn", L"list", L"-lst", parts, L"-bckp",
              L"dummyFileName"});
}

bool MySetAcl::listFull() { return list(L"f:sddl;w:d,s,o,g"); }

bool MySetAcl::listDaclAndGroup() { return list(L"f:sddl;w:d,g"); }

bool MySetAcl::restore() {
  return run({L"-on", L"dummy", L"-ot", L"file", L"-actn", L"restore", L"-bckp", L"dummyFileName"});
}

std::wstring MySetAcl::userPrincipalName() {
  std::wstring name(kNameCharacters, L'\0');
  ULONG size = kNameCharacters;
  if (!securityCalls().GetUserPrincipalName(name.data(), &size) || size == 0) return std::wstring();
  // The reported size is capped at the buffer length, so the resize can only shorten the name.
  name.resize(size < kNameCharacters ? size : kNameCharacters);
  return name;
}

bool MySetAcl::setOwnerToUser() {
  const std::wstring user = userPrincipalName();
  if (user.empty()) return false;
  return run({L"-on", path, L"-ot", L"file", L"-actn", L"setowner", L"-ownr", L"n:" + user});
}

bool MySetAcl::addUserAce() {
  const std::wstring user = userPrincipalName();
  if (user.empty()) return false;
  return run({L"-on", path, L"-ot", L"file", L"-actn", L"ace", L"-ace", L"n:" + user + L";p:full"});
}

void MySetAcl::loadText() { output = *text; }
