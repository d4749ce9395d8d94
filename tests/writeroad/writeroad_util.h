// Shared pieces of the write-road tests: the replies of one kind a test
// server got. Header-only, test-only.
#pragma once

#include <string>
#include <vector>

#include "tests/filesystem/fs_test_util.h"
#include "tests/support/TestServer.h"

// The statuses of the replies named `op` ("close", "write", ...), in order.
inline std::vector<int> Replies(const TestServer& server, const char* op) {
  std::vector<int> out;
  for (const TestServer::Reply& r : server.replies)
    if (r.op == op) out.push_back(r.status);
  return out;
}
