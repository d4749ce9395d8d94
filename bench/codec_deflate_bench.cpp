// Deflate throughput of the codec wrapper's own encoder on 60 KiB blocks, as
// the engine deflates them (check-less stream, type 0, fast matching): the
// whole block in one call with a sync flush, and the block as a writer fills
// it, one 4 KiB log per call, each with a sync flush. Beside it the installed
// zlib's raw deflate at level 1 over the same calls. Every stream is inflated
// back once and compared before it is timed.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZLibWrapper/ZlibWrapper.h"
#include "bench/BenchMachine.h"

namespace {

constexpr u32 kBlockBytes = 61440;
constexpr u32 kLogBytes = 4096;

std::vector<u8> PlainBlock(int kind) {
  std::vector<u8> b(kBlockBytes);
  u32 x = 12345;
  static const char* words[] = {"index ", "block ", "log ", "cache ", "page ", "data, ", "the "};
  if (kind == 0) {
    std::string text;
    while (text.size() < b.size()) {
      x = x * 1103515245u + 12345u;
      text += words[(x >> 16) % 7];
    }
    std::copy(text.begin(), text.begin() + b.size(), b.begin());
  } else {
    for (auto& c : b) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<u8>(x >> 24);
    }
  }
  return b;
}

// One deflate call per piece of `pieceBytes`, each with a sync flush.
template <typename DeflateCall>
size_t DeflatePieces(z_stream* z, const std::vector<u8>& plain, u32 pieceBytes,
                     std::vector<u8>* out, DeflateCall call) {
  z->next_out = out->data();
  z->avail_out = static_cast<uInt>(out->size());
  for (u32 at = 0; at < plain.size(); at += pieceBytes) {
    z->next_in = const_cast<Bytef*>(plain.data() + at);
    z->avail_in = std::min<u32>(pieceBytes, static_cast<u32>(plain.size()) - at);
    call(z);
  }
  return out->size() - z->avail_out;
}

bool InflatesBack(const u8* stream, size_t len, int windowBits, const std::vector<u8>& plain) {
  z_stream z{};
  inflateInit2(&z, windowBits);
  std::vector<u8> back(plain.size() + 16);
  z.next_in = const_cast<Bytef*>(stream);
  z.avail_in = static_cast<uInt>(len);
  z.next_out = back.data();
  z.avail_out = static_cast<uInt>(back.size());
  inflate(&z, Z_SYNC_FLUSH);
  const bool ok = z.total_out == plain.size() && std::equal(plain.begin(), plain.end(), back.begin());
  inflateEnd(&z);
  return ok;
}

void BM_CodecDeflate(benchmark::State& state) {
  const std::vector<u8> plain = PlainBlock(static_cast<int>(state.range(0)));
  const u32 piece = state.range(1) != 0 ? kLogBytes : kBlockBytes;
  std::vector<u8> out(kBlockBytes + 4096);
  vb_z_stream s;
  ZlibWrapper::vb_deflateInit2(&s, 1, Z_DEFLATED, 15, ZlibWrapper::memLevel_, 0);
  auto call = [&](z_stream*) { ZlibWrapper::vb_deflate(&s, Z_SYNC_FLUSH, 0); };
  size_t len = DeflatePieces(s.zstrm(), plain, piece, &out, call);
  if (!InflatesBack(out.data() + 2, len - 2, -15, plain)) state.SkipWithError("bad stream");
  for (auto _ : state) {
    ZlibWrapper::vb_deflateReset(&s);
    len = DeflatePieces(s.zstrm(), plain, piece, &out, call);
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
  state.counters["ratio"] = static_cast<double>(len) / kBlockBytes;
  ZlibWrapper::vb_deflateEnd(&s);
}

void BM_InstalledZlibDeflate(benchmark::State& state) {
  const std::vector<u8> plain = PlainBlock(static_cast<int>(state.range(0)));
  const u32 piece = state.range(1) != 0 ? kLogBytes : kBlockBytes;
  std::vector<u8> out(kBlockBytes + 4096);
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, -15, ZlibWrapper::memLevel_, Z_DEFAULT_STRATEGY);
  auto call = [](z_stream* zs) { deflate(zs, Z_SYNC_FLUSH); };
  size_t len = DeflatePieces(&z, plain, piece, &out, call);
  if (!InflatesBack(out.data(), len, -15, plain)) state.SkipWithError("bad stream");
  for (auto _ : state) {
    deflateReset(&z);
    len = DeflatePieces(&z, plain, piece, &out, call);
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockBytes);
  state.counters["ratio"] = static_cast<double>(len) / kBlockBytes;
  deflateEnd(&z);
}

}  // namespace

// Arguments: 0 prose, 1 random bytes; the block in one call (0) or log by log.
BENCHMARK(BM_CodecDeflate)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});
BENCHMARK(BM_InstalledZlibDeflate)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

int main(int argc, char** argv) {
  benchmark::AddCustomContext("machine", bench::MachineLine());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
