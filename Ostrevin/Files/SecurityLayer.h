// SecurityLayer (Windows build only): the file layer's way into the Windows
// security layer (Ostrevin/Win). The layer gives its members under the file
// layer's own class names (General, CopyAttributes, CreateDir, Utils), as
// namespaces, so that no source can see both; the file layer's Windows
// bodies call these functions instead, with wide-string paths and plain
// values, and SecurityLayerWin.cpp alone includes the layer.
//
// Every function is the layer's of the same meaning (its headers give the
// details); results and reports are the layer's. Callable from any thread,
// as the layer's functions are.
#pragma once

#include <cstdint>
#include <string>

class CollectFileStats;
class RootFileWin;

namespace SecurityLayer {

// The three file times of the layer's attribute record, as 100 ns counts.
struct Times {
  bool valid = false;
  uint64_t creation = 0;
  uint64_t lastAccess = 0;
  uint64_t lastWrite = 0;
};

// CopyAttributes::GetAttributes: 0, or non-zero after its report.
int getAttributes(const std::wstring& path, Times& times);
// CopyAttributes::SetAttributes, `type` 0 a file, 1 a directory.
int setAttributes(const std::wstring& source, const std::wstring& destination, int type, bool copy,
                  const Times& times);
// CreateDir::createDir and CreateDir::giveSourceAttributes.
bool createDir(const std::wstring& source, const std::wstring& destination, bool copyAttributes);
void giveDirectoryAttributes(const std::wstring& source, const std::wstring& destination);
// Utilities::CopyFile::renameFile: keeps the source's attributes, falls back
// to a rename that takes ownership.
bool renameFile(const std::wstring& source, const std::wstring& destination);
// General::deleteFile, General::RemoveRO, General::setPrivilege (the process
// token), General::setFileEncryption.
bool deleteFile(const std::wstring& path);
bool removeReadOnly(const std::wstring& path);
bool setPrivilege(const std::wstring& name, int enable);
bool setFileEncryption(const std::wstring& source, const std::wstring& destination,
                       RootFileWin& file);
// General::isCompressed over the open file's handle: 0 a container, else 1.
int isCompressed(RootFileWin& file);
// copyAlternateStreams: 1 done, 0 failure (the caller reports it).
int copyAlternateStreams(int slot, const std::wstring& source, const std::wstring& destination,
                         int fileMode, CollectFileStats* statistics);
// Utils::getMountIp: the server of the path resolved, or empty.
std::wstring getMountIp(const std::wstring& path);
// Utils::GetFileOwner.
bool getFileOwner(const std::wstring& path);
// StoreMessages::GetUserGroups: the user and group lines of the log header.
std::wstring userGroups();

}  // namespace SecurityLayer
