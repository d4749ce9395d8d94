#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "md5/md5.h"

namespace {

std::string Hex(const unsigned char digest[16]) {
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

std::string Digest(const std::string& message, size_t piece) {
  MD5Context ctx;
  MD5Init(&ctx);
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  for (size_t done = 0; done < message.size(); done += piece) {
    const size_t n = std::min(piece, message.size() - done);
    MD5Update(&ctx, bytes + done, static_cast<unsigned>(n));
  }
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  return Hex(digest);
}

}  // namespace

// The test suite of RFC 1321, fed whole and in awkward pieces so that the
// block buffering is exercised as well as the transform.
TEST(Md5, Rfc1321Vectors) {
  struct Case {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1000}, size_t{1}, size_t{7}, size_t{63}, size_t{64}}) {
      EXPECT_EQ(Digest(c.message, piece), c.digest) << '"' << c.message << "\" piece " << piece;
    }
  }
}

// Lengths around the padding boundary (55, 56, 64 bytes) take one or two
// final blocks; a block-at-a-time transform must agree with the whole message.
TEST(Md5, PaddingBoundaries) {
  const std::string a55(55, 'a'), a56(56, 'a'), a64(64, 'a');
  EXPECT_EQ(Digest(a55, 1000), "ef1772b6dff9a122358552954ad0df65");
  EXPECT_EQ(Digest(a56, 1000), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(Digest(a64, 1000), "014842d480b571495a4a0363793f7367");
  EXPECT_EQ(Digest(a56, 3), Digest(a56, 1000));
}
