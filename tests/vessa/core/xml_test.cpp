// XML document model and parser: trees, sub-parsers and their offsets,
// entities, encodings, and the document parse's errors.
#include "vessa/core/xml.h"

#include "xml_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace xmlfix;

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

std::string errorText() {
  std::string out;
  for (const char16_t* m = Err_GetMessage(); m && *m; ++m) out += (char)*m;
  return out;
}

std::string utf16le(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out += (char)(c & 0xFF);
    out += (char)(c >> 8);
  }
  return out;
}

TEST(XmlDocParse, BuildsTheTreeOfADocument) {
  Doc doc;
  std::string text = kDecl + "\n<a x=\"1\">\n  <b>t &amp; u</b>\n  <!-- a comment -->\n</a>\n";
  EXPECT_EQ(doc.parse(text), (int32_t)text.size());
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(dump(doc.d), "<a x=1>(<b>('t & u') # a comment #)");
  ASSERT_NE(doc.d.root, nullptr);
  EXPECT_EQ(str(doc.d.root->name), "a");
  EXPECT_EQ(&doc.d.root->node, child(doc.d.nodes, 0));
  EXPECT_EQ(str(doc.d.decl.version), "1.0");
  EXPECT_EQ(str(doc.d.decl.encoding), "UTF-8");
  EXPECT_EQ(doc.d.decl.standalone, nullptr);
}

// Values that never repeat, values that cycle and one attribute that turns
// from cycling to never repeating, over enough elements for the parser to
// stop sharing the unique ones: every value keeps its own text, and values
// shared between elements are not changed through one of them.
TEST(XmlDocParse, RepeatedAndUniqueAttributeValuesKeepTheirText) {
  std::string text = kDecl + "<r>";
  auto mixed = [](int i) { return i < 150 ? std::to_string(i % 2) : "m" + std::to_string(i); };
  for (int i = 0; i < 300; ++i)
    text += "<e id=\"" + std::to_string(i * 7919) + "\" kind=\"k" + std::to_string(i % 3) + "\" mix=\"" + mixed(i) +
            "\"/>";
  Doc doc;
  ASSERT_GT(doc.parse(text + "</r>"), 0);
  ASSERT_EQ(doc.d.root->children.count, 300);
  for (int i = 0; i < 300; ++i) {
    XMLELEMENT_* e = elem(child(doc.d.root->children, i));
    ASSERT_EQ(str(attr(e, 0)->value), std::to_string(i * 7919)) << i;
    ASSERT_EQ(str(attr(e, 1)->value), "k" + std::to_string(i % 3)) << i;
    ASSERT_EQ(str(attr(e, 2)->value), mixed(i)) << i;
  }
  U8 bang("!");
  Utf8Str_AppendUtf8Str(&attr(elem(child(doc.d.root->children, 0)), 1)->value, &bang);
  EXPECT_EQ(str(attr(elem(child(doc.d.root->children, 0)), 1)->value), "k0!");
  EXPECT_EQ(str(attr(elem(child(doc.d.root->children, 3)), 1)->value), "k0");
}

TEST(XmlDocParse, ContentShapes) {
  struct Case {
    const char* body;
    const char* tree;
  } cases[] = {
      {"<a>  word  </a>", "<a>('word')"},
      {"<a> \r\n\t </a>", "<a>()"},
      {"<a>x<b/>y</a>", "<a>('x' <b>() 'y')"},
      {"<a><![CDATA[ <raw> &amp; ]]></a>", "<a>([ <raw> &amp; ])"},
      {"<a>&#65;&#x41;&#X41;</a>", "<a>('AA&#X41;')"},
      {"<a b='it&apos;s' c=\"&lt;&gt;\"/>", "<a b=it's,c=<>>()"},
      {"<a b='1' b='2'/>", "<a b=1,b=2>()"},
      {"<!--first--><a/><!--last-->", "#first# <a>() #last#"},
      {"<a ></a >", "<a>()"},
      {"<?pi?>", nullptr},  // processing instructions are not read
      {"<!DOCTYPE a><a/>", nullptr},
  };
  for (const Case& c : cases) {
    Doc doc;
    int32_t r = doc.parse(kDecl + c.body);
    if (c.tree) {
      EXPECT_GT(r, 0) << c.body;
      EXPECT_EQ(dump(doc.d), c.tree) << c.body;
    } else {
      EXPECT_EQ(r, -1) << c.body;
    }
  }
}

