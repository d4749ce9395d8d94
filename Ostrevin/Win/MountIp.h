// Utils::getMountIp (Windows build): the IPv4 address of the server behind a
// destination path, a UNC name or a path on a mapped drive (its universal name
// is read through SecurityCalls). The name is resolved by the system; Winsock
// is started once, before the first resolution, and left running for the
// process. Posts nothing. Window thread.
#pragma once

#include <string>

namespace Utils {

// Dotted IPv4 address of the server of path; empty when the path is neither
// a UNC name nor on a mapped drive, or when the server does not resolve.
// The second argument (the mount table of the Linux build) is not used.
std::wstring getMountIp(const std::wstring& path, const std::wstring& ignored);

}  // namespace Utils
