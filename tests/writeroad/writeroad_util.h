// Shared pieces of the write-road tests: the numbered lines of the engine log
// and the replies of one kind a test server got. Header-only, test-only.
#pragma once

#include <string>
#include <vector>

#include "tests/filesystem/fs_test_util.h"
#include "tests/support/TestServer.h"

// The log's numbered message lines ("QVR-..."), in order.
inline std::vector<std::string> Numbered(const TestLog& log) {
  std::vector<std::string> out;
  for (const std::string& line : log.Messages())
    if (line.rfind("QVR-", 0) == 0) out.push_back(line);
  return out;
}

// The statuses of the replies named `op` ("close", "write", ...), in order.
inline std::vector<int> Replies(const TestServer& server, const char* op) {
  std::vector<int> out;
  for (const TestServer::Reply& r : server.replies)
    if (r.op == op) out.push_back(r.status);
  return out;
}
