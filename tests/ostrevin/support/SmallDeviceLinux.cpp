/*
 * Mounts by system calls in a fixed order: own namespace, private propagation, then the tmpfs.
 */
#include "tests/ostrevin/support/SmallDevice.h"

#include <sched.h>
#include <sys/mount.h>

namespace ostrevin_test {

bool mountSmallDevice(const std::string& dir) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Without this, shared propagation could carry the new mount back to the parent namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=256k") == 0;
}

void unmountSmallDevice(const std::string& dir) { umount2(dir.c_str(), MNT_DETACH); }

}  // namespace ostrevin_test
