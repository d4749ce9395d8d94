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
// A file is keyed by its opening instance's share name (UTF-16LE; none set
// counts as empty) and file name in UTF-16LE (an 8-bit name is widened, so
// both forms of one name meet): the hash is NameHash::crc32 over the share
// name, then over the file name from that value. Names compare byte by byte,
// so letter case matters.
#pragma once

#include <list>
#include <map>
#include <vector>

#include "FileSystem/BaseShareManager.h"
#include "FileSystem/Share.h"
#include "SysUtils/SysTypes.h"

class FileRequest;
class FInstance;

class TransparentShareManager : public BaseShareManager {
 public:
  struct Key;

  // The share table of one file, keyed by its share name and file name
  // (UTF-16LE bytes, compared byte by byte). Copies own their names and
  // records.
  class TrShareKeyHelper {
   public:
    TrShareKeyHelper(const u8* shareName, u32 shareNameLen, const u8* fileName, u32 fileNameLen);
    // Whether this entry holds exactly the names of `key`.
    bool Names(const Key& key) const;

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
    UnicodeHelper(UnicodeHelper&&) = delete;
    // The instance's file name in UTF-16LE: its own bytes when it holds the
    // name as UTF-16, else a widened copy that the helper frees.
    static UnicodeHelper FileNameOf(const FInstance* finst);
    UnicodeHelper(const UnicodeHelper&) = delete;
    UnicodeHelper& operator=(const UnicodeHelper&) = delete;

    // --- Fields, in order ---
    const u8* Data;
    // In bytes.
    u16 Length;
    bool Allocated;
  };

  // The names of a request's instance and their hash; borrows the instance's
  // share name and lives for one operation.
  struct Key {
    explicit Key(const FileRequest* request);
    const u8* shareName;
    u32 shareNameLen;
    UnicodeHelper fileName;
    u32 hash;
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
  // The hash under which the file that the request's instance names is kept.
  static u32 KeyHash(const FileRequest* request);

  // --- Fields ---
  std::map<u32, std::list<TrShareKeyHelper>> Buckets;

 private:
  // The entry of the bucket that holds the key's names, or null.
  static TrShareKeyHelper* Entry(std::list<TrShareKeyHelper>& bucket, const Key& key);
};
