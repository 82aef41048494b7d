// Helpers of the XML suites: handles released at scope end, and one flat
// text form of a tree so that trees from the library and from libxml2 can be
// compared as strings.
#pragma once
#include "vessa/core/error.h"
#include "vessa/core/membuf.h"
#include "vessa/core/unistr.h"
#include "vessa/core/utf8str.h"
#include "vessa/core/xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>

namespace xmlfix {

// A Utf8Str handle released at scope end.
struct U8 {
  UTF8STR_* h = nullptr;
  U8() = default;
  explicit U8(const std::string& s) { Utf8Str_InitUtf8(&h, s.data(), (int32_t)s.size()); }
  ~U8() { Utf8Str_Release(&h); }
  U8(const U8&) = delete;
  U8& operator=(const U8&) = delete;
  UTF8STR_** operator&() { return &h; }
  std::string str() const { return h ? std::string(Utf8Str_CStr(&h), (size_t)Utf8Str_Length(&h)) : std::string(); }
};

// A MemBuf handle released at scope end.
struct Buf {
  MEMBUF_* h = nullptr;
  Buf() = default;
  ~Buf() { MemBuf_Release(&h); }
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  MEMBUF_** operator&() { return &h; }
  std::string str() const {
    return h ? std::string(reinterpret_cast<const char*>(MemBuf_Data(&h)), (size_t)MemBuf_Length(&h)) : "";
  }
};

inline std::string str(UTF8STR_* const& h) {
  return h ? std::string(Utf8Str_CStr(&h), (size_t)Utf8Str_Length(&h)) : std::string();
}

struct Doc {
  XMLDOC_ d;
  Doc() { Xml_DocInit(&d); }
  ~Doc() { Xml_DocDestroy(&d); }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;
  XMLDOC_* operator&() { return &d; }
  int32_t parse(const std::string& s) { return Xml_DocParse(&d, s.data(), (int32_t)s.size()); }
};

inline XMLNODE_* child(const ARRAY_& list, int i) { return *static_cast<XMLNODE_**>(list.items[i]); }
inline XMLATTR_* attr(const XMLELEMENT_* e, int i) { return static_cast<XMLATTR_*>(e->attributes.items[i]); }
inline XMLELEMENT_* elem(XMLNODE_* n) { return reinterpret_cast<XMLELEMENT_*>(n); }
inline XMLTEXT_* text(XMLNODE_* n) { return reinterpret_cast<XMLTEXT_*>(n); }

// Flat form: element "<name a=v,b=w>(children)", text "'...'", CDATA
// "[...]", comment "#...#"; children separated by spaces.
inline void dumpNode(const XMLNODE_* n, std::string& out);
inline void dumpList(const ARRAY_& list, std::string& out) {
  for (int i = 0; i < list.count; ++i) {
    if (i) out += ' ';
    dumpNode(*static_cast<XMLNODE_* const*>(list.items[i]), out);
  }
}
inline void dumpNode(const XMLNODE_* n, std::string& out) {
  switch (n->type) {
    case XML_NODE_ELEMENT: {
      auto* e = reinterpret_cast<const XMLELEMENT_*>(n);
      out += "<" + str(e->name);
      for (int i = 0; i < e->attributes.count; ++i) {
        auto* a = static_cast<const XMLATTR_*>(e->attributes.items[i]);
        out += (i ? "," : " ") + str(a->name) + "=" + str(a->value);
      }
      out += ">(";
      dumpList(e->children, out);
      out += ")";
      break;
    }
    case XML_NODE_TEXT: out += "'" + str(reinterpret_cast<const XMLTEXT_*>(n)->text) + "'"; break;
    case XML_NODE_CDATA: out += "[" + str(reinterpret_cast<const XMLTEXT_*>(n)->text) + "]"; break;
    case XML_NODE_COMMENT: out += "#" + str(reinterpret_cast<const XMLTEXT_*>(n)->text) + "#"; break;
    default: out += "?"; break;
  }
}
inline std::string dump(const XMLDOC_& d) {
  std::string out;
  dumpList(d.nodes, out);
  return out;
}

// The same flat form of a libxml2 tree, text trimmed of blanks as this
// library's parser trims it and blank-only text left out.
inline std::string trimBlanks(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}
inline void peerNode(xmlNodePtr n, std::string& out, bool& first) {
  auto sep = [&] {
    if (!first) out += ' ';
    first = false;
  };
  auto content = [&] {
    xmlChar* c = xmlNodeGetContent(n);
    std::string s = c ? (const char*)c : "";
    xmlFree(c);
    return s;
  };
  switch (n->type) {
    case XML_ELEMENT_NODE: {
      sep();
      out += std::string("<") + (const char*)n->name;
      bool firstAttr = true;
      for (xmlAttrPtr a = n->properties; a; a = a->next) {
        xmlChar* raw = xmlGetProp(n, a->name);
        out += (firstAttr ? " " : ",") + std::string((const char*)a->name) + "=" + (raw ? (const char*)raw : "");
        xmlFree(raw);
        firstAttr = false;
      }
      out += ">(";
      bool f = true;
      for (xmlNodePtr c = n->children; c; c = c->next) peerNode(c, out, f);
      out += ")";
      break;
    }
    case XML_TEXT_NODE: {
      std::string t = trimBlanks(content());
      if (t.empty()) break;
      sep();
      out += "'" + t + "'";
      break;
    }
    case XML_CDATA_SECTION_NODE:
      sep();
      out += "[" + content() + "]";
      break;
    case XML_COMMENT_NODE:
      sep();
      out += "#" + content() + "#";
      break;
    default: break;
  }
}
// Empty when libxml2 refuses the document.
inline std::string peerDump(const std::string& bytes, const char* encoding = nullptr) {
  xmlDocPtr d = xmlReadMemory(bytes.data(), (int)bytes.size(), "mem.xml", encoding, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!d) return std::string();
  std::string out;
  bool first = true;
  for (xmlNodePtr n = d->children; n; n = n->next) peerNode(n, out, first);
  xmlFreeDoc(d);
  return out;
}

}  // namespace xmlfix