TEST(XmlDocParse, FailuresRecordTheirMessage) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "Syntax error.(line:1)"},
      {"<?xml version=\"1.0\" encoding=\"no-such\"?><a/>", "The encoding no-such is not supported."},
      {"<!-- only -->", "Root element not exists."},
      {"<!DOCTYPE a><a/>", "Syntax error.(line:1)"},
      {"\n<?pi x?><a/>", "Syntax error.(line:2)"},
      // With no encoding named the bytes are UTF-8 and must be well formed:
      // a stray byte, an overlong form, a surrogate, past U+10FFFF, cut short.
      {"<a>\xFF</a>", "Syntax error.(line:1)"},
      {"<a>\n\n<b c='\xC0\x80'/></a>", "Syntax error.(line:3)"},
      {"<?xml version=\"1.0\"?>\n<a>\xED\xA0\x80</a>", "Syntax error.(line:2)"},
      {"<a>\r\n\xF4\x90\x80\x80</a>", "Syntax error.(line:2)"},
      {"<a>" + std::string(40, 'x') + "\xE2\x82", "Syntax error.(line:1)"},
      {kDecl, "Syntax error.(line:1)"},
      {kDecl + " \r\n ", "Root element not exists."},
      {kDecl + "<!--only-->", "Root element not exists."},
      {kDecl + "\n<a>\n<b>\n</c></a>", "Syntax error.(line:4)"},
      {kDecl + "\r\n<a>\r\r\n</b>", "Syntax error.(line:4)"},
      {kDecl + "\n<a>\n  <b x=1/>", "Syntax error.(line:3)"},
      {kDecl + "\n<a>text", "Syntax error.(line:2)"},
      {kDecl + "\n<a><!-- open", "Syntax error.(line:2)"},
      {"<?xml?><a/>", "Syntax error.(line:1)"},
      {"<?xmlx ?><a/>", "Syntax error.(line:1)"},
  };
  for (const Case& c : cases) {
    Doc doc;
    EXPECT_EQ(doc.parse(c.text), -1) << c.text;
    EXPECT_EQ(Err_GetCode(), 1) << c.text;
    EXPECT_EQ(errorText(), c.message) << c.text;
  }
}

TEST(XmlDocParse, TrailingContentReturnsItsOffsetAndLeavesTheRecord) {
  Doc doc;
  std::string text = kDecl + "<a/>\n<b/>";
  Err_Set(7, u"earlier", -1);
  EXPECT_EQ(doc.parse(text), (int32_t)text.find("<b/>"));
  EXPECT_EQ(Err_GetCode(), 7);
  EXPECT_EQ(dump(doc.d), "<a>()");

  Doc clean;
  EXPECT_GT(clean.parse(kDecl + "<a/> \n"), 0);
  EXPECT_EQ(Err_GetCode(), 0);  // a whole document sets success
}

TEST(XmlDocParse, ParsingAgainWithoutClearingFindsASecondRoot) {
  Doc doc;
  ASSERT_GT(doc.parse(kDecl + "<a/>"), 0);
  EXPECT_EQ(doc.parse(kDecl + "<b/>"), -1);
  EXPECT_EQ(errorText(), "Root element duplicated.");
  Xml_DocClear(&doc);
  EXPECT_EQ(doc.d.root, nullptr);
  EXPECT_EQ(doc.d.nodes.count, 0);
  EXPECT_GT(doc.parse(kDecl + "<b/>"), 0);
  EXPECT_EQ(str(doc.d.root->name), "b");
}

TEST(XmlDocParse, NestingIsBoundedAtAThousandLevels) {
  auto nested = [](int levels) {
    std::string s = kDecl;
    for (int i = 0; i < levels; ++i) s += (i == levels - 1 ? "\n<a>" : "<a>");
    for (int i = 0; i < levels; ++i) s += "</a>";
    return s;
  };
  Doc ok;
  EXPECT_GT(ok.parse(nested(XML_MAX_DEPTH)), 0);
  Doc deep;
  EXPECT_EQ(deep.parse(nested(XML_MAX_DEPTH + 1)), -1);
  EXPECT_EQ(errorText(), "Syntax error.(line:2)");  // the line of the element too deep
  // Far past any stack: refused, not crashed.
  std::string hostile = kDecl + std::string(200000 * 3, ' ');
  for (size_t i = 0; i < 200000; ++i) std::memcpy(&hostile[kDecl.size() + 3 * i], "<a>", 3);
  Doc bomb;
  EXPECT_EQ(bomb.parse(hostile), -1);
}

