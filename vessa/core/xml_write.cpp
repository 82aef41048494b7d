// XML writer: every node kind as UTF-8 text on lines of its own. The bodies
// append to one growable buffer; the exports hand the buffer over as the
// output's new text, so writing a document costs no copying per node.
#include "vessa/core/xml.h"

#include "vessa/core/xml_internal.h"

using namespace vessa::xml;

namespace {

// The indentation unit and line end of one write, read once.
struct Layout {
  const char* unit = "";
  size_t unitLength = 0;
  const char* eol = "";
  size_t eolLength = 0;
  Layout(UTF8STR_* const* indent, UTF8STR_* const* lineEnd) {
    if (indent) {
      unit = textOf(*indent);
      unitLength = (size_t)lengthOf(*indent);
    }
    if (lineEnd) {
      eol = textOf(*lineEnd);
      eolLength = (size_t)lengthOf(*lineEnd);
    }
  }
};

// Appends to the buffer with the write's layout. Every line's indentation is
// a prefix of one run, made as deep as the deepest line so far.
class Sink {
 public:
  Sink(Out& out, const Layout& layout) : out_(out), layout_(layout) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() {
    if (indents_ != small_) Mem_Free(indents_);
  }
  void put(const char* p, size_t k) { out_.put(p, k); }
  void put(char c) { out_.put(c); }
  void put(UTF8STR_* const& h) { out_.put(textOf(h), (size_t)lengthOf(h)); }
  void escaped(const char* p, size_t n) { putEscaped(out_, p, n); }
  void eol() { out_.put(layout_.eol, layout_.eolLength); }

  // A line is written into room reserved for it whole and committed at its
  // end: one check per line rather than one per piece, and the bytes go
  // through a local pointer that no store can alias. Null once the buffer
  // has failed (nothing more is added then).
  char* room(size_t n) { return out_.reserve(n); }
  void done(const char* end) { out_.commitTo(end); }
  const Layout& layout() const { return layout_; }

  // The length of a line's indentation at `depth`, the run made that deep (0
  // on failure, when the buffer has failed too); copy it from indents().
  size_t indentFor(int32_t depth) {
    if (depth <= 0 || layout_.unitLength == 0) return 0;
    const uint64_t total = (uint64_t)depth * layout_.unitLength;
    if (total > made_ && !deepen(total)) return 0;
    return (size_t)total;
  }
  const char* indents() const { return indents_; }

 private:
  bool deepen(uint64_t total) {
    // Beyond what a text record holds, the buffer refuses the line anyway.
    if (total > (uint64_t)INT32_MAX) {
      out_.fail();
      return false;
    }
    uint64_t want = made_ ? made_ : layout_.unitLength;
    while (want < total) want *= 2;
    if (want > (uint64_t)INT32_MAX) want = total;
    char* run = small_;
    if (want > sizeof small_) {
      run = static_cast<char*>(Mem_Realloc(indents_ == small_ ? nullptr : indents_, (uint32_t)want));
      if (!run) {
        out_.fail();
        return false;
      }
      if (indents_ == small_) std::memcpy(run, small_, made_);
    }
    indents_ = run;
    // Doubling copies: a deep run costs a few copies, not one per level.
    if (made_ == 0) {
      std::memcpy(run, layout_.unit, layout_.unitLength);
      made_ = layout_.unitLength;
    }
    while (made_ < want) {
      size_t step = (size_t)(made_ < want - made_ ? made_ : want - made_);
      std::memcpy(run + made_, run, step);
      made_ += step;
    }
    return true;
  }

