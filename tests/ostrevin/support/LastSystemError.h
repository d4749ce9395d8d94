// The last system error of the calling thread, as the senders' system texts
// read it (the toolkit's wxSysErrorCode): errno on Linux, the thread's last
// Win32 error on Windows. For tests that give a sender a known error.
#pragma once

namespace ostrevin_test {

void setLastSystemError(unsigned long code);

}  // namespace ostrevin_test
