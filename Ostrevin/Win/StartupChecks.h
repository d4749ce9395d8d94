// Start-up checks of the Windows build: whether user account control or the
// SMB2 client is on, both configurations the utility does not support, and
// the warning text that the start-up shows about them. They only read system
// state and post nothing; the service manager and the token's elevation type
// are read through SecurityCalls. Window thread.
#pragma once

#include <string>

namespace Utils {

// True when the major version in the low byte of GetVersion() is above 5.
bool isVistaOrLater();
// 0 UAC off (the token's elevation type is the default one), 1 UAC on (a
// split token, full or limited), 3 the process token or its elevation type
// cannot be read.
int isUacEnabled();
// 0 SMB2 off ("lanmanworkstation" depends first on "bowser" and "mrxsmb20" is
// disabled), 2 SMB2 on, 3 no access to the service manager or to one of the
// two services, 4 a configuration query or a handle's close failed. Every
// handle it opens is closed on every road.
int getSmb2State();
// The warning text for a UAC result u and an SMB2 result s, as the two
// functions above give them; empty when neither reports a problem. Every
// line ends with a line feed.
std::wstring uacAndSmb2Text(int u, int s);
// uacAndSmb2Text of the two checks run now.
std::wstring checkUacAndSmb2();

}  // namespace Utils
