// RenameFile: forces a rename or a delete that the file's or its directory's
// access list refuses, and leaves their security as it was. It saves the
// owner, group and access list (DACL) of the directory of the destination
// (or of the file to delete) and of the file, makes BUILTIN\Administrators
// the owner of both, gives both an access list of the current user alone
// (set_windows_security), moves or deletes, and writes the saved security
// back, the DACL's protection from inheritance included.
//
// One object serves one operation: RenameFile(source, destination) for
// rename(), RenameFile(path) for deleteFile(). Both operations hold
// globalCriticalSectionForSecurity from the first save to the last restore.
// Failures are posted with system text (Utils::sendErrorMessageSystem) and
// answered false; after a failure the thread's last error is that of the
// step that failed. The saved descriptors belong to the object and are freed
// with it (freeSavedSecurity).
#pragma once

#include <windows.h>

#include <string>

class RenameFile {
 public:
  RenameFile(const std::wstring& source, const std::wstring& destination);
  explicit RenameFile(const std::wstring& path);
  ~RenameFile();
  RenameFile(const RenameFile&) = delete;
  RenameFile& operator=(const RenameFile&) = delete;

  // True when the source is at the destination and both restores succeeded.
  bool rename();
  // True when the file is gone and its directory's security is restored.
  bool deleteFile();
  // Whether rename() moved the file (also when a restore failed after it).
  bool moved() const { return m_moved; }

  void freeSavedSecurity();

 private:
  struct SavedSecurity {
    PACL dacl = nullptr;
    PSID group = nullptr;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
  };
  enum Set : int { kParent = 0, kSource = 1, kDeleted = 2 };

  bool GetOwnerAndAcls(const std::wstring& path, Set set);
  bool TakeOwnership(const std::wstring& path);
  bool MoveTheFile(const std::wstring& source, const std::wstring& destination);
  bool RestoreOwnerAndAcls(const std::wstring& path, Set set);
  bool checkSavedDacl(const SavedSecurity& saved);

  // Restores `set` of `path` on the way out of a failed step; posts `text`
  // for the path when the restore fails and `text` is given.
  void restoreAfterFailure(const std::wstring& path, Set set, const wchar_t* text);
  // Posts `text` for `path` with the last error, when verbose.
  void report(const std::wstring& path, const wchar_t* text);
  bool injectedOpen(class RootFileWin& file);
  bool failWithError(DWORD error);

  std::wstring m_f1;
  std::wstring m_f2;
  std::wstring m_parent;
  HANDLE m_hFile = INVALID_HANDLE_VALUE;
  SavedSecurity m_saved[3];
  int verbose = 1;
  bool m_moved = false;
};
