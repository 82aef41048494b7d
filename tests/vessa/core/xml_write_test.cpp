// XML writer, load and save: exact shapes, encodings, streams, files and
// byte buffers, and the failures each reports.
#include "vessa/core/xml.h"

#include "vessa/core/membuf.h"
#include "vessa/core/stream.h"

#include "file_fixture.h"
#include "xml_fixture.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace xmlfix;
using fixture::errorText;
using fixture::slurp;
using fixture::spit;

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

std::u16string pathOf(const fixture::fs::path& p) { return fixture::W(p.string()); }

std::string docText(XMLDOC_* d, const char* indent = "  ", const char* eol = "\r\n") {
  U8 in(indent), nl(eol), out;
  Xml_DocWrite(d, &out, &in, &nl);
  return out.str();
}

TEST(XmlWrite, DocumentShape) {
  Doc doc;
  ASSERT_GT(doc.parse(kDecl + "<a>t</a>"), 0);
  EXPECT_EQ(docText(&doc), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<a>\r\n  t\r\n</a>\r\n");

  Doc nested;
  ASSERT_GT(nested.parse(kDecl + "<!--c--><a x='1' y='&lt;2&gt;'><b/><c>&amp;</c><![CDATA[<raw>]]></a>"), 0);
  EXPECT_EQ(docText(&nested, "\t", "\n"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<!--c-->\n<a x=\"1\" y=\"&lt;2&gt;\">\n\t<b />\n"
            "\t<c>\n\t\t&amp;\n\t</c>\n\t<![CDATA[<raw>]]>\n</a>\n");

  // Null indentation and line end add nothing.
  U8 out;
  Xml_DocWrite(&nested, &out, nullptr, nullptr);
  EXPECT_EQ(out.str(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><!--c--><a x=\"1\" y=\"&lt;2&gt;\"><b /><c>&amp;</c>"
            "<![CDATA[<raw>]]></a>");
}

TEST(XmlWrite, DeclarationAlwaysCarriesAVersion) {
  struct Case {
    const char* version;
    const char* encoding;
    const char* standalone;
    const char* text;
  } cases[] = {
      {nullptr, nullptr, nullptr, "version=\"1.0\" "},
      {"", "UTF-8", nullptr, "version=\"1.0\" encoding=\"UTF-8\" "},
      {"1.1", nullptr, "yes", "version=\"1.1\" standalone=\"yes\" "},
      {"1.0", "a&b", "", "version=\"1.0\" encoding=\"a&b\" "},  // written as it stands
  };
  for (const Case& c : cases) {
    XMLDECL_ decl;
    Xml_DeclInit(&decl);
    if (c.version) Utf8Str_InitUtf8(&decl.version, c.version, -1);
    if (c.encoding) Utf8Str_InitUtf8(&decl.encoding, c.encoding, -1);
    if (c.standalone) Utf8Str_InitUtf8(&decl.standalone, c.standalone, -1);
    U8 out;
    Xml_DeclWrite(&decl, &out);
    EXPECT_EQ(out.str(), c.text);
    EXPECT_EQ(str(decl.version), c.version ? c.version : "");  // the model keeps its fields
    Xml_DeclRelease(&decl);
  }
  Doc empty;
  U8 name("r");
  Xml_NodesAddElement(&empty.d.nodes, &name);
  EXPECT_EQ(docText(&empty, "", "\n"), "<?xml version=\"1.0\" ?>\n<r />\n");
}

TEST(XmlWrite, NodeWriters) {
  Doc doc;
  ASSERT_GT(doc.parse(kDecl + "<e a=\"1\" b=\"x&quot;y\"/>"), 0);
  U8 out, in("  "), nl("\n");
  Xml_ElementWrite(doc.d.root, &out, 1, &in, &nl);
  EXPECT_EQ(out.str(), "  <e a=\"1\" b=\"x&quot;y\" />\n");
  Xml_AttrsWrite(&doc.d.root->attributes, &out);
  EXPECT_EQ(out.str(), "a=\"1\" b=\"x&quot;y\"");
  Xml_AttrWrite(attr(doc.d.root, 1), &out);
  EXPECT_EQ(out.str(), "b=\"x&quot;y\"");

  XMLTEXT_ t;
  Xml_TextInit(&t);
  Utf8Str_InitUtf8(&t.text, "line\nnext\x01 \xEB\xAC\xB8", -1);
  Xml_TextWrite(&t, &out, 2, &in, &nl);
  EXPECT_EQ(out.str(), "    line&#10;next \xEB\xAC\xB8\n");
  Xml_CDataWrite(&t, &out, 0, &in, &nl);
  EXPECT_EQ(out.str(), "<![CDATA[line\nnext\x01 \xEB\xAC\xB8]]>\n");
  Xml_CommentWrite(&t, &out, 1, nullptr, &nl);
  EXPECT_EQ(out.str(), "<!--line\nnext\x01 \xEB\xAC\xB8-->\n");
  Xml_TextRelease(&t);

  Xml_NodesWrite(&doc.d.nodes, &out, 0, nullptr, nullptr);
  EXPECT_EQ(out.str(), "<e a=\"1\" b=\"x&quot;y\" />");

  // Subtrees start at the depth given, nested elements and texts mixed, up
  // to the largest depth (where it stops growing).
  Doc nested;
  ASSERT_GT(nested.parse(kDecl + "<a><b>t<c/><d>u</d>v</b><e/></a>"), 0);
  U8 unit(" ");
  Xml_ElementWrite(nested.d.root, &out, 2, &unit, &nl);
  EXPECT_EQ(out.str(), "  <a>\n   <b>\n    t\n    <c />\n    <d>\n     u\n    </d>\n    v\n   </b>\n   <e />\n  </a>\n");
  Xml_NodesWrite(&nested.d.root->children, &out, 1, &unit, &nl);
  EXPECT_EQ(out.str(), " <b>\n  t\n  <c />\n  <d>\n   u\n  </d>\n  v\n </b>\n <e />\n");
  Xml_ElementWrite(nested.d.root, &out, INT32_MAX - 1, nullptr, &nl);
  EXPECT_EQ(out.str(), "<a>\n<b>\nt\n<c />\n<d>\nu\n</d>\nv\n</b>\n<e />\n</a>\n");
}

// Values and texts longer than the escaper's piece, with references on
// both sides of the piece boundaries, CDATA and comments of that size, and
// indentation deeper than the writer's first run, each checked whole.
TEST(XmlWrite, LongValuesTextsAndDeepIndentation) {
  std::string raw;
  for (int i = 0; i < 9000; ++i) raw += (i % 4095 == 0 || i % 4096 == 4095) ? '<' : (char)('a' + i % 26);
  std::string escaped;
  for (char c : raw) escaped += c == '<' ? std::string("&lt;") : std::string(1, c);

  Doc doc;
  U8 name("e"), key("k"), value(raw), text(raw);
  XMLELEMENT_* outer = Xml_NodesAddElement(&doc.d.nodes, &name);
  XMLELEMENT_* e = outer;
  for (int depth = 1; depth < 200; ++depth) e = Xml_NodesAddElement(&e->children, &name);
  Xml_AttrsSet(&e->attributes, &key, &value);
  Xml_NodesAddText(&e->children, &text);
  Xml_NodesAddCData(&e->children, &text);
  Xml_NodesAddComment(&e->children, &text);

  const std::string unit = "\t ";
  auto pad = [&](int depth) {
    std::string s;
    for (int k = 0; k < depth; ++k) s += unit;
    return s;
  };
  std::string want = "<?xml version=\"1.0\" ?>\n";
  for (int depth = 0; depth < 199; ++depth) want += pad(depth) + "<e>\n";
  want += pad(199) + "<e k=\"" + escaped + "\">\n";
  want += pad(200) + escaped + "\n";
  want += pad(200) + "<![CDATA[" + raw + "]]>\n";
  want += pad(200) + "<!--" + raw + "-->\n";
  for (int depth = 199; depth >= 0; --depth) want += pad(depth) + "</e>\n";
  EXPECT_EQ(docText(&doc, unit.c_str(), "\n"), want);

  U8 out;
  Xml_AttrWrite(attr(e, 0), &out);
  EXPECT_EQ(out.str(), "k=\"" + escaped + "\"");
}

// Indentation units of one repeated byte and of mixed bytes, at every depth
// around the sixteen-byte blocks such lines are filled in, with a text at each
// level so that every line's end is checked too.
TEST(XmlWrite, IndentationOfEveryDepth) {
  for (const char* unit : {" ", "  ", "\t\t\t", " \t", "-----"}) {
    Doc doc;
    U8 name("e"), text("t");
    XMLELEMENT_* e = Xml_NodesAddElement(&doc.d.nodes, &name);
    constexpr int kDepth = 150;
    for (int depth = 1; depth <= kDepth; ++depth) {
      Xml_NodesAddText(&e->children, &text);
      e = Xml_NodesAddElement(&e->children, &name);
    }
    auto pad = [&](int depth) {
      std::string s;
      for (int k = 0; k < depth; ++k) s += unit;
      return s;
    };
    std::string want = "<?xml version=\"1.0\" ?>\n";
    for (int depth = 0; depth < kDepth; ++depth) want += pad(depth) + "<e>\n" + pad(depth + 1) + "t\n";
    want += pad(kDepth) + "<e />\n";
    for (int depth = kDepth - 1; depth >= 0; --depth) want += pad(depth) + "</e>\n";
    EXPECT_EQ(docText(&doc, unit, "\n"), want) << unit;
  }
}

// A tree built far deeper than the parser accepts is written and freed
// whole: neither walk takes a call level per element, so no depth runs off
// the thread's stack.
TEST(XmlWrite, TreesDeeperThanAnyStackAreWrittenAndFreed) {
  constexpr int kDepth = 200000;
  std::string want = "<?xml version=\"1.0\" ?>\n";
  {
    Doc doc;
    U8 name("e"), text("t");
    XMLELEMENT_* e = Xml_NodesAddElement(&doc.d.nodes, &name);
    for (int depth = 1; depth < kDepth && e; ++depth) {
      if (depth % 1000 == 0) Xml_NodesAddText(&e->children, &text);
      e = Xml_NodesAddElement(&e->children, &name);
    }
    ASSERT_NE(e, nullptr);
    for (int depth = 0; depth < kDepth - 1; ++depth) want += (depth % 1000 == 999 ? "<e>\nt\n" : "<e>\n");
    want += "<e />\n";
    for (int depth = 0; depth < kDepth - 1; ++depth) want += "</e>\n";
    EXPECT_EQ(docText(&doc, "", "\n"), want);
  }  // freed here
}

// Values and texts of every length up to three blocks of the escaper, plain
// and with one changed byte at each place (short ones are checked whole, long
// ones end in a tail shorter than a block), against a byte-by-byte model.
TEST(XmlWrite, EscapingOfEveryLengthAndPlace) {
  // What each changed byte becomes; other bytes below 32 are left out.
  const std::map<char, std::string> references = {
      {'&', "&amp;"},  {'<', "&lt;"},  {'>', "&gt;"},   {'"', "&quot;"},
      {'\'', "&apos;"}, {'\t', "&#9;"}, {'\n', "&#10;"}, {'\r', "&#13;"},
  };
  auto model = [&](const std::string& in) {
    std::string out;
    for (char c : in) {
      auto found = references.find(c);
      if (found != references.end()) out += found->second;
      else if ((unsigned char)c >= 32) out += c;
    }
    return out;
  };
  // Plain bytes next to the changed ones in value: blank, DEL, UTF-8 lead and
  // continuation bytes, 0xFF.
  const std::string plain = "a \x7F\xC3\xA9z\xFF" "0";
  const std::string changed = std::string("&<>\"'\t\n\r\x01\x1F", 10);
  U8 name("k");
  for (size_t length = 0; length <= 48; ++length) {
    std::string base;
    for (size_t i = 0; i < length; ++i) base += plain[i % plain.size()];
    std::vector<std::string> inputs = {base};
    for (size_t at = 0; at < length; ++at) {
      std::string in = base;
      in[at] = changed[at % changed.size()];
      inputs.push_back(in);
    }
    for (const std::string& in : inputs) {
      const std::string want = model(in);
      U8 value(in), out;
      XMLTEXT_ node;
      Xml_TextInit(&node);
      node.text = value.h;  // borrowed, not released by the node
      Xml_TextWrite(&node, &out, 0, nullptr, nullptr);
      ASSERT_EQ(out.str(), want) << length;
      XMLATTR_ attr;
      Xml_AttrInit(&attr);
      attr.name = name.h;
      attr.value = value.h;
      Xml_AttrWrite(&attr, &out);
      ASSERT_EQ(out.str(), "k=\"" + want + "\"") << length;
    }
  }
}

TEST(XmlWrite, EscapingNeverTouchesTheNodesOwnText) {
  Doc doc;
  U8 name("e"), key("k"), value("a<b&c"), text("x&y");
  XMLELEMENT_* e = Xml_NodesAddElement(&doc.d.nodes, &name);
  Xml_AttrsSet(&e->attributes, &key, &value);
  Xml_NodesAddText(&e->children, &text);
  std::string first = docText(&doc);
  EXPECT_NE(first.find("k=\"a&lt;b&amp;c\""), std::string::npos);
  EXPECT_EQ(value.str(), "a<b&c");  // shared with the attribute, still unescaped
  EXPECT_EQ(text.str(), "x&y");
  EXPECT_EQ(docText(&doc), first);  // writing twice escapes once
}

TEST(XmlSave, MemBufAppendsAndSetsTheDeclaredEncoding) {
  Doc doc;
  ASSERT_GT(doc.parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9 \xEB</a>"), 0);
  Buf buf;
  MemBuf_AssignBytes(&buf, "HEAD", 4);
  U8 enc("UTF-8"), nl("\n");
  Err_Set(5, u"stale", -1);  // an earlier failure does not block the save
  Xml_DocSaveMemBuf(&doc, &buf, &enc, nullptr, &nl);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(buf.str(), "HEAD<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<a>\ncaf\xC3\xA9 \xC3\xAB\n</a>\n");
  EXPECT_EQ(doc.d.decl.encoding, enc.h);  // shared

  // Out to a Latin-1 page: what it lacks becomes '?'.
  U8 latin("windows-1252"), hangul("\xEB\xAC\xB8"), name("k");
  Xml_NodesAddText(&doc.d.root->children, &hangul);
  Buf out;
  Xml_DocSaveMemBuf(&doc, &out, &latin, nullptr, nullptr);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(out.str(), "<?xml version=\"1.0\" encoding=\"windows-1252\" ?><a>caf\xE9 \xEB?</a>");
}

TEST(XmlSave, UnknownOrUnwritableEncodingWritesNothing) {
  Doc doc;
  ASSERT_GT(doc.parse(kDecl + "<a/>"), 0);
  for (const char* name : {"no-such-page", "", "UTF-16BE", "UTF-32", "UTF-32BE", "cp12345"}) {
    Buf buf;
    MemBuf_AssignBytes(&buf, "keep", 4);
    U8 enc(name);
    Xml_DocSaveMemBuf(&doc, &buf, &enc, nullptr, nullptr);
    EXPECT_EQ(Err_GetCode(), 1) << name;
    EXPECT_EQ(errorText(), std::string("The encoding ") + name + " is not supported.");
    EXPECT_EQ(buf.str(), "keep") << name;

    MEM_STREAM_ ms;
    MemStream_Init(&ms.stream);
    Xml_DocSaveStream(&doc, &ms.stream, &enc, nullptr, nullptr);
    EXPECT_EQ(Err_GetCode(), 1) << name;
    EXPECT_EQ(ms.data.size, 0) << name;
    ms.stream.procs.close(&ms.stream);
  }
  EXPECT_EQ(str(doc.d.decl.encoding), "UTF-8");  // nothing saved, nothing declared
}

TEST(XmlSave, Utf16IsLittleEndianWithoutAMarkAndLoadsBack) {
  Doc doc;
  std::string body = "<\xEB\xAC\xB8\xEC\x84\x9C k=\"\xED\x95\x9C\">";
  for (int i = 0; i < 300; ++i) body += "\xEA\xB0\x80\xEB\x82\x98\xEB\x8B\xA4";  // Hangul-heavy text
  body += "</\xEB\xAC\xB8\xEC\x84\x9C>";
  ASSERT_GT(doc.parse(kDecl + body), 0);
  const std::string tree = dump(doc.d);

  MEM_STREAM_ ms;
  MemStream_Init(&ms.stream);
  U8 enc("UTF-16"), in("  "), nl("\r\n");
  Err_Set(5, u"stale", -1);  // memory streams record nothing: a stale failure must not stop the save
  Xml_DocSaveStream(&doc, &ms.stream, &enc, &in, &nl);
  ASSERT_EQ(Err_GetCode(), 0);
  std::string bytes(reinterpret_cast<const char*>(ms.data.buffer), (size_t)ms.data.size);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("<\0?\0", 4));

  Doc back;
  EXPECT_GT(Xml_DocLoadStream(&back, &ms.stream, -1), 0) << errorText();
  EXPECT_EQ(dump(back.d), tree);
  EXPECT_EQ(str(back.d.decl.encoding), "UTF-16");
  ms.stream.procs.close(&ms.stream);
}

TEST(XmlLoad, StreamCountsAndStaleErrors) {
  const std::string text = kDecl + "<a>x</a>";
  BUF_STREAM_ bs;
  BufStream_Init(&bs.stream, text.data(), (int64_t)text.size());

  Doc doc;
  Err_Set(5, u"stale", -1);
  // More than the stream holds: only what was delivered is parsed.
  EXPECT_EQ(Xml_DocLoadStream(&doc, &bs.stream, (int32_t)text.size() + 50), (int32_t)text.size());
  EXPECT_EQ(dump(doc.d), "<a>('x')");

  // A negative count reads the whole stream from its start, whatever the position.
  bs.stream.procs.seek(&bs.stream, 10);
  EXPECT_EQ(Xml_DocLoadStream(&doc, &bs.stream, -1), (int32_t)text.size());
  EXPECT_EQ(dump(doc.d), "<a>('x')");  // cleared first, so no duplicate root

  // A count that stops short parses what it was given.
  bs.stream.procs.seek(&bs.stream, 0);
  EXPECT_EQ(Xml_DocLoadStream(&doc, &bs.stream, (int32_t)text.size() - 4), -1);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(doc.d.nodes.count, 0);
  bs.stream.procs.close(&bs.stream);
}

TEST(XmlLoad, MemBufRangesAreKeptWithinTheBuffer) {
  Buf buf;
  const std::string text = "abc" + kDecl + "<a/>";
  MemBuf_AssignBytes(&buf, text.data(), (int32_t)text.size());
  struct Case {
    int32_t offset, length, result;
  } cases[] = {
      {3, -1, (int32_t)text.size() - 3},
      {3, 1 << 30, (int32_t)text.size() - 3},
      {3, (int32_t)text.size() - 3, (int32_t)text.size() - 3},
      {-5, -1, -1},
      {1 << 30, 100, -1},
      {(int32_t)text.size(), -1, -1},
  };
  for (const Case& c : cases) {
    Doc doc;
    EXPECT_EQ(Xml_DocParseMemBuf(&doc, &buf, c.offset, c.length), c.result) << c.offset << "," << c.length;
  }
  Buf ten;
  MemBuf_AssignBytes(&ten, "0123456789", 10);
  Doc doc;
  EXPECT_EQ(Xml_DocParseMemBuf(&doc, &ten, 3, -1), -1);  // "3456789": no declaration
  EXPECT_EQ(errorText(), "Syntax error.(line:1)");
  Buf none;
  EXPECT_EQ(Xml_DocParseMemBuf(&doc, &none, 0, -1), -1);
}

class XmlFiles : public fixture::World {};

TEST_F(XmlFiles, SaveAndLoadAFile) {
  Doc doc;
  ASSERT_GT(doc.parse(kDecl + "<a><b k='v'>text</b></a>"), 0);
  const auto path = c_ / "doc.xml";
  U8 enc("UTF-8"), in(" "), nl("\n");
  Err_Set(5, u"stale", -1);
  Xml_DocSaveFile(&doc, pathOf(path).c_str(), &enc, &in, &nl);
  ASSERT_EQ(Err_GetCode(), 0) << errorText();
  // Smaller than the file stream's buffer: all of it reaches the file.
  EXPECT_EQ(slurp(path),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<a>\n <b k=\"v\">\n  text\n </b>\n</a>\n");

  Doc back;
  Err_Set(5, u"stale", -1);
  EXPECT_GT(Xml_DocLoadFile(&back, pathOf(path).c_str()), 0);
  EXPECT_EQ(dump(back.d), dump(doc.d));

  Doc missing;
  EXPECT_EQ(Xml_DocLoadFile(&missing, pathOf(c_ / "none.xml").c_str()), -1);
  EXPECT_EQ(Err_GetCode(), 2);
  EXPECT_EQ(missing.d.nodes.count, 0);
}

TEST_F(XmlFiles, AnUnknownEncodingLeavesTheFileWhole) {
  const auto path = c_ / "keep.xml";
  spit(path, "precious");
  Doc doc;
  ASSERT_GT(doc.parse(kDecl + "<a/>"), 0);
  for (const char* name : {"bogus", "UTF-32BE"}) {
    U8 enc(name);
    Xml_DocSaveFile(&doc, pathOf(path).c_str(), &enc, nullptr, nullptr);
    EXPECT_EQ(errorText(), std::string("The encoding ") + name + " is not supported.");
    EXPECT_EQ(slurp(path), "precious");
  }
}

TEST_F(XmlFiles, AFailedWriteIsReportedNotCoveredByLaterOnes) {
  Doc doc;
  std::string body = "<a>";
  for (int i = 0; i < 400; ++i) body += "<item n=\"" + std::to_string(i) + "\">value</item>";
  body += "</a>";
  ASSERT_GT(doc.parse(kDecl + body), 0);
  U8 enc("UTF-8"), nl("\n");
  const auto path = c_ / "full.xml";
  // The first transfer fails with a full disk; later ones would succeed.
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"full.xml", 0, 1);
  Xml_DocSaveFile(&doc, pathOf(path).c_str(), &enc, nullptr, &nl);
  EXPECT_EQ(Err_GetCode(), (int32_t)ERROR_DISK_FULL);
  Platform_FileFaultClear();
}

TEST_F(XmlFiles, AShortReadParsesOnlyTheBytesRead) {
  const std::string text = kDecl + "<a/>";
  const auto path = c_ / "short.xml";
  spit(path, text + "<b/>");
  // The first transfer delivers the document, the second finds the end early.
  Platform_FileShortTransfer((DWORD)text.size());
  Platform_FileFault(PLATFORM_FOP_READ, ERROR_HANDLE_EOF, u"short.xml", 1, 1);
  Doc doc;
  EXPECT_EQ(Xml_DocLoadFile(&doc, pathOf(path).c_str()), (int32_t)text.size());
  EXPECT_EQ(Err_GetCode(), 0);
  Platform_FileShortTransfer(0);
  Platform_FileFaultClear();
  Doc whole;
  EXPECT_EQ(Xml_DocLoadFile(&whole, pathOf(path).c_str()), (int32_t)text.size());  // the offset of <b/>
}

}  // namespace
