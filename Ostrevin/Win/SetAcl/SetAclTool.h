// RunSetAclTool: the access-control-list tool's work behind setaclmain
// (Ostrevin/Win/SetAclMain.h gives the argument vectors, the listing and the
// results). It reads and writes security through the layer's SecurityCalls
// table, so tests that link it statically meet their stand-in there.
#pragma once

#include <string>

int RunSetAclTool(int argc, wchar_t** argv, std::wstring& output);
