// A stand-in for an engine that talks far more than a pipe holds: started as
// "kestrunw.exe -f <file>", it writes 8 MiB on its standard output and 8 MiB
// on its standard error, in turns, then writes "done" into <file> and ends
// with 123. Each write waits while its pipe is full, so it ends only when
// someone reads both pipes.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

constexpr DWORD kChunk = 64 * 1024;
constexpr int kChunksPerStream = 128;

bool writeAll(HANDLE stream, const std::vector<char>& bytes) {
  DWORD done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    if (!WriteFile(stream, bytes.data() + done, static_cast<DWORD>(bytes.size()) - done, &wrote,
                   nullptr))
      return false;
    done += wrote;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::vector<char> line(kChunk, 'x');
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  for (int chunk = 0; chunk < kChunksPerStream; ++chunk) {
    if (!writeAll(out, line) || !writeAll(err, line)) return 4;
  }
  std::FILE* file = std::fopen(argv[argc - 1], "w");
  if (file == nullptr) return 3;
  std::fputs("done", file);
  std::fclose(file);
  return 123;
}
