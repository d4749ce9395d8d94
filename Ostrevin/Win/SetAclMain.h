// setaclmain: the one function of the access-control-list tool SetAclDll
// (SetAclDll.dll, linked at load time; tests link the same code statically).
// argv[0] is null, argv[1..argc-1] are option and value pairs:
//   -on <object path> -ot file -actn list -lst "f:sddl;w:<parts>" -bckp <name>
//   -on dummy -ot file -actn restore -bckp <name>
//   -on <path> -ot file -actn setowner -ownr n:<account>
//   -on <path> -ot file -actn ace -ace "n:<account>;p:full"
// <parts> are letters separated by commas: d DACL, s SACL, o owner, g group.
// A listing is the object's path in double quotes, a comma, and the
// security as SDDL text: "Z:\dir\file",O:...G:...D:P(A;;FA;;;SY)S:...
// A restore takes the object and the security from the listing that the
// caller put into `output`. The "-bckp" name is not used.
//
// Returns 0 on success, non-zero otherwise. `output` holds the listing after
// a list (empty when none could be made) and is emptied by every other action.
#pragma once

#include <string>

int setaclmain(int argc, wchar_t** argv, std::wstring& output);
