// The main of the instance layer's end-to-end tests run once more with every
// trace point and action of the engine switched on: each test runs with the
// sequence tracer writing typed records at level 255 in every group, and must
// give the results it gives untraced. After each test the thread's nesting
// depth must be back at 0 (a scope point left raised fails the program), and
// records must have been written.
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
    m_Shm = std::make_unique<TestShm>(TraceDecoder::kRecordArea + 4000000);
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
    // A test of the engine passes points at every step: none written means
    // the tracer was not on.
    if (gl_TRQSeqTracer.buffer().sequence() == 0) {
      std::printf("no trace record was written\n");
      failed = true;
    }
    gl_TRQSeqTracer.stop();
    m_Shm.reset();
  }
  bool failed = false;

 private:
  std::unique_ptr<TestShm> m_Shm;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto* listener = new TraceEverything;
  ::testing::UnitTest::GetInstance()->listeners().Append(listener);
  const int result = RUN_ALL_TESTS();
  return result != 0 || listener->failed ? 1 : result;
}
