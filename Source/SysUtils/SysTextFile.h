// SysTextFile: a plain write-only text file by its descriptor, for engine logs
// of their own beside the text log. Every call reports a failure through errno
// (the C runtime's error numbers on both platforms), so a caller can print
// strerror's text.
//
// Linux: a created file gets the permission bits 0777 less the process's
// file-creation mask. Windows: the file is created readable and writable, in
// binary mode (the caller's line ends are kept), its UTF-8 path converted to
// UTF-16.
//
// Paths are only read during the call.
#pragma once

#include <cstddef>

// Creates the file, or empties an existing one, for writing only: its
// descriptor, or -1.
int SysTextFileCreate(const char* path);
// Writes size bytes: the count written, or -1.
long long SysTextFileWrite(int fd, const void* data, std::size_t size);
// Closes the descriptor: 0, or -1.
int SysTextFileClose(int fd);
// Renames `from` to `to`, replacing an existing file of that name: 0, or -1.
int SysTextFileReplace(const char* from, const char* to);