TEST(XmlDocParse, EncodingsDetectedAndDeclared) {
  const std::string body = "<a t=\"\xED\x95\x9C\xEA\xB8\x80\">\xC3\xA9t\xC3\xA9</a>";  // Hangul, e-acute
  const std::string tree = "<a t=\xED\x95\x9C\xEA\xB8\x80>('\xC3\xA9t\xC3\xA9')";
  const std::u16string body16 = u"<a t=\"\uD55C\uAE00\">\u00E9t\u00E9</a>";
  struct Case {
    const char* what;
    std::string bytes;
    std::string tree;
  } cases[] = {
      {"utf-8 declared", kDecl + body, tree},
      {"no declaration", body, tree},
      {"no declaration, blanks and a comment first", " \r\n<!-- c -->" + body, "# c # " + tree},
      {"declaration without an encoding", "<?xml version=\"1.0\"?>" + body, tree},
      {"declaration without an encoding, blank before its end", "<?xml version=\"1.0\" ?>\n" + body, tree},
      {"declaration with a standalone only", "<?xml standalone=\"yes\"?>" + body, tree},
      {"utf-8 marked, no declaration", "\xEF\xBB\xBF" + body, tree},
      {"utf-16 marked, no declaration", "\xFF\xFE" + utf16le(body16), tree},
      {"utf-8 marked, no encoding", "\xEF\xBB\xBF<?xml version=\"1.0\"?>" + body, tree},
      {"utf-8 marked, other page declared", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"EUC-KR\"?>" + body, tree},
      {"utf-16 marked", "\xFF\xFE" + utf16le(u"<?xml version=\"1.0\"?>" + body16), tree},
      {"utf-16 marked, odd byte", "\xFF\xFE" + utf16le(u"<?xml version=\"1.0\"?>" + body16) + "\x01", tree},
      {"utf-16 unmarked", utf16le(u"<?xml version=\"1.0\" encoding=\"UTF-16\" ?>" + body16), tree},
      {"euc-kr declared", "<?xml version=\"1.0\" encoding=\"EUC-KR\"?><a t=\"\xC7\xD1\xB1\xDB\">t</a>",
       "<a t=\xED\x95\x9C\xEA\xB8\x80>('t')"},
      {"latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a t=\"x\">\xE9t\xE9</a>",
       "<a t=x>('\xC3\xA9t\xC3\xA9')"},
  };
  for (const Case& c : cases) {
    Doc doc;
    // Copied one byte past an aligned start, so UTF-16 cannot be read in place.
    std::vector<char> store(c.bytes.size() + 1);
    std::memcpy(store.data() + 1, c.bytes.data(), c.bytes.size());
    int32_t r = Xml_DocParse(&doc, store.data() + 1, (int32_t)c.bytes.size());
    EXPECT_GT(r, 0) << c.what << ": " << errorText();
    EXPECT_EQ(dump(doc.d), c.tree) << c.what;
  }
}

// The two forms most documents come in, read as UTF-8: no declaration at
// all (the record stays empty), and a declaration that names no encoding.
// The encoding is always the one the document itself names: one that an
// earlier parse of the same record left there does not count.
TEST(XmlDocParse, DocumentsWithoutAnEncodingNameAreUtf8) {
  Doc bare;
  EXPECT_EQ(bare.parse("<a x=\"1\"/>"), 10);
  EXPECT_EQ(Err_GetCode(), 0);
  EXPECT_EQ(dump(bare.d), "<a x=1>()");
  EXPECT_EQ(bare.d.decl.version, nullptr);
  EXPECT_EQ(bare.d.decl.encoding, nullptr);
  EXPECT_EQ(bare.d.decl.standalone, nullptr);

  Doc versioned;
  const std::string text = "<?xml version=\"1.0\"?><a x=\"1\"/>";
  EXPECT_EQ(versioned.parse(text), (int32_t)text.size());
  EXPECT_EQ(dump(versioned.d), "<a x=1>()");
  EXPECT_EQ(str(versioned.d.decl.version), "1.0");
  EXPECT_EQ(versioned.d.decl.encoding, nullptr);

  Doc again;
  EXPECT_EQ(again.parse("<?xml version=\"1.0\" encoding=\"EUC-KR\"?>"), -1);
  EXPECT_EQ(str(again.d.decl.encoding), "EUC-KR");
  EXPECT_GT(again.parse("<?xml version=\"1.1\"?><a t=\"\xED\x95\x9C\"/>"), 0) << errorText();
  EXPECT_EQ(dump(again.d), "<a t=\xED\x95\x9C>()");
  EXPECT_EQ(str(again.d.decl.version), "1.1");
  EXPECT_EQ(str(again.d.decl.encoding), "EUC-KR");  // a field not named keeps its value
}

