// Releasing document trees: every shape of tree freed once (the sanitized
// build finds what is freed twice or left behind), callers' lists inside a
// tree keeping their callbacks, a walk that cannot grow, and the order in
// which a freed tree's blocks come back to the next parse.
#include "vessa/core/array.h"
#include "vessa/core/xml.h"

#include "platform/heap.h"
#include "xml_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace xmlfix;

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// A chain of `depth` elements, each with `attrs` attributes and a text and a
// comment before its child, the innermost holding CDATA.
std::string chain(int depth, int attrs) {
  std::string s;
  for (int d = 0; d < depth; ++d) {
    s += "<c";
    for (int a = 0; a < attrs; ++a) s += " a" + std::to_string(a) + "='" + std::to_string(d * 7 + a) + "'";
    s += ">t" + std::to_string(d) + "<!--m-->";
  }
  s += "<![CDATA[in]]>";
  for (int d = 0; d < depth; ++d) s += "</c>";
  return s;
}

// One element with `width` children, every third an element with children of its own.
std::string wide(int width) {
  std::string s = "<w>";
  for (int i = 0; i < width; ++i) {
    if (i % 3 == 0) s += "<e k='" + std::to_string(i) + "'><x/><y>" + std::to_string(i) + "</y></e>";
    else if (i % 3 == 1) s += "text" + std::to_string(i);
    else s += "<!--" + std::to_string(i) + "-->";
  }
  return s + "</w>";
}

TEST(XmlModelRelease, EveryShapeOfTreeIsFreedOnceAndTheDocumentIsReusable) {
  const std::vector<std::string> bodies = {
      "<r/>",
      "<r>only text</r>",
      chain(1, 0),
      chain(2, 1),
      chain(300, 1),  // deeper than the walk's first stack
      chain(999, 2),
      chain(40, 16),  // attribute lists at, and past, the size copied out
      chain(40, 17),
      wide(1),
      wide(16),
      wide(17),
      wide(3000),
      "<!--before--><r a='1'>" + wide(20) + chain(50, 3) + "</r><!--after-->",
  };
  for (const std::string& body : bodies) {
    const std::string text = kDecl + body;
    Doc doc;
    ASSERT_EQ(doc.parse(text), (int32_t)text.size()) << body.substr(0, 60);
    const std::string tree = dump(doc.d);
    Xml_DocClear(&doc.d);
    EXPECT_EQ(doc.d.nodes.count, 0);
    ASSERT_EQ(doc.parse(text), (int32_t)text.size()) << body.substr(0, 60);
    EXPECT_EQ(dump(doc.d), tree);

    // A subtree released on its own leaves its element empty and reusable.
    XMLELEMENT_* root = doc.d.root;
    Xml_ElementRelease(root);
    EXPECT_EQ(root->children.count, 0);
    EXPECT_EQ(root->attributes.count, 0);
    EXPECT_EQ(root->name, nullptr);
    Xml_ElementInit(root);
  }
}

// Lists with a caller's callbacks inside a parsed tree are destroyed through
// them, each element once, while the model's lists around them are freed
// directly.
TEST(XmlModelRelease, CallersListsInsideATreeKeepTheirCallbacks) {
  static int destroyedSlots, destroyedAttrs;
  destroyedSlots = destroyedAttrs = 0;
  const std::string text = kDecl + "<r><a><b/><c/></a>" + chain(20, 1) + "<d p='1' q='2'/></r>";
  Doc doc;
  ASSERT_EQ(doc.parse(text), (int32_t)text.size());
  XMLELEMENT_* r = doc.d.root;
  XMLELEMENT_* a = elem(child(r->children, 0));
  XMLELEMENT_* d = elem(child(r->children, 2));

  // a's children and d's attributes move to lists of the caller's own.
  ARRAY_ theirs;
  Array_Init(&theirs, Xml_NodeSlotNew, [](void* slot) {
    ++destroyedSlots;
    Xml_NodeSlotFree(slot);
  });
  for (int i = 0; i < a->children.count; ++i) {
    Array_SetCount(&theirs, i + 1);
    *static_cast<XMLNODE_**>(theirs.items[i]) = child(a->children, i);
    *static_cast<XMLNODE_**>(a->children.items[i]) = nullptr;
  }
  Array_Destroy(&a->children);
  a->children = theirs;

  ARRAY_ attrs;
  Array_Init(
      &attrs, [] { return (void*)Xml_AttrNew(); },
      [](void* attr) {
        ++destroyedAttrs;
        Xml_AttrFree(static_cast<XMLATTR_*>(attr));
      });
  U8 key("k"), value("v");
  Xml_AttrsSet(&attrs, &key, &value);
  Array_Destroy(&d->attributes);
  d->attributes = attrs;

  EXPECT_EQ(dump(doc.d).substr(0, 22), "<r>(<a>(<b>() <c>()) <");
  Xml_DocDestroy(&doc.d);
  Xml_DocInit(&doc.d);
  EXPECT_EQ(destroyedSlots, 2);
  EXPECT_EQ(destroyedAttrs, 1);
}

