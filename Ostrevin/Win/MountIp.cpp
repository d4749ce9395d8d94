#include "Ostrevin/Win/MountIp.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>
#include <regex>
#include <vector>

#include "Ostrevin/Win/SecurityCalls.h"

namespace Utils {

namespace {

constexpr DWORD kUniversalNameBytes = 1024;

// The path itself when it holds two backslashes in a row, else the universal
// name of its mapped drive; empty when it has none.
std::wstring UniversalName(const std::wstring& path) {
  if (path.find(L"\\\\") != std::wstring::npos) return path;
  std::vector<BYTE> buffer(kUniversalNameBytes, 0);
  DWORD size = kUniversalNameBytes;
  if (securityCalls().WNetGetUniversalNameW(path.c_str(), REMOTE_NAME_INFO_LEVEL, buffer.data(),
                                            &size) != NO_ERROR) {
    return std::wstring();
  }
  const auto* info = reinterpret_cast<const REMOTE_NAME_INFOW*>(buffer.data());
  return info->lpUniversalName ? std::wstring(info->lpUniversalName) : std::wstring();
}

// The first run of characters after a backslash that holds no backslash. In
// the POSIX extended grammar "\\" is one literal backslash and a backslash
// in brackets is itself, so on "\\server\share" the first match begins at
// the second backslash.
std::wstring ServerName(const std::wstring& name) {
  static const std::wregex kServer(L"\\\\([^\\]+)", std::regex::extended);
  std::wsmatch match;
  if (!std::regex_search(name, match, kServer)) return std::wstring();
  return match[1].str();
}

bool StartWinsock() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

std::wstring ResolveIpv4(const std::wstring& host) {
  if (host.empty() || !StartWinsock()) return std::wstring();
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  ADDRINFOW* found = nullptr;
  if (GetAddrInfoW(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::wstring();
  std::wstring text;
  for (const ADDRINFOW* entry = found; entry && text.empty(); entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    const unsigned long bytes = ntohl(address->sin_addr.s_addr);
    text = std::to_wstring(bytes >> 24) + L"." + std::to_wstring((bytes >> 16) & 0xFF) + L"." +
           std::to_wstring((bytes >> 8) & 0xFF) + L"." + std::to_wstring(bytes & 0xFF);
  }
  FreeAddrInfoW(found);
  return text;
}

}  // namespace

std::wstring getMountIp(const std::wstring& path, const std::wstring&) {
  return ResolveIpv4(ServerName(UniversalName(path)));
}

}  // namespace Utils