TEST(XmlDocParse, UnmarkedUtf16HeavyInHangulIsRecognised) {
  std::u16string body = u"<?xml version=\"1.0\" encoding=\"UTF-16\" ?>\r\n<\uBB38\uC11C>\r\n";
  for (char16_t c = 0xAC00; c < 0xAC00 + 2000; ++c) body += c;  // syllables, low bytes 00 included
  body += u"\r\n</\uBB38\uC11C>\r\n";
  Doc doc;
  std::string bytes = utf16le(body);
  EXPECT_GT(doc.parse(bytes), 0) << errorText();
  ASSERT_NE(doc.d.root, nullptr) << errorText();
  EXPECT_EQ(str(doc.d.root->name), "\xEB\xAC\xB8\xEC\x84\x9C");
  EXPECT_EQ(str(text(child(doc.d.root->children, 0))->text).size(), 2000u * 3);
}

TEST(XmlDocParse, ConversionThatLeavesNoRoomForTheNodesIsAnEncodingError) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      // 8-bit bytes declared as UTF-16 shrink to half; a page the system lacks converts to nothing.
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>some text to shrink</a>", "The encoding UTF-16 is not supported."},
      {"<?xml version=\"1.0\" encoding=\"cp12345\"?><a/>", "The encoding cp12345 is not supported."},
      {"<?xml version=\"1.0\" encoding=\"UTF-32\"?><a/>", "The encoding UTF-32 is not supported."},
  };
  for (const Case& c : cases) {
    Doc doc;
    EXPECT_EQ(doc.parse(c.text), -1) << c.text;
    EXPECT_EQ(errorText(), c.message) << c.text;
  }
}

TEST(XmlDocParse, NullAndNulTerminatedInput) {
  Doc doc;
  std::string text = kDecl + "<a/>";
  EXPECT_EQ(Xml_DocParse(&doc, text.c_str(), -1), (int32_t)text.size());
  Doc none;
  EXPECT_EQ(Xml_DocParse(&none, nullptr, 10), -1);
  EXPECT_EQ(errorText(), "Syntax error.(line:1)");
}

TEST(XmlEntities, Decode) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&#65;&#x41;&#x4a;&#x4A;", "AAJJ"},
      {"&#X41;", "&#X41;"},
      {"&#233;", "\xE9"},                  // one byte: the number's low 8 bits
      {"&#321;", "A"},
      {"&#;x", std::string("\0x", 2)},     // no digits: a NUL when a byte follows
      {"a&#;", "a&#;"},                    // too short at the very end
      {"&#x;y", std::string("\0y", 2)},
      {"&#12a;", "&#12a;"},
      {"&unknown; & &amp", "&unknown; & &amp"},
      {"&amp;amp;", "&amp;"},
      // Names that share their first bytes with a reference, or stop short of it.
      {"&apo;&am;&ap;&a;x", "&apo;&am;&ap;&a;x"},
      {"&lt&gt &quo; &l;&g;", "&lt&gt &quo; &l;&g;"},
      {"&apos", "&apos"},
      {"x&amp", "x&amp"},
      {"&lt;", "<"},
      {"", ""},
  };
  for (const Case& c : cases) {
    U8 h(c.in);
    Xml_DecodeEntities(&h);
    EXPECT_EQ(h.str(), c.out) << c.in;
  }
  UTF8STR_* null = nullptr;
  Xml_DecodeEntities(&null);
  EXPECT_EQ(null, nullptr);
}

// References at every place of texts longer and shorter than the blocks the
// decoder scans in, with a second one (or one cut short) at the end, through
// the in-place decoder and through the parser's texts and attribute values.
TEST(XmlEntities, DecodeAtEveryPlaceOfLongTexts) {
  struct Ref {
    std::string text, decoded;
  } refs[] = {{"&lt;", "<"}, {"&apos;", "'"}, {"&#x42;", "B"}, {"&#65;", "A"}, {"&am;", "&am;"}};
  for (size_t length : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 70u}) {
    std::string base;
    for (size_t i = 0; i < length; ++i) base += (char)('a' + (char)(i % 26));
    for (size_t at = 0; at <= length; ++at) {
      for (const Ref& r : refs) {
        for (const Ref& last : {Ref{"&quot;", "\""}, Ref{"&amp", "&amp"}}) {
          const std::string in = base.substr(0, at) + r.text + base.substr(at) + last.text;
          const std::string want = base.substr(0, at) + r.decoded + base.substr(at) + last.decoded;
          U8 h(in);
          Xml_DecodeEntities(&h);
          ASSERT_EQ(h.str(), want) << in;
          Doc doc;
          ASSERT_GT(doc.parse(kDecl + "<e v=\"" + in + "\">" + in + "</e>"), 0) << in;
          ASSERT_EQ(str(attr(doc.d.root, 0)->value), want) << in;
          ASSERT_EQ(str(text(child(doc.d.root->children, 0))->text), want) << in;
        }
      }
    }
  }
}

