// TransparentShareManager: the share-mode tables of the plain files behind
// one transparent file, one table per file.
//
// Created by CompressFile::GrantOpen instead of a ShareManager when the file's
// first CIFS open check comes through a transparent or in-place-conversion
// instance; owned by that file and deleted with it. Owns Buckets: an ordered
// map from the hash of a share name and a file name to the entries of the
// files with that hash, in the order they were added; every bucket holds at
// least one entry and every entry at least one record. Its destructor frees
// them all. Results as in BaseShareManager. When the engine parameter
// gCfgParams.TransparentShareMode is not 0 every operation grants and records
// nothing.
//
// Building a candidate record and matching owners need the protocol layer's
// request members, which this build's requests do not have: GrantOpen, and
// the checks, the removal and find over a non-empty map, log message 1992 and
// answer refused (false, or no records), changing nothing. Over an empty map
// a read or a write is granted and a removal finds nothing, as the rules say.
#pragma once

#include <list>
#include <map>
#include <vector>

#include "FileSystem/BaseShareManager.h"
#include "FileSystem/Share.h"
#include "SysUtils/SysTypes.h"

class FileRequest;

class TransparentShareManager : public BaseShareManager {
 public:
  // The share table of one file, keyed by its share name and file name
  // (UTF-16LE bytes, compared byte by byte). Copies own their names and
  // records.
  class TrShareKeyHelper {
   public:
    TrShareKeyHelper(const u8* shareName, u32 shareNameLen, const u8* fileName, u32 fileNameLen);

    // --- Fields, in order ---
    std::vector<u8> ShareName;
    u32 ShareNameLen;
    std::vector<u8> FileName;
    u32 FileNameLen;
    // The file's records, in grant order.
    std::list<Share> Records;
  };

  // A request's file name in UTF-16LE for the length of one operation; frees
  // the data at the end when it was allocated for the operation (delete[]).
  class UnicodeHelper {
   public:
    UnicodeHelper(const u8* data, u16 length, bool allocated)
        : Data(data), Length(length), Allocated(allocated) {}
    ~UnicodeHelper();
    UnicodeHelper(const UnicodeHelper&) = delete;
    UnicodeHelper& operator=(const UnicodeHelper&) = delete;

    // --- Fields, in order ---
    const u8* Data;
    // In bytes.
    u16 Length;
    bool Allocated;
  };

  TransparentShareManager();
  ~TransparentShareManager() override;
  TransparentShareManager(const TransparentShareManager&) = delete;
  TransparentShareManager& operator=(const TransparentShareManager&) = delete;

  bool GrantRead(FileRequest* request, u64 id) override;
  bool GrantWrite(FileRequest* request, u64 id) override;
  bool GrantOpen(const FileRequest* request, u64 id) override;
  void RemoveShare(const FileRequest* request, u64 id) override;

  // The record list of the file that the request's instance names, or null.
  const std::list<Share>* find(const FileRequest* request) const;

  // --- Fields ---
  std::map<u32, std::list<TrShareKeyHelper>> Buckets;
};