  Out& out_;
  const Layout& layout_;
  char small_[256];
  char* indents_ = small_;
  uint64_t made_ = 0;
};

void putAttr(Sink& s, const XMLATTR_* a, bool space) {
  const char* name = textOf(a->name);
  const size_t nameLength = (size_t)lengthOf(a->name);
  const char* value = textOf(a->value);
  const size_t valueLength = (size_t)lengthOf(a->value);
  // A value of one escape piece is escaped straight into the line's room.
  const bool whole = valueLength <= kEscapePiece;
  char* at = s.room(nameLength + 4 + (whole ? valueLength * 6 + 16 : 0));
  if (!at) return;
  if (space) *at++ = ' ';
  at = copyAt(at, name, nameLength);
  at = copyAt(at, "=\"", 2);
  if (!whole) {
    s.done(at);
    s.escaped(value, valueLength);
    s.put('"');
    return;
  }
  at = putEscapedAt(at, value, valueLength);
  *at++ = '"';
  s.done(at);
}

// The attributes with a blank between each two.
void putAttrs(Sink& s, const ARRAY_* attrs) {
  bool space = false;
  for (int32_t i = 0; i < attrs->count; ++i) {
    auto* a = static_cast<const XMLATTR_*>(attrs->items[i]);
    if (!a) continue;
    putAttr(s, a, space);
    space = true;
  }
}

// A text node in the form of `kind` (text, CDATA or comment), which the
// single-node writers give whatever the node's own type.
void putTextKind(Sink& s, const XMLTEXT_* node, uint32_t kind, int32_t depth) {
  const char *open = "", *close = "";
  size_t openLength = 0, closeLength = 0;
  if (kind == XML_NODE_CDATA) {
    open = "<![CDATA[", openLength = 9, close = "]]>", closeLength = 3;
  } else if (kind == XML_NODE_COMMENT) {
    open = "<!--", openLength = 4, close = "-->", closeLength = 3;
  }
  const bool escape = openLength == 0;
  const char* text = textOf(node->text);
  const size_t length = (size_t)lengthOf(node->text);
  const bool whole = !escape || length <= kEscapePiece;
  const Layout& l = s.layout();
  const size_t indent = s.indentFor(depth);
  const size_t body = !escape ? length : whole ? length * 6 + 16 : 0;
  char* at = s.room(indent + openLength + body + closeLength + l.eolLength);
  if (!at) return;
  at = copyAt(at, s.indents(), indent);
  at = copyAt(at, open, openLength);
  if (!escape) {
    at = copyAt(at, text, length);
  } else if (whole) {
    at = putEscapedAt(at, text, length);
  } else {
    s.done(at);
    s.escaped(text, length);
    at = s.room(l.eolLength);
    if (!at) return;
  }
  at = copyAt(at, close, closeLength);
  at = copyAt(at, l.eol, l.eolLength);
  s.done(at);
}

void putNodes(Sink& s, const ARRAY_* nodes, int32_t depth);

void putElement(Sink& s, const XMLELEMENT_* e, int32_t depth) {
  const char* name = textOf(e->name);
  const size_t nameLength = (size_t)lengthOf(e->name);
  const Layout& l = s.layout();
  size_t indent = s.indentFor(depth);
  char* at = s.room(indent + nameLength + 2);
  if (!at) return;
  at = copyAt(at, s.indents(), indent);
  *at++ = '<';
  at = copyAt(at, name, nameLength);
  if (e->attributes.count > 0) *at++ = ' ';
  s.done(at);
  putAttrs(s, &e->attributes);
  const bool empty = e->children.count == 0;
  at = s.room(3 + l.eolLength);
  if (!at) return;
  at = empty ? copyAt(at, " />", 3) : copyAt(at, ">", 1);
  at = copyAt(at, l.eol, l.eolLength);
  s.done(at);
  if (empty) return;
  putNodes(s, &e->children, depth < INT32_MAX ? depth + 1 : depth);
  // The children may have deepened, and so moved, the indentation run.
  indent = s.indentFor(depth);
  at = s.room(indent + nameLength + 3 + l.eolLength);
  if (!at) return;
  at = copyAt(at, s.indents(), indent);
  at = copyAt(at, "</", 2);
  at = copyAt(at, name, nameLength);
  *at++ = '>';
  at = copyAt(at, l.eol, l.eolLength);
  s.done(at);
}

void putNode(Sink& s, const XMLNODE_* node, int32_t depth) {
  switch (node->type) {
    case XML_NODE_ELEMENT: putElement(s, reinterpret_cast<const XMLELEMENT_*>(node), depth); break;
    case XML_NODE_TEXT:
    case XML_NODE_CDATA:
    case XML_NODE_COMMENT: putTextKind(s, reinterpret_cast<const XMLTEXT_*>(node), node->type, depth); break;
    case XML_NODE_ATTRIBUTE: putAttr(s, reinterpret_cast<const XMLATTR_*>(node), false); break;
    default: break;
  }
}

void putNodes(Sink& s, const ARRAY_* nodes, int32_t depth) {
  for (int32_t i = 0; i < nodes->count; ++i) {
    auto* slot = static_cast<XMLNODE_* const*>(nodes->items[i]);
    if (slot && *slot) putNode(s, *slot, depth);
  }
}

void putDecl(Sink& s, const XMLDECL_* decl) {
  // Readers refuse a declaration without a version; the one this model reads
  // and writes is 1.0.
  if (lengthOf(decl->version) > 0) {
    s.put("version=\"", 9);
    s.put(decl->version);
    s.put("\" ", 2);
  } else {
    s.put("version=\"1.0\" ", 14);
  }
  if (lengthOf(decl->encoding) > 0) {
    s.put("encoding=\"", 10);
    s.put(decl->encoding);
    s.put("\" ", 2);
  }
  if (lengthOf(decl->standalone) > 0) {
    s.put("standalone=\"", 12);
    s.put(decl->standalone);
    s.put("\" ", 2);
  }
}

void putDoc(Sink& s, const XMLDOC_* doc) {
  s.put("<?xml ", 6);
  putDecl(s, &doc->decl);
  s.put("?>", 2);
  s.eol();
  putNodes(s, &doc->nodes, 0);
}

// Runs the body with the layout, appending its text to the buffer.
template <class Body> void emit(Out& out, UTF8STR_* const* indent, UTF8STR_* const* eol, Body body) {
  const Layout layout(indent, eol);
  Sink s(out, layout);
  body(s);
}

void finish(Out& out, UTF8STR_** target) {
  if (UTF8STR_* text = out.take()) setText(*target, text);
}

}  // namespace