TEST(XmlEntities, EncodeLeavesOutWhatXmlCannotCarry) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&apos;"},
      {"\t\n\r", "&#9;&#10;&#13;"},
      {std::string("x\x01y\x1F\x00z", 6), "xyz"},
      {"\xC3\xA9\xFF", "\xC3\xA9\xFF"},
      {"\x01\x02\x03\x04&", "&amp;"},  // same length, different bytes
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    U8 h(c.in);
    Xml_EncodeEntities(&h);
    EXPECT_EQ(h.str(), c.out);
  }
}

// Every byte the escaper changes, at every place in texts longer and shorter
// than the blocks it scans in, against a byte-by-byte model; the writer's
// attribute values and texts take the same escaping.
TEST(XmlEntities, EncodeAtEveryPlaceOfLongTexts) {
  auto model = [](const std::string& in) {
    std::string out;
    for (unsigned char c : in) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
          if (c >= 32) out += (char)c;
      }
    }
    return out;
  };
  const std::string specials = std::string("&<>\"'\t\n\r\x01\x1F", 10);
  for (size_t length : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 64u, 100u}) {
    std::string base;
    for (size_t i = 0; i < length; ++i) base += (char)(i % 3 == 2 ? 0xC3 : 'a' + (char)(i % 26));
    for (size_t at = 0; at < length; ++at) {
      for (char c : specials) {
        std::string in = base;
        in[at] = c;
        if (at + 1 < length) in[length - 1] = '&';  // a second change in the last block or the tail
        U8 h(in);
        Xml_EncodeEntities(&h);
        ASSERT_EQ(h.str(), model(in)) << length << " " << at << " " << (int)c;
        U8 text(in), out;
        XMLTEXT_ node;
        Xml_TextInit(&node);
        node.text = text.h;
        Xml_TextWrite(&node, &out, 0, nullptr, nullptr);
        ASSERT_EQ(out.str(), model(in)) << length << " " << at << " " << (int)c;
      }
    }
    // Dense: every byte changed.
    std::string dense(length, '"');
    U8 h(dense);
    Xml_EncodeEntities(&h);
    EXPECT_EQ(h.str(), model(dense));
  }
  // Every byte value, changed and plain ones mixed within each block, from
  // every start within a block.
  std::string all;
  for (int round = 0; round < 3; ++round)
    for (int c = 0; c < 256; ++c) all += (char)((c * 7 + round * 13) & 0xFF);
  for (size_t from = 0; from < 16; ++from) {
    const std::string in = all.substr(from);
    U8 h(in);
    Xml_EncodeEntities(&h);
    ASSERT_EQ(h.str(), model(in)) << from;
  }
}

TEST(XmlSubParsers, ResultsAndOffsets) {
  XMLATTR_ a;
  Xml_AttrInit(&a);
  EXPECT_EQ(Xml_AttrParse(&a, "  x = 'v&amp;w' rest", -1), 15);
  EXPECT_EQ(str(a.name), "x");
  EXPECT_EQ(str(a.value), "v&w");
  EXPECT_EQ(Xml_AttrParse(&a, " =1", -1), -1);      // empty name, at its place
  EXPECT_EQ(Xml_AttrParse(&a, "x 1", -1), -2);      // no '='
  EXPECT_EQ(Xml_AttrParse(&a, "x=\"open", -1), -2);  // no closing quote
  EXPECT_EQ(Xml_AttrParse(&a, nullptr, -1), 0);
  Xml_AttrRelease(&a);

  XMLTEXT_ t;
  Xml_TextInit(&t);
  EXPECT_EQ(Xml_TextParse(&t, "  two words \n<", -1), 13);
  EXPECT_EQ(str(t.text), "two words");
  EXPECT_EQ(Xml_TextParse(&t, "no tag after", -1), 0);
  EXPECT_EQ(Xml_TextParse(&t, "   ", -1), 0);
  Xml_CDataInit(&t);
  EXPECT_EQ(Xml_CDataParse(&t, " <![CDATA[ x ]]>y", -1), 16);
  EXPECT_EQ(str(t.text), " x ");
  EXPECT_EQ(Xml_CDataParse(&t, "<![CDATA[", -1), 0);
  EXPECT_EQ(Xml_CDataParse(&t, "<![CDATA[x]]", -1), 0);
  Xml_CommentInit(&t);
  EXPECT_EQ(Xml_CommentParse(&t, "<!---->", -1), 7);
  EXPECT_EQ(str(t.text), "");
  EXPECT_EQ(Xml_CommentParse(&t, "<!-- a -- b -->", -1), 15);
  EXPECT_EQ(str(t.text), " a -- b ");
  EXPECT_EQ(Xml_CommentParse(&t, "<!- x -->", -1), 0);
  Xml_TextRelease(&t);

  ARRAY_ attrs;
  XMLELEMENT_ holder;
  Xml_ElementInit(&holder);
  attrs = holder.attributes;
  EXPECT_EQ(Xml_AttrsParse(&attrs, " a='1' b=\"2\" />", -1), 13);
  EXPECT_EQ(attrs.count, 2);
  EXPECT_EQ(Xml_AttrsParse(&attrs, "c='3' d ?>", -1), -8);  // offsets add up: d's failure at its end
  EXPECT_EQ(attrs.count, 3);                                // the ones before the failure stay
  EXPECT_EQ(Xml_AttrsParse(&attrs, "", -1), 0);
  holder.attributes = attrs;
  Xml_ElementRelease(&holder);
}

