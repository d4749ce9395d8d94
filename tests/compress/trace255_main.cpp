// The main of the test programs that run a second time with every trace point
// of the group LOGFS on: level 255 with trace option bit 2, typed records into
// a trace area of this process, and the action tracker's records. The
// programs' own checks must hold as they do with tracing off.
#include <gtest/gtest.h>

#include "Utils/trq_sequence/TRQ_SequenceTracer.h"
#include "tests/support/TestShm.h"

namespace {

class TraceEverything : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_NE(m_Shm.bytes(), nullptr);
    SeqTracerDefs::SequenceTraceLevel = 2;
    ASSERT_EQ(gl_TRQSeqTracer.init(true, m_Shm.name().c_str(), static_cast<long long>(m_Shm.size()),
                                   "LOGFS=255 LOGUTIL=150", 3),
              1);
  }
  void TearDown() override {
    gl_TRQSeqTracer.stop();
    SeqTracerDefs::SequenceTraceLevel = 0;
  }

 private:
  // Small enough to wrap in the longer cases: wrapping is traced too.
  TestShm m_Shm{1200000};
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TraceEverything);
  return RUN_ALL_TESTS();
}
