// The main of the engine's test programs that run a second time with every
// trace point and action switched on: each test runs with the sequence tracer
// writing typed records at level 255 in every group and with trace option bit
// 2 (the detailed points), and must give the results it gives untraced. The
// area is small enough to wrap in the longer cases, so wrapping is traced too.
// After each test the thread's nesting depth must be back at 0 (a scope point
// left raised fails the program); the program fails too when no test wrote a
// record, since the tracer was then not on.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "Utils/trq_sequence/CyclicBuffer.h"
#include "Utils/trq_sequence/TRQ_SequenceTracer.h"
#include "tests/support/TestShm.h"
#include "tests/support/TraceDecoder.h"

namespace {

constexpr const char* kAllGroups =
    "LOGSOCK=255 LOGBUF=255 LOGFS=255 LOGNFS=255 LOGCIFS=255 LOGUTIL=255";

class TraceEverything : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    ++started;
    m_Shm = std::make_unique<TestShm>(TraceDecoder::kRecordArea + 1200000);
    SeqTracerDefs::SequenceTraceLevel = 2;
    if (m_Shm->bytes() == nullptr ||
        gl_TRQSeqTracer.init(true, m_Shm->name().c_str(), static_cast<long long>(m_Shm->size()),
                             kAllGroups, CyclicBuffer::kModeTyped) != 1) {
      std::printf("the trace area could not be set up\n");
      failed = true;
    }
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    const int depth = gl_TRQSeqTracer.buffer().indentLevel(CyclicBuffer::CurrentThreadIndex());
    if (depth != 0) {
      std::printf("nesting depth %d left after the test\n", depth);
      failed = true;
    }
    records += gl_TRQSeqTracer.buffer().sequence();
    gl_TRQSeqTracer.stop();
    SeqTracerDefs::SequenceTraceLevel = 0;
    m_Shm.reset();
  }
  bool failed = false;
  unsigned long long records = 0;
  int started = 0;

 private:
  std::unique_ptr<TestShm> m_Shm;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto* listener = new TraceEverything;
  ::testing::UnitTest::GetInstance()->listeners().Append(listener);
  const int result = RUN_ALL_TESTS();
  if (listener->started > 0 && listener->records == 0) {
    std::printf("no trace record was written\n");
    return 1;
  }
  return result != 0 || listener->failed ? 1 : result;
}
