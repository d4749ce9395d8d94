// SetAclDll.dll: exports setaclmain.
#include "Ostrevin/Win/SetAclMain.h"

#include "Ostrevin/Win/SetAcl/SetAclTool.h"

// Forwards unchanged, so the DLL and the static build behave alike.
__declspec(dllexport) int setaclmain(int argc, wchar_t** argv, std::wstring& output) {
  return RunSetAclTool(argc, argv, output);
}
