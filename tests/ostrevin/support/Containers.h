// Containers for the recovery program's tests, built by the test builder
// (tools/mkcontainer.py) with 61,440-byte blocks and CRC-32C check values,
// from plain data made to compress unevenly.
#pragma once

#include <cstddef>
#include <string>

namespace ostrevin_test {

// Text-like runs and random runs of 4 KiB, so that the logs compress
// differently; the same seed gives the same bytes.
std::string PlainData(size_t size, unsigned seed);

// Writes `plain` to `plainPath` and builds the container `container` of it
// with the builder's `options` (e.g. "--unclean", "--damage data"). True
// when the builder succeeded.
bool BuildContainer(const std::string& plainPath, const std::string& plain,
                    const std::string& container, const std::string& options = "");

}  // namespace ostrevin_test