// A tree deeper than the walk's own first stack, freed while no memory can
// be had for the stack to grow: the walk frees what is left with stacks of
// its own, and nothing is left behind (the sanitized build checks).
TEST(XmlModelRelease, AWalkThatCannotGrowStillFreesEverything) {
  for (int depth : {255, 256, 257, 600}) {
    Doc doc;
    U8 name("n"), text("t");
    ARRAY_* list = &doc.d.nodes;
    for (int i = 0; i < depth; ++i) {
      XMLELEMENT_* e = Xml_NodesAddElement(list, &name);
      ASSERT_NE(e, nullptr);
      ASSERT_NE(Xml_NodesAddText(&e->children, &text), nullptr);
      list = &e->children;
    }
    // An allocation gives up after 200 tries: the first growth fails.
    Platform_HeapFailNext(200);
    Xml_DocDestroy(&doc.d);
    Platform_HeapFailNext(0);
    Xml_DocInit(&doc.d);
  }
}

// Blocks of the tree, kind by kind, in document order.
struct Blocks {
  std::vector<const void*> slots, nodes, lists, attrs;
  void add(const ARRAY_& list) {
    if (list.items) lists.push_back(list.items);
    for (int i = 0; i < list.count; ++i) {
      slots.push_back(list.items[i]);
      XMLNODE_* n = child(list, i);
      nodes.push_back(n);
      if (n->type != XML_NODE_ELEMENT) continue;
      XMLELEMENT_* e = elem(n);
      if (e->attributes.items) lists.push_back(e->attributes.items);
      for (int k = 0; k < e->attributes.count; ++k) attrs.push_back(e->attributes.items[k]);
      add(e->children);
    }
  }
};

// How many neighbours in `now` lie in the same address order as in `before`.
double orderKept(const std::vector<const void*>& before, const std::vector<const void*>& now) {
  if (before.size() != now.size() || now.size() < 2) return 0;
  size_t kept = 0;
  for (size_t k = 1; k < now.size(); ++k) kept += (now[k - 1] < now[k]) == (before[k - 1] < before[k]);
  return (double)kept / (double)(now.size() - 1);
}

// A freed tree hands its blocks to the next parse of a like document in the
// order the last parse made them, so that a parse repeated over a large tree
// sweeps through memory the same way each time instead of in an order each
// round shuffles further.
TEST(XmlModelRelease, TheNextParseGetsTheBlocksInTheOrderTheLastOneMadeThem) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "under the address checker every block is malloc's own";
#endif
  std::string body = "<r>";
  for (int t = 0; t < 40; ++t) body += chain(30, 2) + wide(20);
  const std::string text = kDecl + body + "</r>";
  Blocks before;
  for (int round = 0; round < 3; ++round) {
    Doc doc;
    ASSERT_EQ(doc.parse(text), (int32_t)text.size());
    Blocks now;
    now.add(doc.d.nodes);
    if (round > 0) {
      EXPECT_GE(orderKept(before.nodes, now.nodes), 0.95) << round;
      EXPECT_GE(orderKept(before.slots, now.slots), 0.95) << round;
      EXPECT_GE(orderKept(before.lists, now.lists), 0.95) << round;
      EXPECT_GE(orderKept(before.attrs, now.attrs), 0.95) << round;
    }
    before = now;
  }
}

}  // namespace