TEST(XmlSubParsers, ElementAndNodes) {
  struct Case {
    const char* text;
    int32_t result;
    const char* tree;
  } cases[] = {
      {"<a/>tail", 4, "<a>()"},
      {" <a b='1' >x</a>", 16, "<a b=1>('x')"},
      {"<a>\n<b></c></a>", -9, nullptr},  // the closing name's own offset
      {"<a><b x/></a>", -7, nullptr},
      {"<a>", -3, nullptr},
      {"a", 0, nullptr},
      {"<>", -1, nullptr},
      {"<a/ >", -2, nullptr},
  };
  for (const Case& c : cases) {
    XMLELEMENT_ e;
    Xml_ElementInit(&e);
    EXPECT_EQ(Xml_ElementParse(&e, c.text, -1), c.result) << c.text;
    if (c.tree) {
      std::string out;
      dumpNode(&e.node, out);
      EXPECT_EQ(out, c.tree) << c.text;
    }
    Xml_ElementRelease(&e);
  }

  XMLDOC_ d;
  Xml_DocInit(&d);
  // Top level: comments and one element; text, CDATA and a second element end the run.
  EXPECT_EQ(Xml_NodesParse(&d.nodes, " <!--c--> <a/> <b/>", -1, 1), 15);
  EXPECT_EQ(dump(d), "#c# <a>()");
  EXPECT_EQ(Xml_NodesParse(&d.nodes, "<![CDATA[x]]>", -1, 1), 0);
  EXPECT_EQ(Xml_NodesParse(&d.nodes, "text<", -1, 1), 0);
  Xml_DocClear(&d);
  EXPECT_EQ(Xml_NodesParse(&d.nodes, "x<a/><![CDATA[y]]></z>", -1, 0), 18);
  EXPECT_EQ(dump(d), "'x' <a>() [y]");
  EXPECT_EQ(Xml_NodesParse(&d.nodes, " <q><r></q>", -1, 0), -9);
  EXPECT_EQ(d.nodes.count, 3);  // the failed element was released, not appended
  Xml_DocDestroy(&d);
}

// Lists of every width at every depth: many siblings whose own children and
// attributes are read between them, so each list's nodes must come out in
// order, complete and in their own list; the lists then grow on by the builders.
TEST(XmlSubParsers, WideAndNestedListsKeepTheirNodes) {
  for (int width : {1, 7, 8, 9, 255, 256, 257, 1000, 5000}) {
    std::string text = kDecl + "<r>", tree = "<r>(";
    for (int i = 0; i < width; ++i) {
      const std::string n = std::to_string(i);
      text += "<e i='" + n + "' j='" + std::to_string(i % 3) + "'><x/>" + n + "<y k='" + n + "'><z/></y></e>";
      tree += (i ? " " : "") + std::string("<e i=") + n + ",j=" + std::to_string(i % 3) + ">(<x>() '" + n +
              "' <y k=" + n + ">(<z>()))";
    }
    text += "</r>";
    tree += ")";
    Doc doc;
    ASSERT_EQ(doc.parse(text), (int32_t)text.size()) << width;
    EXPECT_EQ(dump(doc.d), tree) << width;
    XMLELEMENT_* r = doc.d.root;
    ASSERT_EQ(r->children.count, width);
    EXPECT_GE(r->children.capacity, r->children.count);

    // A parsed list grows on like any other, and building leaves the record alone.
    U8 name("tail"), key("k"), value("v");
    Err_Set(7, u"earlier", -1);
    ASSERT_NE(Xml_NodesAddElement(&r->children, &name), nullptr);
    XMLELEMENT_* first = elem(child(r->children, 0));
    Xml_AttrsSet(&first->attributes, &key, &value);
    EXPECT_EQ(Err_GetCode(), 7);
    EXPECT_EQ(r->children.count, width + 1);
    EXPECT_EQ(str(elem(child(r->children, width))->name), "tail");
    EXPECT_EQ(first->attributes.count, 3);
    EXPECT_EQ(str(attr(first, 2)->value), "v");
  }
  Err_Set(0, nullptr, 0);
}

