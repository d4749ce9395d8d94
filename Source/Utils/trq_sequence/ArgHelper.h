// ArgHelper<T>: the typed-mode encoding of one trace-record argument, chosen by
// the argument's declared type.
//
//   char* / char const* under a "%s" conversion   2-byte length, then the bytes
//                                                 (cut to 65535; null: length 0)
//   every other pointer (char* included)          8 bytes, the pointer value
//   8-byte integers (long, long long, size_t ...) 8 bytes
//   floating-point values                         8 bytes, the value as a 64-bit
//                                                 integer truncated toward zero
//   bool and integers of 4 bytes or fewer, enums  4 bytes, narrower ones zero-extended
//
// All values are little-endian. Nothing is kept: the helpers only measure and
// copy what they are given.
#pragma once

#include <cmath>
#include <cstring>
#include <type_traits>

#include "SysUtils/SysTypes.h"

namespace trq_detail {

inline void PutLE(u8* at, u64 value, int width) {
  for (int i = 0; i < width; ++i) at[i] = static_cast<u8>(value >> (8 * i));
}

// Longest string a record can carry: its length field has 16 bits.
inline constexpr size_t kMaxTraceString = 65535;

inline size_t TraceStringLength(const char* text) {
  return text ? strnlen(text, kMaxTraceString) : 0;
}

// A floating-point value as the 64-bit integer the records carry: truncated
// toward zero, values of 2^63 and above kept as unsigned, NaN as 0, and values
// beyond the 64-bit range clamped.
inline u64 DoubleToRecord(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 18446744073709551616.0) return ~0ull;
  if (v >= 9223372036854775808.0) return static_cast<u64>(v);
  if (v <= -9223372036854775808.0) return static_cast<u64>(INT64_MIN);
  return static_cast<u64>(static_cast<i64>(v));
}

}  // namespace trq_detail

template <typename T>
struct ArgHelper {
  using V = std::decay_t<T>;
  static constexpr bool kText = std::is_same_v<V, char*> || std::is_same_v<V, const char*>;
  static_assert(std::is_arithmetic_v<V> || std::is_enum_v<V> || std::is_pointer_v<V> ||
                    std::is_null_pointer_v<V>,
                "trace-point arguments must be numbers, enums or pointers");

  // The encoded size of the argument under the conversion with this code.
  static int sizeArg2Buf(int code, T value) {
    if constexpr (kText) {
      if (code == 1024) return 2 + static_cast<int>(trq_detail::TraceStringLength(value));
      return 8;
    } else {
      (void)code;
      (void)value;
      return kFixedSize;
    }
  }

  // Writes the argument at `at`; the caller has checked that sizeArg2Buf bytes fit.
  static void writeArg2Buf(u8* at, int code, T value) {
    if constexpr (kText) {
      if (code == 1024) {
        size_t len = trq_detail::TraceStringLength(value);
        trq_detail::PutLE(at, len, 2);
        if (len) std::memcpy(at + 2, value, len);
        return;
      }
      trq_detail::PutLE(at, static_cast<u64>(reinterpret_cast<std::intptr_t>(value)), 8);
    } else if constexpr (std::is_pointer_v<V>) {
      (void)code;
      trq_detail::PutLE(at, static_cast<u64>(reinterpret_cast<std::uintptr_t>(value)), 8);
    } else if constexpr (std::is_null_pointer_v<V>) {
      (void)code;
      (void)value;
      trq_detail::PutLE(at, 0, 8);
    } else if constexpr (std::is_floating_point_v<V>) {
      (void)code;
      trq_detail::PutLE(at, trq_detail::DoubleToRecord(static_cast<double>(value)), 8);
    } else if constexpr (std::is_enum_v<V>) {
      (void)code;
      using U = std::make_unsigned_t<std::underlying_type_t<V>>;
      trq_detail::PutLE(at, static_cast<U>(value), kFixedSize);
    } else if constexpr (std::is_same_v<V, bool>) {
      (void)code;
      trq_detail::PutLE(at, value ? 1 : 0, 4);
    } else {
      (void)code;
      using U = std::make_unsigned_t<V>;
      trq_detail::PutLE(at, static_cast<U>(value), kFixedSize);
    }
  }

 private:
  static constexpr int FixedSize() {
    if constexpr (std::is_pointer_v<V> || std::is_null_pointer_v<V> ||
                  std::is_floating_point_v<V>) {
      return 8;
    } else {
      return sizeof(V) > 4 ? 8 : 4;
    }
  }
  static constexpr int kFixedSize = FixedSize();
};
