// Base64: RFC 4648's vectors, sizes and line breaks, capacity and invalid input,
// OpenSSL's block coder and python3's base64 as independent peers.
#include "vessa/net/crypto/base64.h"

#include "vessa/core/error.h"

#include "vessa/net/python_peer.h"
#include "vessa/net/random_bytes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <climits>
#include <string>

namespace {

std::string encode(const std::string& in, int32_t line = 0) {
  int32_t size = Base64_Encode(in.data(), (int32_t)in.size(), nullptr, 0, line);
  std::string out((size_t)std::max(size, 0), '?');
  EXPECT_EQ(Base64_Encode(in.data(), (int32_t)in.size(), out.data(), size, line), size);
  return out;
}

// The decoded bytes, or "<code>" for a failure.
std::string decode(const std::string& in, int32_t capacity = -1) {
  int32_t bound = Base64_Decode(in.data(), (int32_t)in.size(), nullptr, 0);
  if (capacity < 0) capacity = bound;
  std::string out((size_t)capacity + 8, '?');
  int32_t n = Base64_Decode(in.data(), (int32_t)in.size(), out.data(), capacity);
  if (n < 0) return "<" + std::to_string(n) + ">";
  EXPECT_LE(n, bound);
  EXPECT_EQ(out.substr((size_t)capacity), std::string(8, '?')) << "written past the capacity";
  return out.substr(0, (size_t)n);
}

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    const char *plain, *coded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.plain), c.coded);
    EXPECT_EQ(decode(c.coded), c.plain);
  }
  EXPECT_EQ(encode(std::string("\xFB\xFF\xBF", 3)), "+/+/");
}

TEST(Base64Encode, SizesAndLineBreaks) {
  struct Case {
    int32_t bytes, line, size;
  } cases[] = {
      {0, 0, 0},    {1, 0, 4},    {2, 0, 4},    {3, 0, 4},     {57, 76, 78}, {57, 72, 78},
      {54, 72, 74}, {57, 3, 76},  {57, 0, 76},  {57, -8, 76},  {3, 4, 6},    {6, 4, 12},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Base64_Encode("", c.bytes, nullptr, 0, c.line), c.size) << c.bytes << " bytes, line " << c.line;

  const std::string data = randomBytes(57, 1), flat = encode(data);
  EXPECT_EQ(encode(data, 76), flat + "\r\n");
  EXPECT_EQ(encode(data, 72), flat.substr(0, 72) + "\r\n" + flat.substr(72));
  // Ending exactly at a line end puts the break after the last character too.
  const std::string d54 = randomBytes(54, 2), f54 = encode(d54);
  EXPECT_EQ(encode(d54, 72), f54 + "\r\n");
  // Breaks are counted across groups: line length 5 cuts groups apart.
  EXPECT_EQ(encode("foobar", 5), "Zm9vY\r\nmFy");
  EXPECT_EQ(encode("foobar", 4), "Zm9v\r\nYmFy\r\n");
}

TEST(Base64Encode, CapacityAndSizeLimits) {
  std::string out(10, '#');
  EXPECT_EQ(Base64_Encode("foobar", 6, out.data(), 7, 0), -1);
  EXPECT_EQ(out, std::string(10, '#'));  // nothing written
  EXPECT_EQ(Base64_Encode("foobar", 6, out.data(), 8, 0), 8);
  EXPECT_EQ(Base64_Encode("foobar", 6, out.data(), 9, 4), -1);
  // Sizes that do not fit 32 bits fail through the result, also when only asked for.
  EXPECT_EQ(Base64_Encode("x", 1610612733, nullptr, 0, 0), 2147483644);
  EXPECT_EQ(Base64_Encode("x", 1610612733, nullptr, 0, 76), -1);
  EXPECT_EQ(Base64_Encode("x", INT32_MAX, nullptr, 0, 0), -1);
  EXPECT_EQ(Base64_Encode("x", INT32_MAX, out.data(), INT32_MAX, 0), -1);
  EXPECT_EQ(Base64_Encode("x", -1, out.data(), 10, 0), -1);
  EXPECT_EQ(out.substr(0, 8), "Zm9vYmFy");
}

