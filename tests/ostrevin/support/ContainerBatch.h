// ContainerBatch: containers built by the test builder (tools/mkcontainer.py)
// in one python process, since each command-line call costs about a tenth of
// a second. Each container is built from its plain bytes with the builder's
// own command-line options (always --block-size 61440) into a staging
// directory of plain names, and then renamed to its place, so that a
// container's name may hold any bytes. Made, used and dropped on one thread.
#pragma once

#include <string>
#include <vector>

#include "tests/support/TestDir.h"

namespace ostrevin_test {

class ContainerBatch {
 public:
  // Queues a container of `plain` for `path` (whose directory must exist by
  // the time build runs); `options` are further builder options separated by
  // blanks ("--unclean", "--damage data").
  void add(const std::string& path, const std::string& plain, const std::string& options = "");
  // Builds and places every queued container; the test fails when the
  // builder or a rename fails.
  void build();

 private:
  struct Job {
    std::string path;
    std::string options;
  };

  TestDir m_staging;
  std::vector<Job> m_jobs;
};

}  // namespace ostrevin_test
