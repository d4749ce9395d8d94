// Inflate throughput of the codec wrapper (check-less stream, page by page into
// a read-cache page chain, as the read task does), on the build's accelerated
// road and on the zlib road, beside the installed zlib's raw inflate of the
// same blocks into a flat buffer.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "Utils/CfgParams.h"
#include "Utils/Counters.h"
#include "Buffer/PagePool.h"
#include "ZLibWrapper/ZlibWrapper.h"
#include "bench/BenchMachine.h"


namespace {

constexpr u32 kBlockBytes = 61440;  // a CIFS-sized block of plain data

std::vector<u8> PlainBlock(int kind) {
  std::vector<u8> b(kBlockBytes);
  u32 x = 12345;
  static const char* words[] = {"index ", "block ", "log ", "cache ", "page ", "data, ", "the "};
  std::string text;
  switch (kind) {
    case 0:  // prose
      while (text.size() < b.size()) {
        x = x * 1103515245u + 12345u;
        text += words[(x >> 16) % 7];
      }
      std::copy(text.begin(), text.begin() + b.size(), b.begin());
      break;
    default:  // random
      for (auto& c : b) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<u8>(x >> 24);
      }
      break;
  }
  return b;
}

// The block as the engine stores it: check-less zlib stream, sync-flushed.
std::vector<u8> EngineStream(const std::vector<u8>& plain) {
  vb_z_stream s;
  ZlibWrapper::vb_deflateInit2(&s, 1, Z_DEFLATED, 15, ZlibWrapper::memLevel_, 0);
  std::vector<u8> out(plain.size() + 1024);
  s.zstrm()->next_in = const_cast<Bytef*>(plain.data());
  s.zstrm()->avail_in = static_cast<uInt>(plain.size());
  s.zstrm()->next_out = out.data();
  s.zstrm()->avail_out = static_cast<uInt>(out.size());
  ZlibWrapper::vb_deflate(&s, Z_SYNC_FLUSH, 0);
  out.resize(s.zstrm()->total_out);
  ZlibWrapper::vb_deflateEnd(&s);
  return out;
}

void BM_CodecInflatePage(benchmark::State& state) {
  const std::vector<u8> stream = EngineStream(PlainBlock(static_cast<int>(state.range(0))));
  PagePool pool;
  pool.init(8 * PagePool::kPageBytes);
  PagePool::Page* chain = pool.allocate(kBlockBytes);
  ZlibInflater::accelerate_ = state.range(1) != 0;
  vb_z_stream s;
  ZlibWrapper::vb_inflateInit2(&s, 15);
  ZlibInflater::accelerate_ = true;
  state.SetLabel(s.inflater().accelerated() ? "accelerated" : "zlib");
  for (auto _ : state) {
    ZlibWrapper::vb_inflateReset(&s);
    s.zstrm()->next_in = const_cast<Bytef*>(stream.data());
    s.zstrm()->avail_in = static_cast<uInt>(stream.size());
    s.zstrm()->next_out = reinterpret_cast<Bytef*>(chain);
    benchmark::DoNotOptimize(ZlibWrapper::vb_inflate_page(&s, Z_SYNC_FLUSH, kBlockBytes));
    if (s.zstrm()->total_out != kBlockBytes) state.SkipWithError("short inflate");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
  ZlibWrapper::vb_inflateEnd(&s);
}

void BM_InstalledZlibRawInflate(benchmark::State& state) {
  const std::vector<u8> stream = EngineStream(PlainBlock(static_cast<int>(state.range(0))));
  // The same deflate data without its two header bytes.
  const u8* body = stream.data() + 2;
  const uInt bodyLen = static_cast<uInt>(stream.size() - 2);
  std::vector<u8> out(kBlockBytes);
  z_stream z{};
  inflateInit2(&z, -15);
  for (auto _ : state) {
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(body);
    z.avail_in = bodyLen;
    z.next_out = out.data();
    z.avail_out = kBlockBytes;
    benchmark::DoNotOptimize(inflate(&z, Z_SYNC_FLUSH));
    if (z.total_out != kBlockBytes) state.SkipWithError("short inflate");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
  inflateEnd(&z);
}

}  // namespace

// Arguments: 0 prose, 1 random bytes; the zlib road (0) or the accelerated one.
BENCHMARK(BM_CodecInflatePage)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});
BENCHMARK(BM_InstalledZlibRawInflate)->Arg(0)->Arg(1);

int main(int argc, char** argv) {
  benchmark::AddCustomContext("machine", bench::MachineLine());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
