// ArgsWrapper<T...>: measures and writes a run of typed-mode arguments, each by
// ArgHelper<T> with the type code of its conversion (position first + k of the
// descriptor's codes; a position beyond the codes counts as no "%s").
#pragma once

#include <cstring>
#include <vector>

#include "Utils/trq_sequence/ArgHelper.h"

template <typename... T>
struct ArgsWrapper {
  // The encoded size of the run.
  static int sizeArgs2Buf(const std::vector<int>& codes, int first, T... args) {
    int total = 0;
    int k = first;
    ((total += ArgHelper<T>::sizeArg2Buf(CodeAt(codes, k++), args)), ...);
    (void)k;
    (void)codes;
    return total;
  }

  // Writes the run at `at` within room bytes and returns the bytes used. An
  // argument that does not fit is not written: the rest of the room is
  // zero-filled, the whole room is reported as used and writing stops.
  static int writeArgs(u8* at, i64 room, const std::vector<int>& codes, int first, T... args) {
    i64 used = 0;
    bool full = false;
    int k = first;
    auto one = [&](auto value) {
      if (full) return;
      using A = decltype(value);
      const int code = CodeAt(codes, k++);
      const int size = ArgHelper<A>::sizeArg2Buf(code, value);
      if (size > room - used) {
        std::memset(at + used, 0, static_cast<size_t>(room - used));
        used = room;
        full = true;
        return;
      }
      ArgHelper<A>::writeArg2Buf(at + used, code, value);
      used += size;
    };
    (one(args), ...);
    (void)one;
    return static_cast<int>(used);
  }

 private:
  static int CodeAt(const std::vector<int>& codes, int k) {
    return k >= 0 && static_cast<size_t>(k) < codes.size() ? codes[static_cast<size_t>(k)] : 0;
  }
};
