// BaseShareManager: the interface of a file's share-mode table, and the rules
// that both kinds of table share (the candidate record of an open, the owner
// of a request, the read and write rights, the refusal written onto a
// request).
//
// Abstract and without data. A CompressFile owns at most one manager, through
// this base, and deletes it with itself. Requests are borrowed for the call;
// their instance (finst) must be set; the u64 id is passed through and read by
// no manager. Grants answer true for granted, false for refused; a refusal is
// written onto the request (reply mode, NT status, error class, error code)
// for the protocol layer's reply.
#pragma once

#include <list>
#include <string>

#include "Compress/Request/SharePort.h"
#include "FileSystem/Share.h"
#include "SysUtils/SysTypes.h"

class FileRequest;

class BaseShareManager : public SharePort {
 public:
  // Virtual operations, in slot order.
  ~BaseShareManager() override;
  bool GrantRead(FileRequest* request, u64 id) override = 0;
  bool GrantWrite(FileRequest* request, u64 id) override = 0;
  // True when granted: the owner has a record afterwards.
  bool GrantOpen(const FileRequest* request, u64 id) override = 0;
  // Removes the request owner's record.
  void RemoveShare(const FileRequest* request, u64 id) override = 0;

  // Writes one trace record for the manager and one per record of the list;
  // `name` is not read.
  void PrintList(const std::list<Share>& list, const char* name) const;

  // The rights that let an owner read or write.
  static constexpr u32 kReadRights = 0x1 | 0x20 | 0x10000000 | 0x20000000 | 0x80000000;
  static constexpr u32 kWriteRights = 0x2 | 0x10000000 | 0x40000000;
  // NT status of a sharing violation, error class and the error codes of a
  // refused open and of a refused read or write.
  static constexpr u32 kStatusSharingViolation = 0xC0000043;
  static constexpr u32 kErrorClassDos = 1;
  static constexpr u32 kErrorOpenRefused = 32;
  static constexpr u32 kErrorAccessRefused = 12;

  // The record an open of `request` asks for: owner and time-warp token from
  // the request, Access and ShareMode by its Command. A command outside the
  // table logs `unknownCommandMessage` and gives Access and ShareMode 0.
  static Share Candidate(const FileRequest* request, int unknownCommandMessage);
  // What the walk of an open check over a file's records found, in order:
  // the candidate owner's record (*found), a record that conflicts with the
  // candidate (the refusal is then written onto the request), or neither.
  enum OpenVerdict { kOpenClear, kOpenOwnerFound, kOpenConflict };
  static OpenVerdict CheckOpen(const std::list<Share>& records, const FileRequest* request,
                               const Share& candidate, const Share** found);
  // Whether the record belongs to the owner of `owner` (same Fid and
  // OwnerContext).
  static bool SameOwner(const Share& record, const Share& owner);
  // A record carrying only the request's owner (its instance's m_FileHandle
  // and its OwnerContext).
  static Share OwnerOf(const FileRequest* request);
  // Whether some record of the request's owner has none of `rights`.
  static bool OwnerLacks(const std::list<Share>& records, const FileRequest* request, u32 rights);
  // Writes a refusal onto the request: the reply mode `replyMode`, then the
  // NT status, error class and error code. The open checks receive their
  // request as const, yet the refusal is recorded on it for the reply.
  static void Refuse(const FileRequest* request, int replyMode, u32 ntStatus, u32 errorCode);

  // The values that the share messages show of a request: its file name as
  // 8-bit text, the two halves of its instance's m_FileHandle, and a handle
  // as 32 upper-case hexadecimal digits.
  struct MessageArgs {
    std::string fileName;
    unsigned long long first;
    unsigned long long second;
    std::string handle;
  };
  static MessageArgs ArgsOf(const FileRequest* request, const Handle128& shownHandle);

 protected:
  BaseShareManager() = default;
  BaseShareManager(const BaseShareManager&) = default;
  BaseShareManager& operator=(const BaseShareManager&) = default;
};
