// A stand-in for the engine that never ends by itself: started as
// "kestrunw.exe -f <file>", it writes its process id into <file> and then
// waits until it is ended from outside (a test asks whether it is).
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::FILE* out = std::fopen(argv[argc - 1], "w");
  if (out == nullptr) return 3;
  std::fprintf(out, "%lu\n", GetCurrentProcessId());
  std::fclose(out);
  Sleep(INFINITE);
  return 0;
}
