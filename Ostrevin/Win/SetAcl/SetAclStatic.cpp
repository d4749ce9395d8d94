// setaclmain linked into the program itself (tests): the tool's code as is.
#include "Ostrevin/Win/SetAclMain.h"

#include "Ostrevin/Win/SetAcl/SetAclTool.h"

int setaclmain(int argc, wchar_t** argv, std::wstring& output) {
  return RunSetAclTool(argc, argv, output);
}
