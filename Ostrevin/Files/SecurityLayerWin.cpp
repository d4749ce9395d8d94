// The file layer's calls into the Windows security layer; the one source of
// the file layer that includes the layer's headers.
#include "Ostrevin/Files/SecurityLayer.h"

#include "Ostrevin/Win/AlternateStreams.h"
#include "Ostrevin/Win/CopyAttributes.h"
#include "Ostrevin/Win/CopyFileWin.h"
#include "Ostrevin/Win/CreateDir.h"
#include "Ostrevin/Win/GeneralWin.h"
#include "Ostrevin/Win/MountIp.h"
#include "Ostrevin/Win/RootFileWin.h"
#include "Ostrevin/Win/StoreMessagesWin.h"
#include "Ostrevin/Win/UtilsWin.h"

namespace {

// The cast to DWORD keeps the low 32 bits and the shift brings down the high ones: a count of
// 0x100000002 gives a high part of 1 and a low part of 2. countOf reverses this exactly.
FILETIME fileTime(uint64_t count) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(count);
  time.dwHighDateTime = static_cast<DWORD>(count >> 32);
  return time;
}

uint64_t countOf(const FILETIME& time) {
  // The high part is widened to 64 bits before the shift, because shifting a 32-bit value by 32 is
  // undefined in C++.
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

namespace SecurityLayer {

int getAttributes(const std::wstring& path, Times& times) {
  ATTRIBUTES_FILE_INFO info;
  const int result = CopyAttributes::GetAttributes(path, info);
  // The record is copied out whether or not the layer succeeded, so a caller has to look at the
  // result or at times.valid before it uses the three counts.
  times.valid = info.valid != 0;
  times.creation = countOf(info.creation);
  times.lastAccess = countOf(info.lastAccess);
  times.lastWrite = countOf(info.lastWrite);
  return result;
}

int setAttributes(const std::wstring& source, const std::wstring& destination, int type, bool copy,
                  const Times& times) {
  // Just the valid flag and the three times are carried over from the caller; whatever else the
  // record holds stays as its construction left it.
  ATTRIBUTES_FILE_INFO info;
  info.valid = times.valid ? 1 : 0;
  info.creation = fileTime(times.creation);
  info.lastAccess = fileTime(times.lastAccess);
  info.lastWrite = fileTime(times.lastWrite);
  // A type of 1 selects a directory; every other value, not just 0, is handled as a file.
  return CopyAttributes::SetAttributes(source, destination, type == 1 ? CA_DIRECTORY : CA_FILE,
                                       copy, info);
}

bool createDir(const std::wstring& source, const std::wstring& destination, bool copyAttributes) {
  return CreateDir::createDir(source, destination, copyAttributes);
}

void giveDirectoryAttributes(const std::wstring& source, const std::wstring& destination) {
  CreateDir::giveSourceAttributes(source, destination);
}

bool renameFile(const std::wstring& source, const std::wstring& destination) {
  return Utilities::CopyFile::renameFile(source, destination);
}

bool deleteFile(const std::wstring& path) { return General::deleteFile(path); }

bool removeReadOnly(const std::wstring& path) { return General::RemoveRO(path); }

bool setPrivilege(const std::wstring& name, int enable) {
  return General::setPrivilege(nullptr, name, enable);
}

bool setFileEncryption(const std::wstring& source, const std::wstring& destination,
                       RootFileWin& file) {
  return General::setFileEncryption(source, destination, file);
}

// The layer gets the bare handle, while the RootFileWin keeps it, so the object must stay open for
// the length of the call.
int isCompressed(RootFileWin& file) { return General::isCompressed(file.m_file); }

int copyAlternateStreams(int slot, const std::wstring& source, const std::wstring& destination,
                         int fileMode, CollectFileStats* statistics) {
  // The leading :: names the layer's global function. Inside this namespace the plain name would
  // also find this function itself, which takes the same arguments.
  return ::copyAlternateStreams(slot, source, destination, fileMode, statistics);
}

std::wstring getMountIp(const std::wstring& path) { return Utils::getMountIp(path, L""); }

bool getFileOwner(const std::wstring& path) { return Utils::GetFileOwner(path); }

std::wstring userGroups() { return StoreMessages::GetUserGroups(); }

}  // namespace SecurityLayer
