// IndexChain: what a container's index chain holds, as the test builder's own
// reader (tools/mkcontainer.py, read_index) sees it, which shares no code
// with the engine; and the header sector of a container image read and
// changed for tests. Header-only, test-only; ReadChain runs python3.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Format/IndexLog.h"

namespace index_chain {

using Record = std::tuple<u32, i64, u32, u32, u32>;  // BlockID, Pos, Len, Start, Version

// The index chain as the builder's reader sees it: one line per block ("id end
// groups link") and the records of the complete groups.
struct Chain {
  std::vector<std::string> blocks;
  std::vector<Record> records;
  int exitCode = -1;
};

inline Chain ReadChain(const std::string& path, bool crc) {
  const std::string cmd =
      "python3 -c \"import sys; sys.path.insert(0, sys.argv[1]); import mkcontainer as m; "
      "r = m.read_index(open(sys.argv[2], 'rb').read(), sys.argv[3] == '1'); "
      "[print('B', b['id'], b['end'], len(b['groups']), b['link']) for b in r['blocks']]; "
      "[print('R', x['BlockID'], x['Pos'], x['Len'], x['Start'], x['Version']) "
      "for x in r['records']]\" '" +
      std::string(ENGINE_SOURCE_DIR) + "/tools' '" + path + "' " + (crc ? "1" : "0");
  Chain chain;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return chain;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "B") {
      std::string rest;
      std::getline(in, rest);
      chain.blocks.push_back(rest.substr(1));
    } else if (kind == "R") {
      Record r;
      in >> std::get<0>(r) >> std::get<1>(r) >> std::get<2>(r) >> std::get<3>(r) >> std::get<4>(r);
      chain.records.push_back(r);
    }
  }
  const int status = pclose(pipe);
  chain.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return chain;
}

inline std::string Block(u32 id, const char* end, u32 groups, u32 link) {
  return std::to_string(id) + " " + end + " " + std::to_string(groups) + " " + std::to_string(link);
}

inline std::vector<Record> Decode(const u8* bytes, u32 len) {
  std::vector<Record> out;
  for (u32 at = 0; at + 16 <= len; at += 16) {
    const IndexLog r = IndexLog::FromBytes(bytes + at);
    out.emplace_back(r.BlockID(), r.Pos(), r.Len(), r.Start(), r.Version());
  }
  return out;
}

inline FileHeaderStruct StoredHeader(const std::vector<u8>& bytes) {
  FileHeaderStruct header;
  FileHeaderStruct::FromSector(bytes.data(), FileHeaderStruct::kSectorSize, &header);
  return header;
}

// The same bytes with a header that says the container was closed cleanly
// with `plainSize` bytes: a fresh open then reads its index and nothing else.
inline std::vector<u8> MarkedClean(std::vector<u8> bytes, i64 plainSize) {
  FileHeaderStruct header = StoredHeader(bytes);
  header.SetFileClosed(1);
  header.SetFileSize(plainSize);
  header.ToSector(bytes.data());
  return bytes;
}

}  // namespace index_chain
