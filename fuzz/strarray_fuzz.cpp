// The three string-array loaders over several code pages, with a small read
// chunk so that the cut-backs and the joins at chunk boundaries all run. Each
// loader's entries must not depend on the chunk size where the code page's
// cut-back is sound (UTF-8, UTF-16 and the UTF-8 loader's raw bytes).
#include "vessa/core/ansistr.h"
#include "vessa/core/strarray.h"
#include "vessa/core/strarray_internal.h"
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"
#include "vessa/core/strrec_internal.h"

#include "platform/file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void* newSlot() { return new (std::nothrow) void*(nullptr); }
void freeSlot(void* e) {
  Handle_Release(static_cast<void**>(e));
  delete static_cast<void**>(e);
}

std::u16string g_path;

std::vector<std::string> load(int kind, int32_t cp, int chunk) {
  vessa::strarray::g_chunkSize = chunk;
  ARRAY_ a;
  Array_Init(&a, newSlot, freeSlot);
  if (kind == 0) AnsiStrArray_LoadFile(&a, g_path.c_str(), cp);
  else if (kind == 1) UniStrArray_LoadFile(&a, g_path.c_str(), cp);
  else Utf8StrArray_LoadFile(&a, g_path.c_str(), cp);
  std::vector<std::string> out;
  for (int i = 0; i < a.count; ++i) {
    auto* r = *static_cast<StrHeader**>(a.items[i]);
    out.emplace_back(r ? reinterpret_cast<const char*>(r + 1) : "", r ? (size_t)r->length * r->charSize : 0);
  }
  Array_Destroy(&a);
  return out;
}

bool validUtf8(const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n;) {
    uint8_t c = b[i];
    size_t k = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    if (k == 0 || i + k > n) return false;
    for (size_t j = 1; j < k; ++j)
      if ((b[i + j] & 0xC0) != 0x80) return false;
    uint32_t cp = k == 1 ? c : k == 2 ? c & 0x1F : k == 3 ? c & 0x0F : c & 0x07;
    for (size_t j = 1; j < k; ++j) cp = cp << 6 | (b[i + j] & 0x3F);
    if ((k == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) || (k == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += k;
  }
  return true;
}

bool validUtf16(const uint8_t* b, size_t n) {
  size_t units = n / 2;
  for (size_t i = 0; i < units; ++i) {
    uint16_t u = (uint16_t)(b[2 * i] | b[2 * i + 1] << 8);
    if (u >= 0xDC00 && u < 0xE000) return false;
    if (u >= 0xD800 && u < 0xDC00) {
      if (i + 1 >= units) return false;
      uint16_t v = (uint16_t)(b[2 * i + 2] | b[2 * i + 3] << 8);
      if (v < 0xDC00 || v >= 0xE000) return false;
      ++i;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The shift-state pages (UTF-7, ISO-2022-JP) run iconv stretch by stretch
  // between NULs; they are read for safety only, their cut-back being sound
  // only at line feeds.
  static const int32_t pages[] = {-1, 0, 65001, 1200, 949, 65000, 50220};
  static std::string posix;
  if (posix.empty()) {
    const char* t = getenv("TMPDIR");
    posix = std::string(t ? t : "/tmp") + "/vessa_strarray_fuzz_" + std::to_string(getpid()) + ".txt";
    g_path.assign(posix.begin(), posix.end());
    setenv("VESSA_ACP", "65001", 1);
  }
  int32_t cp = pages[data[0] % (sizeof pages / sizeof pages[0])];
  int kind = data[1] % 3;
  // Mostly tiny chunks; some longer than the stretch the UTF-8 cut-back
  // looks back over before it walks from the chunk's start.
  int pick = data[1] / 3;
  int chunk = pick < 58 ? 4 + pick % 29 : 64 + (pick - 58) * 5;
  FILE* f = std::fopen(posix.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 2, 1, size - 2, f);
  std::fclose(f);

  std::vector<std::string> small = load(kind, cp, chunk);
  std::vector<std::string> whole = load(kind, cp, 65536);
  // The cut-backs keep whole characters of valid text and lines are trimmed
  // only once whole, so only the chunk-start rule (a byte-order mark dropped
  // at the start of every chunk) may tell the two apart; without mark bytes in
  // the file the entries must match, carriage returns and NULs included.
  const uint8_t* text = data + 2;
  size_t n = size - 2;
  bool plain = true;
  for (size_t i = 0; i < n; ++i)
    if (text[i] == 0xEF || text[i] == 0xFE || text[i] == 0xFF) plain = false;
  bool raw = (kind == 2 && cp == 65001) || (kind == 0 && cp == 0) || (kind == 1 && cp == 1200);
  bool sound = raw || (cp == 65001 && validUtf8(text, n)) || (cp == 0 && validUtf8(text, n)) ||
               (cp == 1200 && validUtf16(text, n));
  if (sound && plain && small != whole) std::abort();
  vessa::strarray::g_chunkSize = 65536;
  return 0;
}