// A caller's list makes and destroys its elements through its own callbacks,
// whether the parse succeeds or fails partway.
TEST(XmlSubParsers, CallersListCallbacksMakeEveryElement) {
  static int made, destroyed;
  made = destroyed = 0;
  ARRAY_ attrs;
  Array_Init(
      &attrs, [] { return (void*)(++made, Xml_AttrNew()); },
      [](void* a) {
        ++destroyed;
        Xml_AttrFree(static_cast<XMLATTR_*>(a));
      });
  EXPECT_EQ(Xml_AttrsParse(&attrs, "a='1' b='2' c='3' d ?>", -1), -20);
  EXPECT_EQ(attrs.count, 3);
  EXPECT_EQ(made, 3);  // only attributes read whole are made by the list
  EXPECT_EQ(destroyed, 0);
  Array_Destroy(&attrs);
  EXPECT_EQ(destroyed, 3);

  made = destroyed = 0;
  ARRAY_ nodes;
  Array_Init(
      &nodes, [] { return (++made, Xml_NodeSlotNew()); },
      [](void* slot) {
        ++destroyed;
        Xml_NodeSlotFree(slot);
      });
  EXPECT_EQ(Xml_NodesParse(&nodes, "t<a/><!--c--><b></c>", -1, 0), -18);
  EXPECT_EQ(nodes.count, 3);
  EXPECT_EQ(made, 3);
  EXPECT_EQ(Xml_NodesParse(&nodes, "<d/>u", -1, 0), -4);  // text without a following '<' fails
  EXPECT_EQ(nodes.count, 4);                             // d stays, appended after the others
  std::string out;
  dumpList(nodes, out);
  EXPECT_EQ(out, "'t' <a>() #c# <d>()");
  Array_Destroy(&nodes);
  EXPECT_EQ(destroyed, 4);
}

TEST(XmlSubParsers, Declaration) {
  XMLDECL_ decl;
  Xml_DeclInit(&decl);
  EXPECT_EQ(Xml_DeclParse(&decl, "<?xml version='1.0' standalone='yes'?>", -1), 38);
  EXPECT_EQ(str(decl.version), "1.0");
  EXPECT_EQ(str(decl.standalone), "yes");
  EXPECT_EQ(decl.encoding, nullptr);
  // A field that is not given keeps its earlier value.
  EXPECT_EQ(Xml_DeclParse(&decl, "<?xml encoding='UTF-8' ?>", -1), 25);
  EXPECT_EQ(str(decl.version), "1.0");
  EXPECT_EQ(str(decl.encoding), "UTF-8");
  EXPECT_EQ(Xml_DeclParse(&decl, "<?xml ?>", -1), 8);
  EXPECT_LE(Xml_DeclParse(&decl, "<?xml?>", -1), 0);
  EXPECT_LE(Xml_DeclParse(&decl, "<?XML ?>", -1), 0);
  EXPECT_LE(Xml_DeclParse(&decl, "<?xml version='1.0'", -1), 0);
  EXPECT_LE(Xml_DeclParse(&decl, "<?xml version ?>", -1), 0);
  Xml_DeclRelease(&decl);
}

TEST(XmlModel, AttributeListsAndBuilders) {
  XMLDOC_ d;
  Xml_DocInit(&d);
  U8 name("item"), x("x"), y("y"), one("1"), two("2"), value, t("text"), c("cdata");
  XMLELEMENT_* e = Xml_NodesAddElement(&d.nodes, &name);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->name, name.h);  // shared, not copied
  Xml_AttrsSet(&e->attributes, &x, &one);
  Xml_AttrsSet(&e->attributes, &y, &one);
  Xml_AttrsSet(&e->attributes, &x, &two);
  EXPECT_EQ(e->attributes.count, 2);
  EXPECT_EQ(Xml_AttrsIndexOf(&e->attributes, &y), 1);
  EXPECT_EQ(Xml_AttrsIndexOf(&e->attributes, &t), -1);
  EXPECT_TRUE(Xml_AttrsGet(&e->attributes, &x, &value));
  EXPECT_EQ(value.str(), "2");
  EXPECT_FALSE(Xml_AttrsGet(&e->attributes, &t, &value));
  EXPECT_EQ(value.str(), "2");
  EXPECT_LT(Xml_AttrCompareNames(attr(e, 0), attr(e, 1)), 0);

  EXPECT_FALSE(Xml_ElementGetText(e, &value));
  Xml_NodesAddText(&e->children, &t);
  Xml_NodesAddElement(&e->children, &x);
  Xml_NodesAddCData(&e->children, &c);
  Xml_NodesAddComment(&e->children, &t);
  EXPECT_TRUE(Xml_ElementGetText(e, &value));
  EXPECT_EQ(value.str(), "cdata");  // the last text or CDATA child
  EXPECT_EQ(dump(d), "<item x=2,y=1>('text' <x>() [cdata] #text#)");
  Xml_DocDestroy(&d);
}

