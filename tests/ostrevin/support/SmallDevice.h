// SmallDevice: a file system of 256 KiB for one test, mounted on an existing
// empty directory, for the tests of a device that fills up and of a rename
// between file systems.
//
// Linux (SmallDeviceLinux.cpp): a tmpfs in a private mount namespace of the
// test process, gone with the process. Windows, under wine
// (SmallDeviceWin.cpp): wine's server opens the files of a wine process in
// its own process, outside any namespace the test could make, so the host
// mounts the tmpfs for everyone (through HostCommand, which needs root) and
// unmount takes it away. Both need the right to mount.
#pragma once

#include <string>

namespace ostrevin_test {

// True when `dir` is the root of the small file system afterwards.
bool mountSmallDevice(const std::string& dir);
// Takes the file system of mountSmallDevice away (lazily: files still open
// keep it until they close).
void unmountSmallDevice(const std::string& dir);

}  // namespace ostrevin_test