TEST(Base64Decode, GroupsPaddingWhiteSpaceAndInvalidInput) {
  struct Case {
    std::string in, expected;
  } cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},
      {" Z m 9 v\tY\vm\fF y \n", "foobar"},
      {"Zg", "f"},
      {"Zm8", "fo"},
      {"Zg==trailing!!", "f"},
      {"Zm8=Zm9v", "fo"},
      {"Zm9v====", "foo"},
      {"=", ""},
      {"Zm9v=", "foo"},
      {"   ", ""},
      {"Z", "<-2>"},
      {"Zm9vY", "<-2>"},
      {"Z===", "<-2>"},
      {"Zm9v!", "<-2>"},
      {"Zm-v", "<-2>"},
      {std::string("Zm\0v", 4), "<-2>"},
      {"Zm9\x80", "<-2>"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.in), c.expected) << c.in;
}

TEST(Base64Decode, SizesAndCapacity) {
  EXPECT_EQ(Base64_Decode("Zm9vYmFy", 8, nullptr, 0), 6);
  EXPECT_EQ(Base64_Decode("Zm9vYmFy=", 9, nullptr, 0), 9);
  EXPECT_EQ(Base64_Decode("Zm9v", 0, nullptr, 0), 0);
  EXPECT_EQ(Base64_Decode("Zm9v", -4, nullptr, 0), 0);
  char out[8] = "#######";
  EXPECT_EQ(Base64_Decode("Zm9v", -4, out, 8), 0);
  EXPECT_EQ(decode("Zm9vYmFy", 6), "foobar");
  EXPECT_EQ(decode("Zm9vYmFy", 5), "<-1>");
  EXPECT_EQ(decode("Zm9vYg==", 3), "<-1>");
  EXPECT_EQ(decode("Zm9vYg==", 4), "foob");
  EXPECT_EQ(decode("Zm9vYmE", 4), "<-1>");
  // Earlier groups stay written when a later one does not fit.
  std::string buf(8, '#');
  EXPECT_EQ(Base64_Decode("Zm9vYmFy", 8, buf.data(), 4), -1);
  EXPECT_EQ(buf.substr(0, 3), "foo");
  EXPECT_EQ(buf.substr(3), "#####");
}

TEST(Base64, RoundTripsAndAgreesWithOpenSsl) {
  const std::string data = randomBytes(5000, 3);
  for (size_t n = 0; n <= 200; ++n) {
    std::string part = data.substr(0, n);
    std::string coded = encode(part);
    std::string peer(4 * ((n + 2) / 3) + 1, '\0');
    int pn = EVP_EncodeBlock((unsigned char*)peer.data(), (const unsigned char*)part.data(), (int)n);
    ASSERT_EQ(coded, peer.substr(0, (size_t)pn)) << n;
    ASSERT_EQ(decode(coded), part) << n;
    for (int32_t line : {4, 5, 64, 76}) ASSERT_EQ(decode(encode(part, line)), part) << n << " line " << line;
  }
  std::string coded = encode(data);
  std::string peer(data.size(), '\0');
  int pn = EVP_DecodeBlock((unsigned char*)peer.data(), (const unsigned char*)coded.data(), (int)coded.size());
  // The block decoder keeps the padding's zero bytes: 5000 bytes end in one '='.
  EXPECT_EQ(pn, 5001);
  EXPECT_EQ(decode(coded), peer.substr(0, 5000));
}

TEST(Base64, AgreesWithPython) {
  const std::string data = randomBytes(20000, 4);
  // Python's encoder with our line rule: CR LF after every 76 characters.
  std::string py = python_peer::run(
      "import base64\n"
      "t = base64.b64encode(sys.stdin.buffer.read())\n"
      "sys.stdout.buffer.write(b''.join(t[i:i + 76] + (b'\\r\\n' if len(t[i:i + 76]) == 76 else b'') for i in range(0, len(t), 76)))",
      data);
  EXPECT_EQ(encode(data, 76), py);
  std::string back = python_peer::run("import base64\nsys.stdout.buffer.write(base64.b64decode(sys.stdin.buffer.read()))",
                                      encode(data, 76));
  EXPECT_EQ(back, data);
  EXPECT_EQ(decode(py), data);
}

TEST(Base64, ErrorRecordIsLeftAsItWas) {
  Err_Set(42, u"kept", -1);
  char out[16];
  Base64_Encode("abc", 3, out, 2, 0);
  Base64_Decode("!!", 2, out, 16);
  Base64_Decode("Zm9v", 4, out, 1);
  EXPECT_EQ(Err_GetCode(), 42);
}

}  // namespace
