// The sub-parsers and the entity rules on any bytes: results stay within the
// text, failures release what they made, decoding never lengthens a text, and
// decoding an escaped text gives it back less the control bytes XML cannot
// carry.
#include "vessa/core/utf8str.h"
#include "vessa/core/xml.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string str(UTF8STR_* const& h) {
  return h ? std::string(Utf8Str_CStr(&h), (size_t)Utf8Str_Length(&h)) : std::string();
}

void check(int32_t result, size_t size) {
  if (result > (int32_t)size || result < -(int32_t)size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const char* t = reinterpret_cast<const char*>(data);
  const int32_t n = (int32_t)size;

  XMLATTR_ attr;
  Xml_AttrInit(&attr);
  check(Xml_AttrParse(&attr, t, n), size);
  Xml_AttrRelease(&attr);

  XMLTEXT_ node;
  Xml_TextInit(&node);
  check(Xml_TextParse(&node, t, n), size);
  check(Xml_CDataParse(&node, t, n), size);
  check(Xml_CommentParse(&node, t, n), size);
  Xml_TextRelease(&node);

  XMLELEMENT_ element;
  Xml_ElementInit(&element);
  check(Xml_ElementParse(&element, t, n), size);
  check(Xml_AttrsParse(&element.attributes, t, n), size);
  check(Xml_NodesParse(&element.children, t, n, 0), size);
  check(Xml_NodesParse(&element.children, t, n, 1), size);
  UTF8STR_* written = nullptr;
  Xml_ElementWrite(&element, &written, 3, nullptr, nullptr);
  Utf8Str_Release(&written);
  Xml_ElementRelease(&element);

  XMLDECL_ decl;
  Xml_DeclInit(&decl);
  check(Xml_DeclParse(&decl, t, n), size);
  Xml_DeclRelease(&decl);

  UTF8STR_* h = nullptr;
  Utf8Str_InitUtf8(&h, t, n);
  const std::string before = str(h);
  Xml_DecodeEntities(&h);
  if (str(h).size() > before.size()) abort();
  Utf8Str_AssignUtf8(&h, t, n);
  Xml_EncodeEntities(&h);
  Xml_DecodeEntities(&h);
  std::string kept;
  for (unsigned char c : before)
    if (c >= 32 || c == '\t' || c == '\n' || c == '\r') kept += (char)c;
  if (str(h) != kept) abort();
  Utf8Str_Release(&h);
  return 0;
}
