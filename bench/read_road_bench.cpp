// Reading a large container through the engine (CompressFile, FileSegment,
// read cache, task 4) in 64 KiB requests, beside a plain inflate of the same
// data blocks with the installed zlib. Both report plain bytes per second.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Buffer/ReadCache/BlockReadCache.h"
#include "Compress/File/CompressFile.h"
#include "Compress/Instance/CompressFileInstance.h"
#include "Compress/Format/FileHeaderStruct.h"
#include "Compress/Request/FileRequest.h"
#include "Compress/Format/FileStates.h"
#include "FileSystem/FileSystemServer.h"
#include "bench/BenchMachine.h"
#include "tests/support/TestRequest.h"
#include "tests/support/TestStorage.h"

namespace {

// Must equal the block size written into the build script, because BM_PlainInflate steps through
// the image by it.
constexpr u32 kBlockSize = 65536;
// A multiple of the 8-byte words the script joins: 50331648 / 8 = 6291456 words give exactly this
// size.
constexpr size_t kPlainSize = 48u << 20;

// A file that cannot be opened gives an empty vector, which Container() hands on as "not built".
std::vector<u8> ReadFileBytes(const std::string& path) {
  std::vector<u8> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  u8 buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}


// The container, built once by the test builder.
const std::vector<u8>& Container() {
  // Shared by both benchmarks. A failed build leaves it empty, so the next call tries again in a
  // new directory.
  static std::vector<u8> image;
  if (!image.empty()) return image;
  // mkdtemp overwrites the X's in place, so this has to be a writable array.
  char dir[] = "/tmp/read_road_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) return image;
  const std::string base(dir);
  const std::string script = base + "/build.py";
  FILE* s = std::fopen(script.c_str(), "w");
  // The fixed seed gives the same plain data on each build, and drawing from only 500 words keeps
  // it compressible.
  std::fprintf(s,
               "import sys, random\nsys.path.insert(0, '%s/tools')\nfrom mkcontainer import *\n"
               "r = random.Random(5)\nwords = [bytes(r.choice(b'abcdefghij ') for _ in range(8)) "
               "for _ in range(500)]\nplain = b''.join(r.choice(words) for _ in range(%zu))\n"
               "img, lay = build_from_plain(plain, block_size=%u, log_size=8192)\n"
               "open('%s/c.img', 'wb').write(img)\n",
               bench::SourceDir().c_str(), kPlainSize / 8, kBlockSize, base.c_str());
  std::fclose(s);
  if (std::system(("python3 " + script).c_str()) != 0) return image;
  image = ReadFileBytes(base + "/c.img");
  // rmdir removes only an empty directory, so both files go first.
  std::remove((base + "/c.img").c_str());
  std::remove(script.c_str());
  rmdir(dir);
  return image;
}

// Collects the outcome of each read: ok and last describe the latest one, bytes adds up over the
// server's life.
class BenchServer : public FileSystemServer {
 public:
  void CalculateFileID(const FileRequest*, u8*) const override {}
  void HandleReadFileDone(FileRequest*, int status, const u8*, u32 len) override {
    ok = status == 1;
    bytes += len;
    last = len;
  }
  bool ok = false;
  u64 bytes = 0;
  u32 last = 0;
};


// Each iteration opens the container afresh, reads it from start to end and tears it down, all
// inside the timed loop.
void BM_EngineRead(benchmark::State& state) {
  const std::vector<u8>& image = Container();
  if (image.empty()) {
    state.SkipWithError("container not built");
    return;
  }
  // The cache is global and outlives this function, which the library may call several times, so
  // it is set up only once.
  if (!FileReadCache.isInitialized()) FileReadCache.init(256ull << 20, false);
  u64 total = 0;
  for (auto _ : state) {
    TestStorage storage(image);
    BenchServer server;
    FileHeaderStruct header;
    FileHeaderStruct::FromSector(image.data(), static_cast<u32>(image.size()), &header);
    auto* file = new CompressFile(&header, 0);
    auto* req = new TestRequest(&storage, &server, "bench.cmp");
    auto* finst = new CompressFileInstance(req);
    finst->ReadOnly = true;
    finst->m_pFile = file;
    req->finst = finst;
    file->IncOpenCount(finst);
    file->DiskFileSize = static_cast<i64>(image.size());
    // ok and last are read straight after ReadFile, so the completion must have arrived by then.
    // The plain size is 768 full requests, so the loop ends on the 769th, at position 50331648,
    // which has to report failure or fewer than 65536 bytes.
    for (i64 pos = 0;; pos += 65536) {
      file->ReadFile(req, pos, 65536);
      if (!server.ok || server.last < 65536) break;
    }
    total += server.bytes;
    // The instance is taken off the file while both still exist.
    file->DecOpenCount(finst);
    delete file;
    delete finst;
    req->Release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_EngineRead)->Unit(benchmark::kMillisecond);

// The same data blocks inflated into one buffer each, nothing else.
void BM_PlainInflate(benchmark::State& state) {
  const std::vector<u8>& image = Container();
  if (image.empty()) {
    state.SkipWithError("container not built");
    return;
  }
  FileHeaderStruct header;
  FileHeaderStruct::FromSector(image.data(), static_cast<u32>(image.size()), &header);
  // Data blocks are numbered from 0, so the first index block's number serves as their count.
  const u32 dataBlocks = header.FirstIndexBlockID();
  std::vector<u8> out(1 << 20);
  u64 total = 0;
  z_stream zs{};
  inflateInit2(&zs, 15);
  for (auto _ : state) {
    for (u32 b = 0; b < dataBlocks; ++b) {
      // Also sets total_out back to zero, so the sum below counts this block alone.
      inflateReset(&zs);
      // Skips the 512-byte header, the earlier blocks and the type byte: block 2 starts at 512 +
      // 131072 + 1 = 131585.
      zs.next_in = const_cast<u8*>(image.data() + 512 + static_cast<size_t>(b) * kBlockSize + 1);
      // Leaves out the type byte and the block's last four bytes, 65531 in all.
      zs.avail_in = kBlockSize - 5;
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      inflate(&zs, Z_SYNC_FLUSH);
      // The plain stream holds a 16-byte header per log of 8192 bytes.
      total += zs.total_out - zs.total_out / (8192 + 16) * 16;
    }
  }
  inflateEnd(&zs);
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_PlainInflate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
