// XML against independent readers and writers: documents this library writes
// are read by libxml2 (in process and through xmllint) into the same tree, and
// documents python3 and xmllint write are read by this library into the tree
// libxml2 finds in them.
#include "vessa/core/xml.h"

#include "vessa/core/membuf.h"

#include "file_fixture.h"
#include "xml_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace xmlfix;
using fixture::slurp;
using fixture::spit;

namespace {

// Documents that exercise what can go wrong between writers and readers:
// escapes in text and attributes, tabs and line ends inside values, CDATA,
// comments, nesting, Hangul and Latin text. An 8-bit page gets only text it
// can hold (references to other characters read as single bytes here).
std::string body(const std::string& name, const std::string& text, bool controlsInValues = true) {
  return "<!-- list of labels -->\n"
         "<labels count=\"3\" note=\"a &amp; b &lt;c&gt; &quot;q&quot; &apos;s&apos;\">\n"
         "  <label id=\"1\" name=\"" + name + "\"" + (controlsInValues ? " tab=\"x&#9;y&#10;z\"" : "") + ">" + text +
         " &amp; more</label>\n"
         "  <label id=\"2\"><size w=\"50.0\" h=\"30.0\"/><![CDATA[raw <b>&amp;</b>]]></label>\n"
         "  <empty/>\n"
         "  <mixed>before<inner>deep</inner>after</mixed>\n"
         "</labels>\n";
}
const std::string kHangul = "\xEB\xAC\xB8\xEC\x84\x9C", kLatin = "caf\xC3\xA9 cr\xC3\xA8me";
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

struct Page {
  const char* encoding;
  std::string name, text;
} const kPages[] = {
    {"UTF-8", kHangul, kLatin}, {"UTF-16", kHangul, kLatin}, {"EUC-KR", kHangul, "plain"}, {"ISO-8859-1", "plain", kLatin}};

int run(const std::string& command) { return std::system(command.c_str()); }

class XmlPeers : public fixture::World {
 protected:
  std::string tree(const std::string& bytes) {
    Doc doc;
    int32_t r = Xml_DocParse(&doc, bytes.data(), (int32_t)bytes.size());
    if (r <= 0) return "failed: " + fixture::errorText();
    return dump(doc.d);
  }
  std::string file(const char* name) { return (c_ / name).string(); }
};

TEST_F(XmlPeers, WrittenByTheLibraryReadByLibxml2) {
  for (const Page& page : kPages) {
    Doc doc;
    ASSERT_GT(doc.parse(kDecl + body(page.name, page.text)), 0);
    const std::string expected = dump(doc.d);
    // A control byte XML cannot carry, which the writer must leave out.
    U8 odd(std::string("bell\x07 here"));
    Xml_NodesAddText(&doc.d.root->children, &odd);

    Buf out;
    U8 enc(page.encoding), in("  "), nl("\n");
    Xml_DocSaveMemBuf(&doc, &out, &enc, &in, &nl);
    ASSERT_EQ(Err_GetCode(), 0) << page.encoding;
    std::string bytes = out.str();
    // Unmarked UTF-16 is named to libxml2, which otherwise guesses from the first bytes.
    const char* named = std::string(page.encoding) == "UTF-16" ? "UTF-16LE" : nullptr;
    EXPECT_EQ(peerDump(bytes, named), expected.substr(0, expected.size() - 1) + " 'bell here')") << page.encoding;

    const std::string path = file("written.xml");
    spit(path, bytes);
    EXPECT_EQ(run("xmllint --noout " + path), 0) << page.encoding;
  }
}

TEST_F(XmlPeers, WrittenByPython3AndXmllintReadByTheLibrary) {
  const std::string script = file("write.py");
  spit(script,
       "import sys, xml.dom.minidom\n"
       "doc = xml.dom.minidom.parse(sys.argv[1])\n"
       "with open(sys.argv[2], 'wb') as f:\n"
       "    f.write(doc.toprettyxml(indent='  ', encoding=sys.argv[3]))\n");
  for (const Page& page : kPages) {
    // This python writes tabs and line ends inside values raw, which readers
    // then turn into spaces; such values stay out of its documents.
    const std::string source = file("source.xml");
    spit(source, kDecl + body(page.name, page.text, false));
    const std::string enc = page.encoding;
    std::vector<std::string> made = {"py.xml", "lint.xml"};
    ASSERT_EQ(run("/usr/bin/python3 " + script + " " + source + " " + file("py.xml") + " " + enc), 0);
    ASSERT_EQ(run("xmllint --encode " + enc + " " + source + " > " + file("lint.xml")), 0);
    if (enc == "UTF-8") {
      ASSERT_EQ(run("xmllint --format " + source + " > " + file("format.xml")), 0);
      spit(file("format-bom.xml"), "\xEF\xBB\xBF" + slurp(file("format.xml")));
      made.push_back("format.xml");
      made.push_back("format-bom.xml");
    }
    for (const std::string& name : made) {
      const std::string bytes = slurp(file(name.c_str()));
      const std::string peer = peerDump(bytes);
      ASSERT_FALSE(peer.empty()) << enc << " " << name;
      EXPECT_EQ(tree(bytes), peer) << enc << " " << name;
    }
  }
}

// Python's ElementTree writes UTF-8 without a declaration unless asked for
// one: what this library wrote comes back through it, comments inside the
// root kept, the one before it dropped, CDATA turned into escaped text.
TEST_F(XmlPeers, ElementTreeWithoutADeclarationReadsBack) {
  const std::string script = file("etree.py");
  spit(script,
       "import sys, xml.etree.ElementTree as ET\n"
       "parser = ET.XMLParser(target=ET.TreeBuilder(insert_comments=True))\n"
       "tree = ET.parse(sys.argv[1], parser)\n"
       "tree.write(sys.argv[2], encoding='utf-8')\n");
  Doc doc;
  ASSERT_GT(doc.parse(kDecl + body(kHangul, kLatin)), 0);
  Buf out;
  U8 enc("UTF-8"), in("  "), nl("\n");
  Xml_DocSaveMemBuf(&doc, &out, &enc, &in, &nl);
  const std::string source = file("ours.xml"), written = file("etree.xml");
  spit(source, out.str());
  ASSERT_EQ(run("/usr/bin/python3 " + script + " " + source + " " + written), 0);
  const std::string bytes = slurp(written);
  ASSERT_EQ(bytes.find("<?xml"), std::string::npos) << bytes;
  ASSERT_NE(bytes.find(kHangul), std::string::npos) << bytes;  // raw UTF-8, not references
  const std::string peer = peerDump(bytes);
  ASSERT_FALSE(peer.empty());
  EXPECT_EQ(tree(bytes), peer);
  std::string expected;
  dumpNode(&doc.d.root->node, expected);
  const std::string cdata = "[raw <b>&amp;</b>]";
  expected.replace(expected.find(cdata), cdata.size(), "'raw <b>&amp;</b>'");
  EXPECT_EQ(tree(bytes), expected);
}

TEST_F(XmlPeers, ReadWriteReadKeepsTheTree) {
  for (const Page& page : kPages) {
    Doc doc;
    ASSERT_GT(doc.parse(kDecl + body(page.name, page.text)), 0);
    Buf out;
    U8 e(page.encoding), in("\t"), nl("\r\n");
    Xml_DocSaveMemBuf(&doc, &out, &e, &in, &nl);
    Doc back;
    EXPECT_GT(Xml_DocParseMemBuf(&back, &out, 0, -1), 0) << page.encoding << ": " << fixture::errorText();
    EXPECT_EQ(dump(back.d), dump(doc.d)) << page.encoding;
  }
}

}  // namespace
