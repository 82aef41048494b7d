// XML writer: every node kind as UTF-8 text on lines of its own. The bodies
// append to one growable buffer; the exports hand the buffer over as the
// output's new text, so writing a document costs no copying per node.
#include "vessa/core/xml.h"

#include "vessa/core/xml_internal.h"

using namespace vessa::xml;

namespace {

size_t indentLength(int32_t depth, UTF8STR_* const* indent) {
  return indent && depth > 0 ? (size_t)depth * (size_t)lengthOf(*indent) : 0;
}

void putIndent(Out& out, int32_t depth, UTF8STR_* const* indent) {
  const size_t total = indentLength(depth, indent);
  if (total == 0) return;
  const char* t = textOf(*indent);
  const size_t n = (size_t)lengthOf(*indent);
  char* at = out.reserve(total);
  if (!at) return;
  // Doubling copies: deep lines cost a few copies, not one per level.
  std::memcpy(at, t, n);
  for (size_t done = n; done < total;) {
    size_t step = done < total - done ? done : total - done;
    std::memcpy(at + done, at, step);
    done += step;
  }
  out.commit(total);
}

void putEol(Out& out, UTF8STR_* const* eol) {
  if (eol) out.put(*eol);
}

void putAttr(Out& out, const XMLATTR_* a) {
  out.put(a->name);
  out.put("=\"", 2);
  putEscaped(out, textOf(a->value), (size_t)lengthOf(a->value));
  out.put('"');
}

void putAttrs(Out& out, const ARRAY_* attrs) {
  bool first = true;
  for (int32_t i = 0; i < attrs->count; ++i) {
    auto* a = static_cast<const XMLATTR_*>(attrs->items[i]);
    if (!a) continue;
    if (!first) out.put(' ');
    first = false;
    putAttr(out, a);
  }
}

// A text node in the form of `kind` (text, CDATA or comment), which the
// single-node writers give whatever the node's own type.
void putTextKind(Out& out, const XMLTEXT_* node, uint32_t kind, int32_t depth, UTF8STR_* const* indent,
                 UTF8STR_* const* eol) {
  putIndent(out, depth, indent);
  switch (kind) {
    case XML_NODE_CDATA:
      out.put("<![CDATA[", 9);
      out.put(node->text);
      out.put("]]>", 3);
      break;
    case XML_NODE_COMMENT:
      out.put("<!--", 4);
      out.put(node->text);
      out.put("-->", 3);
      break;
    default:
      putEscaped(out, textOf(node->text), (size_t)lengthOf(node->text));
      break;
  }
  putEol(out, eol);
}

void putElement(Out& out, const XMLELEMENT_* e, int32_t depth, UTF8STR_* const* indent, UTF8STR_* const* eol) {
  putIndent(out, depth, indent);
  out.put('<');
  out.put(e->name);
  if (e->attributes.count > 0) {
    out.put(' ');
    putAttrs(out, &e->attributes);
  }
  if (e->children.count == 0) {
    out.put(" />", 3);
    putEol(out, eol);
    return;
  }
  out.put('>');
  putEol(out, eol);
  writeNodes(out, &e->children, depth + 1, indent, eol);
  putIndent(out, depth, indent);
  out.put("</", 2);
  out.put(e->name);
  out.put('>');
  putEol(out, eol);
}

void finish(Out& out, UTF8STR_** target) {
  if (UTF8STR_* text = out.take()) setText(*target, text);
}

}  // namespace

