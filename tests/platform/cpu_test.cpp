// Turning instruction levels off with VESSA_CPU_DISABLE: this program runs
// itself again under the switch, and the copy reports the levels it saw, the
// forms each family chose and a digest of their results. The levels named
// (and those built on them) must be gone, the choices must follow, and every
// result must be what the widest forms give.
#include "platform/codepage.h"
#include "platform/cpu.h"

#include "vessa/core/prim_internal.h"
#include "vessa/imaging/alpha_draw.h"
#include "vessa/imaging/alpha_over32_internal.h"
#include "vessa/imaging/colour_internal.h"
#include "vessa/net/crypto/aes.h"
#include "vessa/net/crypto/aes_internal.h"
#include "vessa/net/crypto/crc32.h"
#include "vessa/net/crypto/crc32_internal.h"
#include "vessa/imaging/imaging_fixture.h"
#include "support/cpu_copy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using imgtest::Bmp;

// Which form each family with a visible choice took.
std::string chosenForms() {
  std::string s;
  s += vessa::prim::avx512Forms() ? "prim512 " : vessa::prim::avx2Forms() ? "prim256 " : "prim128 ";
  s += vessa::imaging::over32Avx512Form() ? "over512 " : vessa::imaging::over32Avx2Form() ? "over256 " : "over- ";
  s += Crc32_HasClmul512() ? "crc512 " : Crc32_HasClmul() ? "crc128 " : "crc- ";
  s += vessa::aes::vaesUsable() ? "aes512" : Aes_HasAesNi() ? "aes128" : "aes-";
  return s;
}

void add(uint32_t& digest, const void* p, size_t n) { digest = Crc32_TableUpdate(digest, (const uint8_t*)p, n); }

// Results of every family that picks a form, over inputs long and ragged
// enough to reach each form's whole steps and its tail.
uint32_t resultsDigest() {
  uint32_t digest = 0xFFFFFFFFu;
  std::mt19937 rng(20261213);
  std::vector<uint8_t> bytes(9000);
  for (auto& b : bytes) b = (uint8_t)rng();

  uint32_t crc = Crc32_Compute(bytes.data(), (int32_t)bytes.size());
  add(digest, &crc, 4);

  const uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  std::vector<uint8_t> enc(4096);
  for (int32_t keyLength : {16, 32}) {
    EXPECT_TRUE(Aes_CbcEncrypt(bytes.data(), enc.data(), (int32_t)enc.size(), key, keyLength, nullptr));
    add(digest, enc.data(), enc.size());
    EXPECT_TRUE(Aes_CbcDecrypt(enc.data(), enc.data(), (int32_t)enc.size(), key, keyLength, nullptr));
    add(digest, enc.data(), enc.size());
  }

  std::string text;
  for (int i = 0; i < 300; ++i) text += i % 7 ? "plain ascii " : "\xC3\xA9\xEA\xB0\x80\xF0\x9F\x98\x80 \xFF";
  std::vector<char16_t> wide(text.size() + 1);
  int w = MultiByteToWideChar(65001, 0, text.data(), (int)text.size(), (LPWSTR)wide.data(), (int)wide.size());
  add(digest, wide.data(), (size_t)w * 2);
  std::vector<char> back((size_t)w * 3 + 1);
  int m = WideCharToMultiByte(65001, 0, (LPCWSTR)wide.data(), w, back.data(), (int)back.size(), nullptr, nullptr);
  add(digest, back.data(), (size_t)m);

  std::string line(bytes.begin(), bytes.begin() + 700);
  for (char& c : line)
    if (!c) c = 'q';
  for (char c : {'a', 'Z', '\x80'}) {
    uint32_t at[] = {Prim_StrLen(line.c_str()), (uint32_t)(Prim_StrNChr(line.c_str(), 700, c) - line.c_str()),
                     (uint32_t)(Prim_StrNChrNoCase(line.c_str(), 700, c) - line.c_str()),
                     (uint32_t)Prim_TextCompareNoCase(line.c_str(), line.c_str() + 1, 600)};
    add(digest, at, sizeof at);
  }

  for (int bpp : {24, 32}) {
    std::vector<uint8_t> grey(1001);
    vessa::imaging::greyBytes(bytes.data(), bpp, (int64_t)grey.size(), grey.data());
    add(digest, grey.data(), grey.size());
  }

  for (int targetBpp : {24, 32}) {
    Bmp src(67, 9, 32), dst(67, 9, targetBpp);
    imgtest::randomise(src, 7);
    imgtest::randomise(dst, 11);
    for (int32_t opacity : {255, 128}) {
      Bitmap_AlphaDraw(&dst, 0, 0, 67, 9, &src, 0, 0, 67, 9, opacity, 0);
      for (int y = 0; y < 9; ++y) add(digest, Bitmap_ScanLine(&dst, y), (size_t)67 * targetBpp / 8);
    }
  }
  return digest;
}

struct Report {
  unsigned features = 0;
  std::string forms;
  uint32_t digest = 0;
};

// The copy's side: only when its parent asked for it.
TEST(CpuLevelsProbe, Report) {
  if (!support::inCpuCopy()) GTEST_SKIP() << "runs only as the copy";
  std::printf("REPORT %x %08x %s\n", (unsigned)Platform_CpuFeatures(), resultsDigest(), chosenForms().c_str());
}

Report runCopy(const char* disable) {
  std::istringstream output(support::runCpuCopy(disable, "CpuLevelsProbe.Report").output);
  Report r;
  for (std::string line; std::getline(output, line);) {
    unsigned f = 0, d = 0;
    char forms[256] = {};
    if (std::sscanf(line.c_str(), "REPORT %x %x %255[^\n]", &f, &d, forms) == 3) {
      r.features = f;
      r.digest = d;
      r.forms = forms;
    }
  }
  return r;
}

TEST(CpuLevels, SwitchedOffLevelsChangeTheFormsButNotTheResults) {
  const DWORD all = Platform_CpuFeatures();
  const uint32_t want = resultsDigest();
  const std::string widest = chosenForms();
  const DWORD above512 = PLATFORM_CPU_AVX512 | PLATFORM_CPU_VAES | PLATFORM_CPU_VPCLMUL;
  struct Case {
    const char* disable;
    DWORD off;  // the levels that must be gone
  } cases[] = {
      {"", 0},
      {"avx512", above512},
      {"vaes,vpclmul", PLATFORM_CPU_VAES | PLATFORM_CPU_VPCLMUL},
      {"avx2", PLATFORM_CPU_AVX2 | above512},
      {"sse4.1,unknown", PLATFORM_CPU_SSE41 | PLATFORM_CPU_PCLMUL | PLATFORM_CPU_AES},
      {"ssse3,avx2,aes", PLATFORM_CPU_SSSE3 | PLATFORM_CPU_AVX2 | above512 | PLATFORM_CPU_AES},
      {"all", ~(DWORD)0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disable);
    Report r = runCopy(c.disable);
    ASSERT_FALSE(r.forms.empty()) << "the copy gave no report";
    EXPECT_EQ(r.features, all & ~c.off);
    EXPECT_EQ(r.digest, want);
    // Every family here has a vector form on the levels above SSE4.1, so any
    // level taken away that the processor had changes some family's choice.
    const DWORD lost = all & c.off & (PLATFORM_CPU_AVX2 | above512 | PLATFORM_CPU_PCLMUL | PLATFORM_CPU_AES);
    if (lost) EXPECT_NE(r.forms, widest);
    else EXPECT_EQ(r.forms, widest);
  }
}

}  // namespace
