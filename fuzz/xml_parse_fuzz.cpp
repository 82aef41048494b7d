// The document parse over every way its encoding is found (marks, the
// Unicode test, declared pages), a byte buffer range taken from the input,
// and the round trip: a parsed tree written out (as UTF-8 text and saved as
// UTF-16) and parsed again is the same tree, up to what the writer must
// leave out (control bytes XML cannot carry, spaces that became text edges).
#include "vessa/core/membuf.h"
#include "vessa/core/utf8str.h"
#include "vessa/core/xml.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string str(UTF8STR_* const& h) {
  return h ? std::string(Utf8Str_CStr(&h), (size_t)Utf8Str_Length(&h)) : std::string();
}

std::string withoutControls(const std::string& s) {
  std::string out;
  for (unsigned char c : s)
    if (c >= 32 || c == '\t' || c == '\n' || c == '\r') out += (char)c;
  return out;
}

void dumpList(const ARRAY_& list, std::string& out);
void dumpNode(const XMLNODE_* n, std::string& out) {
  switch (n->type) {
    case XML_NODE_ELEMENT: {
      auto* e = reinterpret_cast<const XMLELEMENT_*>(n);
      out += "<" + str(e->name);
      for (int i = 0; i < e->attributes.count; ++i) {
        auto* a = static_cast<const XMLATTR_*>(e->attributes.items[i]);
        out += "\x01" + str(a->name) + "\x02" + withoutControls(str(a->value));
      }
      out += "\x03";
      dumpList(e->children, out);
      out += "\x04";
      break;
    }
    case XML_NODE_TEXT: {
      std::string t = withoutControls(str(reinterpret_cast<const XMLTEXT_*>(n)->text));
      size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
      if (a != std::string::npos) out += "\x05" + t.substr(a, b - a + 1);
      break;
    }
    case XML_NODE_CDATA: out += "\x06" + str(reinterpret_cast<const XMLTEXT_*>(n)->text); break;
    case XML_NODE_COMMENT: out += "\x07" + str(reinterpret_cast<const XMLTEXT_*>(n)->text); break;
    default: abort();
  }
}
void dumpList(const ARRAY_& list, std::string& out) {
  for (int i = 0; i < list.count; ++i) dumpNode(*static_cast<XMLNODE_* const*>(list.items[i]), out);
}

bool validUtf8(const std::string& s) {
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  for (size_t i = 0, n = s.size(); i < n;) {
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

const char* const kPages[] = {"UTF-8", "ISO-8859-1", "EUC-KR", "Shift_JIS", "windows-1252", "UTF-16", "cp12345", "big5", ""};

// The input with a mark or a declaration in front, or widened to UTF-16.
std::string shape(uint8_t how, const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  switch (how % 8) {
    case 0: return body;
    case 1: return "\xEF\xBB\xBF" + body;
    case 2: return "\xFF\xFE" + body;
    case 3:
    case 4: {
      std::string wide = how % 8 == 3 ? "\xFF\xFE" : "";
      for (char c : "<?xml version=\"1.0\" ?>") {
        if (!c) break;
        wide += c;
        wide += '\0';
      }
      for (char c : body) {
        wide += c;
        wide += (char)(how & 0x80 ? 0xAC : 0);
      }
      return wide;
    }
    default: {
      const char* page = kPages[(how >> 3) % (sizeof kPages / sizeof *kPages)];
      return std::string("<?xml version=\"1.0\" encoding=\"") + page + "\"?>" + body;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const std::string text = shape(data[0], data + 1, size - 1);

  XMLDOC_ doc;
  Xml_DocInit(&doc);
  // Results count in the text after conversion to UTF-8, which may be longer.
  int32_t r = Xml_DocParse(&doc, text.data(), (int32_t)text.size());

  // Bytes with no mark, no NUL (which could make them UTF-16) and no
  // encoding named are UTF-8: a parse that takes them has checked them.
  const uint8_t lead = text.empty() ? 0 : (uint8_t)text[0];
  if (r > 0 && data[0] % 8 == 0 && lead != 0xEF && lead != 0xFE && lead != 0xFF &&
      text.find('\0') == std::string::npos && text.find("encoding") == std::string::npos && !validUtf8(text))
    abort();

  // A range of the same bytes in a byte buffer, offset and length from the input.
  if (size >= 9) {
    int32_t offset, length;
    std::memcpy(&offset, data + 1, 4);
    std::memcpy(&length, data + 5, 4);
    MEMBUF_* buf = nullptr;
    MemBuf_AssignBytes(&buf, text.data(), (int32_t)text.size());
    XMLDOC_ part;
    Xml_DocInit(&part);
    Xml_DocParseMemBuf(&part, &buf, offset % 64, length % 4096);
    Xml_DocParseMemBuf(&part, &buf, offset, length);
    Xml_DocDestroy(&part);
    MemBuf_Release(&buf);
  }

  if (r > 0 && doc.root) {
    std::string first;
    dumpList(doc.nodes, first);
    // Declaration values are written as they stand; a fixed one keeps the
    // written text readable whatever the input declared.
    Utf8Str_AssignUtf8(&doc.decl.version, "1.0", 3);
    Utf8Str_AssignUtf8(&doc.decl.encoding, "UTF-8", 5);
    Utf8Str_Clear(&doc.decl.standalone);

    UTF8STR_ *out = nullptr, *indent = nullptr, *eol = nullptr, *enc = nullptr;
    Utf8Str_InitUtf8(&indent, "  ", 2);
    Utf8Str_InitUtf8(&eol, "\n", 1);
    Xml_DocWrite(&doc, &out, &indent, &eol);
    const std::string written = str(out);
    // A NUL kept in a name or a raw section could make the bytes look like UTF-16.
    if (written.find('\0') == std::string::npos) {
      XMLDOC_ again;
      Xml_DocInit(&again);
      int32_t r2 = Xml_DocParse(&again, written.data(), (int32_t)written.size());
      std::string second;
      dumpList(again.nodes, second);
      if (r2 != (int32_t)written.size() || second != first) {
        fprintf(stderr, "r2=%d size=%zu\nFIRST:%s\nSECOND:%s\nWRITTEN:%s\n", r2, written.size(), first.c_str(), second.c_str(), written.c_str());
        abort();
      }
      Xml_DocDestroy(&again);

      Utf8Str_InitUtf8(&enc, "UTF-16", 6);
      MEMBUF_* saved = nullptr;
      Xml_DocSaveMemBuf(&doc, &saved, &enc, &indent, &eol);
      XMLDOC_ wide;
      Xml_DocInit(&wide);
      // Text that is not valid UTF-8 changes on its way through UTF-16, and
      // raw control bytes keep the Unicode test from taking it for text.
      if (Xml_DocParseMemBuf(&wide, &saved, 0, -1) > 0 && validUtf8(written)) {
        std::string third;
        dumpList(wide.nodes, third);
        if (third != first) abort();
      }
      Xml_DocDestroy(&wide);
      MemBuf_Release(&saved);
    }
    Utf8Str_Release(&out);
    Utf8Str_Release(&indent);
    Utf8Str_Release(&eol);
    Utf8Str_Release(&enc);
  }
  Xml_DocDestroy(&doc);
  return 0;
}
