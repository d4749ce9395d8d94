/*
 * Wraps POSIX file calls and repeats an open or write that a signal interrupted. A write may store
 * fewer bytes than asked, so the caller must compare the count.
 */
#include "SysUtils/SysTextFile.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

int SysTextFileCreate(const char* path) {
  int fd;
  do {
    fd = open(path, O_CREAT | O_TRUNC | O_WRONLY, 0777);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

long long SysTextFileWrite(int fd, const void* data, std::size_t size) {
  ssize_t put;
  do {
    put = write(fd, data, size);
  } while (put < 0 && errno == EINTR);
  return put;
}

int SysTextFileClose(int fd) { return close(fd); }

int SysTextFileReplace(const char* from, const char* to) { return std::rename(from, to); }