// Building a tree reports nothing: a code recorded before survives every
// builder, also when its list has to grow (the first node of an empty list,
// the ninth of a full block) or the attribute already exists.
TEST(XmlModel, BuildersLeaveTheErrorRecordAsItWas) {
  U8 name("n"), text("t");
  using Build = bool (*)(ARRAY_* list, int i, UTF8STR_* const* name, UTF8STR_* const* text);
  const Build element = [](ARRAY_* l, int, UTF8STR_* const* n, UTF8STR_* const*) {
    return Xml_NodesAddElement(l, n) != nullptr;
  };
  const Build textNode = [](ARRAY_* l, int, UTF8STR_* const*, UTF8STR_* const* t) {
    return Xml_NodesAddText(l, t) != nullptr;
  };
  const Build cdata = [](ARRAY_* l, int, UTF8STR_* const*, UTF8STR_* const* t) {
    return Xml_NodesAddCData(l, t) != nullptr;
  };
  const Build comment = [](ARRAY_* l, int, UTF8STR_* const*, UTF8STR_* const* t) {
    return Xml_NodesAddComment(l, t) != nullptr;
  };
  // Every call a new name, so that each one appends.
  const Build newAttr = [](ARRAY_* l, int i, UTF8STR_* const*, UTF8STR_* const* t) {
    U8 distinct("a" + std::to_string(i));
    Xml_AttrsSet(l, &distinct, t);
    return l->count == i + 1;
  };
  const struct {
    const char* what;
    Build build;
    bool attributes;
  } cases[] = {
      {"element", element, false}, {"text", textNode, false},  {"cdata", cdata, false},
      {"comment", comment, false}, {"attribute", newAttr, true},
  };
  for (const auto& c : cases) {
    XMLELEMENT_ e;
    Xml_ElementInit(&e);
    ARRAY_* list = c.attributes ? &e.attributes : &e.children;
    // 0 grows the empty list, 8 grows past the first block, 16 past a doubled one.
    for (int i = 0; i < 17; ++i) {
      Err_Set(7, u"earlier", -1);
      ASSERT_TRUE(c.build(list, i, &name.h, &text.h)) << c.what << " " << i;
      EXPECT_EQ(Err_GetCode(), 7) << c.what << " " << i;
      EXPECT_EQ(errorText(), "earlier") << c.what << " " << i;
    }
    EXPECT_EQ(list->count, 17) << c.what;
    EXPECT_GE(list->capacity, 17) << c.what;
    if (c.attributes) {
      // Setting an attribute that exists changes its value in place.
      U8 a3("a3"), v("v"), got;
      Err_Set(7, u"earlier", -1);
      Xml_AttrsSet(list, &a3, &v);
      EXPECT_EQ(Err_GetCode(), 7);
      EXPECT_EQ(list->count, 17);
      EXPECT_TRUE(Xml_AttrsGet(list, &a3, &got));
      EXPECT_EQ(got.str(), "v");
    }
    Xml_ElementRelease(&e);
  }
  Err_Set(0, nullptr, 0);
}

TEST(XmlModel, NodeRecordsAsCallersWalkThem) {
  Doc doc;
  ASSERT_GT(doc.parse(kDecl + "<r k='v'><c/>t</r>"), 0);
  auto* base = reinterpret_cast<const uint8_t*>(&doc.d);
  const ARRAY_* top = reinterpret_cast<const ARRAY_*>(base + 32);
  auto* root = *reinterpret_cast<const uint8_t* const*>(top->items[0]);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(root), 2u);
  EXPECT_EQ(*reinterpret_cast<const void* const*>(base + 24), root);
  const ARRAY_* attrs = reinterpret_cast<const ARRAY_*>(root + 24);
  const ARRAY_* kids = reinterpret_cast<const ARRAY_*>(root + 64);
  ASSERT_EQ(attrs->count, 1);
  EXPECT_EQ(str(*reinterpret_cast<UTF8STR_* const*>(static_cast<const uint8_t*>(attrs->items[0]) + 24)), "v");
  ASSERT_EQ(kids->count, 2);
  auto* t = *reinterpret_cast<const uint8_t* const*>(kids->items[1]);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(t), 3u);
  EXPECT_EQ(str(*reinterpret_cast<UTF8STR_* const*>(t + 16)), "t");
}

}  // namespace
