// The parser's scans at the edges of their input: closing names, quotes and
// references found sixteen bytes at a time up to the very end of a text that
// has nothing after it, and names remembered from element to element.
#include "vessa/core/xml.h"

#include "xml_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace xmlfix;

namespace {

// The text in a block of exactly its size: a read past its end is an error
// the sanitized build reports.
struct Exact {
  std::vector<char> bytes;
  explicit Exact(const std::string& s) : bytes(s.begin(), s.end()) {}
  const char* data() const { return bytes.data(); }
  int32_t size() const { return (int32_t)bytes.size(); }
};

TEST(XmlParseEdges, ClosingNames) {
  const struct {
    const char* text;
    int32_t result;
  } cases[] = {
      {"<a></a>", 7},       {"<a></ab>", -5},     {"<ab></a>", -6},      {"<a></a >", 8},
      {"<a></a", -6},       {"<a></", -5},        {"<a></a\t\n>", 9},    {"<a></a/>", -6},
      {"<a></a=>", -6},     {"<a></a<", -6},      {"<abc></abc>", 11},   {"<abc></abd>", -7},
      {"<n:x></n:x>", 11},  {"<a>t</a>x", 8},
  };
  for (const auto& c : cases) {
    Exact text(c.text);
    XMLELEMENT_ e;
    Xml_ElementInit(&e);
    EXPECT_EQ(Xml_ElementParse(&e, text.data(), text.size()), c.result) << c.text;
    Xml_ElementRelease(&e);
  }
}

// A value of every length up to 40, with its closing quote (and a reference
// in it) at every place around the sixteen-byte steps, the text ending at
// the quote or a byte after it.
TEST(XmlParseEdges, ValuesUpToTheEndOfTheirText) {
  for (int length = 0; length <= 40; ++length) {
    for (int amp = -1; amp < length; amp += (amp < 0 ? 1 : 5)) {
      std::string value(length, 'v');
      std::string expected = value;
      if (amp >= 0 && length - amp >= 5) {
        value.replace(amp, 5, "&amp;");
        expected = value.substr(0, amp) + "&" + value.substr(amp + 5);
      }
      for (const char* tail : {"", " "}) {
        Exact text("k=\"" + value + "\"" + tail);
        XMLATTR_ attr;
        Xml_AttrInit(&attr);
        EXPECT_EQ(Xml_AttrParse(&attr, text.data(), text.size()), length + 4) << length << " " << amp;
        EXPECT_EQ(str(attr.value), expected) << length << " " << amp;
        Xml_AttrRelease(&attr);
      }
      // No closing quote at all: the scan stops at the text's end.
      Exact open("k='" + value);
      XMLATTR_ attr;
      Xml_AttrInit(&attr);
      EXPECT_EQ(Xml_AttrParse(&attr, open.data(), open.size()), -2) << length;
      Xml_AttrRelease(&attr);
    }
  }
}

// Names met again where they were met last, and names that change there,
// each keep their own text; attributes past the first few too.
TEST(XmlParseEdges, NamesRememberedFromElementToElement) {
  std::string body = "<r>";
  std::string tree = "<r>(";
  const char* names[] = {"a", "a", "b", "a", "abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwxyz0123", "a"};
  for (int i = 0; i < 7; ++i) {
    // Attribute names rotate through the places, more of them than are remembered.
    std::string attrs, shown;
    for (int k = 0; k < 6; ++k) {
      const std::string name = "n" + std::to_string((i + k) % 6);
      attrs += " " + name + "='" + std::to_string(k) + "'";
      shown += (k ? "," : " ") + name + "=" + std::to_string(k);
    }
    body += std::string("<") + names[i] + attrs + "/>";
    tree += (i ? " <" : "<") + std::string(names[i]) + shown + ">()";
  }
  body += "</r>";
  tree += ")";
  const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body;
  Doc doc;
  ASSERT_EQ(doc.parse(text), (int32_t)text.size());
  EXPECT_EQ(dump(doc.d), tree);
}

// A failure inside nested elements: the offset is the failing byte's in the
// whole text, however deep; every element still open is dropped with what it
// read, and the element or list the caller gave keeps what came before. Past
// the first sixty-four levels too, where the parser's own stack has grown.
TEST(XmlParseEdges, AFailureDeepInsideLeavesWhatCameBefore) {
  std::string opened, closed;
  for (int i = 0; i < 70; ++i) opened += "<b>", closed += "</b>";
  const struct {
    std::string text;
    int32_t element;     // Xml_ElementParse
    std::string kept;    // the element after it
    int32_t nodes;       // Xml_NodesParse, not top level
    std::string listed;  // the list after it
  } cases[] = {
      {"<a><b><c></b></a>", -11, "<a>()", -11, ""},
      {"<a>x<b>y</b><c><d/>z</c><e></a>", -29, "<a>('x' <b>('y') <c>(<d>() 'z'))", -29, ""},
      {"<a/><b><c/>", 4, "<a>()", -11, "<a>()"},
      {"<a>t</a><b><c d='1'>", 8, "<a>('t')", -20, "<a>('t')"},
      {"<a><!--m--><b x=1></b></a>", -16, "<a>(#m#)", -16, ""},
      {"<a>" + opened + "t" + closed + "</a>", (int32_t)(3 + opened.size() + 1 + closed.size() + 4), "", 0, ""},
      {"<a>u" + opened + "t" + closed.substr(4) + "</a>", -(int32_t)(4 + opened.size() + 1 + closed.size() - 4 + 2),
       "<a>('u')", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Exact text(c.text);
    XMLELEMENT_ e;
    Xml_ElementInit(&e);
    EXPECT_EQ(Xml_ElementParse(&e, text.data(), text.size()), c.element);
    std::string tree;
    dumpNode(&e.node, tree);
    if (!c.kept.empty()) {
      EXPECT_EQ(tree, c.kept);
    }
    Xml_ElementRelease(&e);
    if (c.nodes == 0) continue;
    Doc doc;
    EXPECT_EQ(Xml_NodesParse(&doc.d.nodes, text.data(), text.size(), 0), c.nodes);
    std::string list;
    dumpList(doc.d.nodes, list);
    EXPECT_EQ(list, c.listed);
  }
}

}  // namespace