namespace vessa::xml {

void writeNode(Out& out, const XMLNODE_* node, int32_t depth, UTF8STR_* const* indent, UTF8STR_* const* eol) {
  switch (node->type) {
    case XML_NODE_ELEMENT:
      putElement(out, reinterpret_cast<const XMLELEMENT_*>(node), depth, indent, eol);
      break;
    case XML_NODE_TEXT:
    case XML_NODE_CDATA:
    case XML_NODE_COMMENT:
      putTextKind(out, reinterpret_cast<const XMLTEXT_*>(node), node->type, depth, indent, eol);
      break;
    case XML_NODE_ATTRIBUTE:
      putAttr(out, reinterpret_cast<const XMLATTR_*>(node));
      break;
    default:
      break;
  }
}

void writeNodes(Out& out, const ARRAY_* nodes, int32_t depth, UTF8STR_* const* indent, UTF8STR_* const* eol) {
  for (int32_t i = 0; i < nodes->count; ++i) {
    auto* slot = static_cast<XMLNODE_* const*>(nodes->items[i]);
    if (slot && *slot) writeNode(out, *slot, depth, indent, eol);
  }
}

void writeDecl(Out& out, const XMLDECL_* decl) {
  // Readers refuse a declaration without a version; the one this model reads
  // and writes is 1.0.
  if (lengthOf(decl->version) > 0) {
    out.put("version=\"", 9);
    out.put(decl->version);
    out.put("\" ", 2);
  } else {
    out.put("version=\"1.0\" ", 14);
  }
  if (lengthOf(decl->encoding) > 0) {
    out.put("encoding=\"", 10);
    out.put(decl->encoding);
    out.put("\" ", 2);
  }
  if (lengthOf(decl->standalone) > 0) {
    out.put("standalone=\"", 12);
    out.put(decl->standalone);
    out.put("\" ", 2);
  }
}

}  // namespace vessa::xml

extern "C" {

void Xml_AttrWrite(const XMLATTR_* attr, UTF8STR_** out) {
  Out o;
  putAttr(o, attr);
  finish(o, out);
}

void Xml_AttrsWrite(const ARRAY_* attrs, UTF8STR_** out) {
  Out o;
  putAttrs(o, attrs);
  finish(o, out);
}

void Xml_TextWrite(const XMLTEXT_* node, UTF8STR_** out, int32_t depth, UTF8STR_* const* indent,
                   UTF8STR_* const* eol) {
  Out o;
  putTextKind(o, node, XML_NODE_TEXT, depth, indent, eol);
  finish(o, out);
}

void Xml_CDataWrite(const XMLTEXT_* node, UTF8STR_** out, int32_t depth, UTF8STR_* const* indent,
                    UTF8STR_* const* eol) {
  Out o;
  putTextKind(o, node, XML_NODE_CDATA, depth, indent, eol);
  finish(o, out);
}

void Xml_CommentWrite(const XMLTEXT_* node, UTF8STR_** out, int32_t depth, UTF8STR_* const* indent,
                      UTF8STR_* const* eol) {
  Out o;
  putTextKind(o, node, XML_NODE_COMMENT, depth, indent, eol);
  finish(o, out);
}

void Xml_ElementWrite(const XMLELEMENT_* element, UTF8STR_** out, int32_t depth, UTF8STR_* const* indent,
                      UTF8STR_* const* eol) {
  Out o;
  putElement(o, element, depth, indent, eol);
  finish(o, out);
}

void Xml_NodesWrite(const ARRAY_* nodes, UTF8STR_** out, int32_t depth, UTF8STR_* const* indent,
                    UTF8STR_* const* eol) {
  Out o;
  writeNodes(o, nodes, depth, indent, eol);
  finish(o, out);
}

void Xml_DeclWrite(const XMLDECL_* decl, UTF8STR_** out) {
  Out o;
  writeDecl(o, decl);
  finish(o, out);
}

void Xml_DocWrite(const XMLDOC_* doc, UTF8STR_** out, UTF8STR_* const* indent, UTF8STR_* const* eol) {
  Out o;
  o.put("<?xml ", 6);
  writeDecl(o, &doc->decl);
  o.put("?>", 2);
  putEol(o, eol);
  writeNodes(o, &doc->nodes, 0, indent, eol);
  finish(o, out);
}

}  // extern "C"
