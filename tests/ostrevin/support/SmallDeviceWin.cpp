/*
 * Mounts and unmounts by host commands; a mount result of 0 means success, and the unmount result
 * is ignored.
 */
#include "tests/ostrevin/support/SmallDevice.h"

#include "tests/support/HostCommand.h"

namespace ostrevin_test {

bool mountSmallDevice(const std::string& dir) {
  return RunHostCommand("mount -t tmpfs -o size=256k tmpfs '" + HostPath(dir) + "'") == 0;
}

void unmountSmallDevice(const std::string& dir) {
  RunHostCommand("umount -l '" + HostPath(dir) + "'");
}

}  // namespace ostrevin_test
