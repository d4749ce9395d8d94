// Windows bodies of TransferFile: the file is created or emptied, the text
// written in one call and the file closed once; success is the whole text
// written. The close's answer does not count and no size is asked for.
#include "Ostrevin/Files/TransferFile.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>

#include "Ostrevin/Files/FileNameConv.h"

namespace {

std::atomic<TransferFile::CloseFunction> gClose{nullptr};

void closeOnce(int& fd) {
  const TransferFile::CloseFunction replaced = gClose.load(std::memory_order_acquire);
  if (replaced != nullptr) {
    replaced(fd);
  } else {
    _close(fd);
    fd = -1;
  }
}

}  // namespace

void TransferFile::replaceClose(CloseFunction close) {
  gClose.store(close, std::memory_order_release);
}

bool TransferFile::write(const std::string& path, const std::string& text) {
  const std::wstring name = FileNameConv::fromBytes(path.data(), path.size()).ToStdWstring();
  int fd = _wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
  if (fd < 0) return false;
  const int written = _write(fd, text.data(), static_cast<unsigned>(text.size()));
  closeOnce(fd);
  return written == static_cast<int>(text.size());
}
