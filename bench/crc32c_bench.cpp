// CRC-32C bodies over buffers of the sizes the engine checks (a log header's
// 12 bytes, logs of 1 KiB to 60 KiB, long runs): the table, the processor's
// instruction, the body the engine chose, and ISA-L's crc32_iscsi where the
// build has ISA-L. Each benchmark checks its value against the table's.
#include <benchmark/benchmark.h>

#include <vector>

#if defined(ENGINE_HAVE_ISAL)
#include <isa-l/crc.h>
#endif

#include "ZLibWrapper/Crc32c.h"
#include "bench/BenchMachine.h"

namespace {

std::vector<u8> Data(size_t n) {
  std::vector<u8> b(n + 1);
  u32 x = 7;
  for (u8& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<u8>(x >> 23);
  }
  return b;
}

template <typename Body>
void Run(benchmark::State& state, Body body) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<u8> data = Data(n);
  // One byte in, so that no length starts aligned.
  const u8* p = data.data() + 1;
  if (body(0xFFFFFFFFu, p, n) != Crc32c::TableUpdate(0xFFFFFFFFu, p, n))
    state.SkipWithError("value differs from the table's");
  u32 crc = 0xFFFFFFFFu;
  for (auto _ : state) {
    crc = body(crc, p, n);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_Table(benchmark::State& s) { Run(s, Crc32c::TableUpdate); }
void BM_Chosen(benchmark::State& s) { Run(s, Crc32c::Update); }
void BM_Instruction(benchmark::State& s) {
  if (!Crc32c::HardwareAvailable()) {
    s.SkipWithError("no CRC-32C instruction on this processor");
    return;
  }
  Run(s, Crc32c::HardwareUpdate);
}
#if defined(ENGINE_HAVE_ISAL)
void BM_IsalCrc32Iscsi(benchmark::State& s) {
  Run(s, [](u32 crc, const u8* p, size_t n) {
    return crc32_iscsi(const_cast<u8*>(p), static_cast<int>(n), crc);
  });
}
BENCHMARK(BM_IsalCrc32Iscsi)->Arg(12)->Arg(1024)->Arg(8192)->Arg(61440)->Arg(1 << 20);
#endif

}  // namespace

BENCHMARK(BM_Table)->Arg(12)->Arg(1024)->Arg(8192)->Arg(61440)->Arg(1 << 20);
BENCHMARK(BM_Instruction)->Arg(12)->Arg(1024)->Arg(8192)->Arg(61440)->Arg(1 << 20);
BENCHMARK(BM_Chosen)->Arg(12)->Arg(1024)->Arg(8192)->Arg(61440)->Arg(1 << 20);

int main(int argc, char** argv) {
  benchmark::AddCustomContext("machine", bench::MachineLine());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