namespace vessa::xml {

void writeDoc(Out& out, const XMLDOC_* doc, UTF8STR_* const* indent, UTF8STR_* const* eol) {
  emit(out, indent, eol, [&](auto& s) { putDoc(s, doc); });
}

}  // namespace vessa::xml

extern "C" {

void Xml_AttrWrite(const XMLATTR_* attr, UTF8STR_** out) {
  Out o;
  emit(o, nullptr, nullptr, [&](auto& s) { putAttr(s, attr, false); });
  finish(o, out);
}

void Xml_AttrsWrite(const ARRAY_* attrs, UTF8STR_** out) {
  Out o;
  emit(o, nullptr, nullptr, [&](auto& s) { putAttrs(s, attrs); });
  finish(o, out);
}

void Xml_TextWrite(const XMLTEXT_* node, UTF8STR_** out, int32_t depth, UTF8STR_* const* indent,
                   UTF8STR_* const* eol) {
  Out o;
  emit(o, indent, eol, [&](auto& s) { putTextKind(s, node, XML_NODE_TEXT, depth); });
  finish(o, out);
}

void Xml_CDataWrite(const XMLTEXT_* node, UTF8STR_** out, int32_t depth, UTF8STR_* const* indent,
                    UTF8STR_* const* eol) {
  Out o;
  emit(o, indent, eol, [&](auto& s) { putTextKind(s, node, XML_NODE_CDATA, depth); });
  finish(o, out);
}

void Xml_CommentWrite(const XMLTEXT_* node, UTF8STR_** out, int32_t depth, UTF8STR_* const* indent,
                      UTF8STR_* const* eol) {
  Out o;
  emit(o, indent, eol, [&](auto& s) { putTextKind(s, node, XML_NODE_COMMENT, depth); });
  finish(o, out);
}

void Xml_ElementWrite(const XMLELEMENT_* element, UTF8STR_** out, int32_t depth, UTF8STR_* const* indent,
                      UTF8STR_* const* eol) {
  Out o;
  emit(o, indent, eol, [&](auto& s) { putElement(s, element, depth); });
  finish(o, out);
}

void Xml_NodesWrite(const ARRAY_* nodes, UTF8STR_** out, int32_t depth, UTF8STR_* const* indent,
                    UTF8STR_* const* eol) {
  Out o;
  emit(o, indent, eol, [&](auto& s) { putNodes(s, nodes, depth); });
  finish(o, out);
}

void Xml_DeclWrite(const XMLDECL_* decl, UTF8STR_** out) {
  Out o;
  emit(o, nullptr, nullptr, [&](auto& s) { putDecl(s, decl); });
  finish(o, out);
}

void Xml_DocWrite(const XMLDOC_* doc, UTF8STR_** out, UTF8STR_* const* indent, UTF8STR_* const* eol) {
  Out o;
  writeDoc(o, doc, indent, eol);
  finish(o, out);
}

}  // extern "C"
