// HostCommand: runs a command line of the host's shell (/bin/sh on Linux), the
// way tests start the container builder (python3 tools/mkcontainer.py), in the
// Linux tree and in the Windows tree under wine alike.
//
// Linux: std::system and popen. Windows (under wine): the command goes into a
// script file that /bin/sh runs as a host process; wine neither waits for a
// host process nor reports its exit code, so the script writes its status into
// a file, which the call waits for. Paths inside a command are host paths
// (HostPath). The texts are only read during the call.
#pragma once

#include <string>

// Runs command; 0 when it exited with 0, else non-zero (its status, or -1
// when it could not be started or did not end).
int RunHostCommand(const std::string& command);
// As RunHostCommand; *output receives what the command wrote on its standard
// output.
int RunHostCommandOutput(const std::string& command, std::string* output);
// The path as the host names it: a Windows Z: path without its drive and with
// '/' separators ("Z:/tmp/x" gives "/tmp/x"); on Linux the path itself.
std::string HostPath(const std::string& path);
