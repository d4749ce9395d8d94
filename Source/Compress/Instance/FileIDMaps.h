// The process-wide FileID maps of the open-file instances, their key order and
// their records.
//
//   FileIDMap1Type  (M1) FileID -> CompressFile*, several files per FileID in
//                   insertion order; the map does not own the files.
//   FileIDMap2Type  (M2) FileID -> FileIDValue2: FileIDs that a FileID update is
//                   replacing or has replaced, one entry per FileID.
//   FileIDLRUList   M2 entries whose update is done, oldest first. An element
//                   holds an iterator into M2; std::map iterators stay valid
//                   until their own entry is erased, so every erase of an M2
//                   entry that is in the list (m_inLRUList) takes its element
//                   out first.
//
// An M2 entry also keeps the header reads of opens that met an update of its
// FileID in flight (m_parkedReads, one reference each). They wait there until
// the update ends or is rolled back, and are then handed to HeaderReReads,
// which reads the header once more; whoever erases an entry hands its parked
// reads over first.
//
// The maps are static members of CompressFileInstance; these are plain types.
#pragma once

#include <cstring>
#include <list>
#include <map>

#include "Utils/FileIDType.h"
#include "SysUtils/SysTypes.h"

class CompressFile;
class FileRequest;

// Key order of both maps: the order of a 16-byte unsigned memory comparison.
struct FileIDCmp {
  bool operator()(const FileIDType& a, const FileIDType& b) const {
    return std::memcmp(a.bytes, b.bytes, sizeof(a.bytes)) < 0;
  }
  // All 16 bytes equal.
  static bool isEqual(const FileIDType& a, const FileIDType& b) {
    return std::memcmp(a.bytes, b.bytes, sizeof(a.bytes)) == 0;
  }
};

// The value of an M2 entry. Time stamps are the engine clock's cached
// milliseconds (32 bits kept in 64).
struct FileIDValue2 {
  // When the last update away from this FileID completed; 0 while in flight.
  u64 m_rrHeaderDoneTimeStamp = 0;
  // When the last update away from this FileID started.
  u64 m_rrHeaderStartTimeStamp = 0;
  // Updates away from this FileID in flight.
  i8 m_count = 0;
  // The entry has an element in the LRU list.
  bool m_inLRUList = false;
  // Header reads waiting for the update in flight to end (one reference each).
  std::list<FileRequest*> m_parkedReads;
};

using FileIDMap1Type = std::multimap<FileIDType, CompressFile*, FileIDCmp>;
using FileIDMap2Type = std::map<FileIDType, FileIDValue2, FileIDCmp>;

// One element of the LRU list: an iterator into M2.
class FileIDValue2Helper {
 public:
  explicit FileIDValue2Helper(FileIDMap2Type::iterator it) : m_It(it) {}
  FileIDValue2Helper(const FileIDValue2Helper& other) = default;
  FileIDValue2Helper& operator=(const FileIDValue2Helper& other) {
    if (this != &other) m_It = other.m_It;
    return *this;
  }

  FileIDMap2Type::iterator It() const { return m_It; }

 private:
  FileIDMap2Type::iterator m_It;
};

using FileIDLRUList = std::list<FileIDValue2Helper>;
