/* XML: a small document model over UTF-8 text, its parser, writer, and its
 * loading from and saving to streams, files and byte buffers.
 *
 * Model: nodes live on the library heap and begin with a common head (type,
 * release operation). An element's attribute list holds attribute nodes
 * directly; child lists and the document's top-level list hold node slots (a
 * heap block holding one node pointer). All text is in Utf8Str handles.
 *
 * The parser is narrow: a document may start with its XML declaration; other
 * processing instructions and document type declarations are refused; text is
 * trimmed; references are the five named ones and numeric ones that each give
 * one byte (the low 8 bits of the number, only a lowercase x makes it
 * hexadecimal). Elements nest at most XML_MAX_DEPTH levels.
 *
 * Parse results of the sub-parsers: a positive number counts the bytes
 * consumed; 0 or a negative number is a failure, whose magnitude is the offset
 * where the parse stopped within the text given to that operation.
 * Xml_DocParse differs: see there.
 *
 * The writer puts every element, text, CDATA section and comment on a line of
 * its own. CDATA sections and comments are written raw: content that holds
 * "]]>" or "-->" reads back as markup. Attribute values and text are escaped;
 * control bytes other than TAB, LF and CR, which XML 1.0 cannot carry, are
 * left out. Declaration values are written as they stand, and a declaration
 * without a version is written with version="1.0".
 *
 * Error record: only Xml_DocParse and the load and save operations touch it. */
#ifndef VESSA_CORE_XML_H
#define VESSA_CORE_XML_H

#include "vessa/core/array.h"
#include "vessa/core/membuf.h"
#include "vessa/core/stream.h"
#include "vessa/core/strrec.h"

VESSA_BEGIN_C

#define XML_NODE_ATTRIBUTE 1
#define XML_NODE_ELEMENT 2
#define XML_NODE_TEXT 3
#define XML_NODE_CDATA 4
#define XML_NODE_COMMENT 5

/* Deepest element nesting the parser accepts; deeper is a syntax error. */
#define XML_MAX_DEPTH 1000

typedef struct XMLNODE_ XMLNODE_;
/* Releases what the node owns (not the node itself). */
typedef void (*XmlNodeReleaseProc)(XMLNODE_* node);

/* The head every node begins with. */
struct XMLNODE_ {
  uint32_t type;
  XmlNodeReleaseProc release;
};

typedef struct XMLATTR_ {
  XMLNODE_ node;
  UTF8STR_* name;
  UTF8STR_* value;
} XMLATTR_;

/* Text, CDATA and comment nodes. */
typedef struct XMLTEXT_ {
  XMLNODE_ node;
  UTF8STR_* text;
} XMLTEXT_;

typedef struct XMLELEMENT_ {
  XMLNODE_ node;
  UTF8STR_* name;
  ARRAY_ attributes; /* XMLATTR_* elements */
  ARRAY_ children;   /* slots: XMLNODE_** elements */
} XMLELEMENT_;

typedef struct XMLDECL_ {
  UTF8STR_* version;
  UTF8STR_* encoding;
  UTF8STR_* standalone;
} XMLDECL_;

typedef struct XMLDOC_ {
  XMLDECL_ decl;
  XMLELEMENT_* root; /* lives in `nodes`; set by the parser only */
  ARRAY_ nodes;      /* slots of the top-level nodes, in document order */
} XMLDOC_;

#ifdef __cplusplus
static_assert(offsetof(XMLNODE_, type) == 0 && offsetof(XMLNODE_, release) == 8 && sizeof(XMLNODE_) == 16,
              "XMLNODE_ layout");
static_assert(offsetof(XMLATTR_, name) == 16 && offsetof(XMLATTR_, value) == 24 && sizeof(XMLATTR_) == 32,
              "XMLATTR_ layout");
static_assert(offsetof(XMLTEXT_, text) == 16 && sizeof(XMLTEXT_) == 24, "XMLTEXT_ layout");
static_assert(offsetof(XMLELEMENT_, name) == 16 && offsetof(XMLELEMENT_, attributes) == 24 &&
                  offsetof(XMLELEMENT_, children) == 64 && sizeof(XMLELEMENT_) == 104,
              "XMLELEMENT_ layout");
static_assert(offsetof(XMLDECL_, version) == 0 && offsetof(XMLDECL_, encoding) == 8 &&
                  offsetof(XMLDECL_, standalone) == 16 && sizeof(XMLDECL_) == 24,
              "XMLDECL_ layout");
static_assert(offsetof(XMLDOC_, decl) == 0 && offsetof(XMLDOC_, root) == 24 && offsetof(XMLDOC_, nodes) == 32 &&
                  sizeof(XMLDOC_) == 72,
              "XMLDOC_ layout");
#endif

/* Entities, in place. */
VESSA_API void Xml_DecodeEntities(UTF8STR_** text);
VESSA_API void Xml_EncodeEntities(UTF8STR_** text);

/* Node life cycle. A new slot is a pointer-sized heap slot holding null (null
 * when memory is short). */
VESSA_API void* Xml_NodeSlotNew(void);
VESSA_API void Xml_NodeSlotFree(void* slot);
VESSA_API XMLATTR_* Xml_AttrInit(XMLATTR_* attr);
VESSA_API void Xml_AttrRelease(XMLATTR_* attr);
VESSA_API XMLATTR_* Xml_AttrNew(void);
VESSA_API void Xml_AttrFree(XMLATTR_* attr);
VESSA_API int32_t Xml_AttrCompareNames(const XMLATTR_* a, const XMLATTR_* b);
VESSA_API XMLTEXT_* Xml_TextInit(XMLTEXT_* node);
VESSA_API XMLTEXT_* Xml_CDataInit(XMLTEXT_* node);
VESSA_API XMLTEXT_* Xml_CommentInit(XMLTEXT_* node);
VESSA_API void Xml_TextRelease(XMLTEXT_* node);
VESSA_API void Xml_CDataRelease(XMLTEXT_* node);   /* the same operation */
VESSA_API void Xml_CommentRelease(XMLTEXT_* node); /* the same operation */
VESSA_API void Xml_ElementInit(XMLELEMENT_* element);
VESSA_API void Xml_ElementRelease(XMLELEMENT_* element);
VESSA_API XMLDECL_* Xml_DeclInit(XMLDECL_* decl);
VESSA_API void Xml_DeclRelease(XMLDECL_* decl);
VESSA_API XMLDOC_* Xml_DocInit(XMLDOC_* doc);
VESSA_API void Xml_DocDestroy(XMLDOC_* doc);
VESSA_API void Xml_DocClear(XMLDOC_* doc);

/* Parsers: UTF-8 text, a negative length up to the NUL, a null text empty. */
VESSA_API int32_t Xml_AttrParse(XMLATTR_* attr, const char* text, int32_t length);
VESSA_API int32_t Xml_TextParse(XMLTEXT_* node, const char* text, int32_t length);
VESSA_API int32_t Xml_CDataParse(XMLTEXT_* node, const char* text, int32_t length);
VESSA_API int32_t Xml_CommentParse(XMLTEXT_* node, const char* text, int32_t length);
VESSA_API int32_t Xml_ElementParse(XMLELEMENT_* element, const char* text, int32_t length);
VESSA_API int32_t Xml_AttrsParse(ARRAY_* attrs, const char* text, int32_t length);
VESSA_API int32_t Xml_NodesParse(ARRAY_* nodes, const char* text, int32_t length, uint8_t topLevel);
VESSA_API int32_t Xml_DeclParse(XMLDECL_* decl, const char* text, int32_t length);
/* A whole document: bytes in UTF-16LE (marked or recognised), in UTF-8
 * (marked, declared, or with no encoding named: no declaration, or one
 * without an encoding, which then must be well-formed UTF-8) or in the code
 * page the declaration names. Without a declaration the document's
 * declaration record is left as it was. Does not clear the document.
 * Result: the length of the parsed text, the error record set to success;
 * or, when other bytes follow the root element (a second element, text), the
 * offset at which they begin, the record unchanged; or -1 for every failure,
 * the reason in the error record: "Syntax error.(line:N)" with the line of
 * the failure (malformed UTF-8 included), "The encoding NAME is not
 * supported.", "Root element duplicated." or "Root element not exists.". */
VESSA_API int32_t Xml_DocParse(XMLDOC_* doc, const void* bytes, int32_t length);

/* Queries and builders. */
VESSA_API int32_t Xml_AttrsIndexOf(const ARRAY_* attrs, UTF8STR_* const* name);
VESSA_API int32_t Xml_AttrsGet(const ARRAY_* attrs, UTF8STR_* const* name, UTF8STR_** value);
VESSA_API void Xml_AttrsSet(ARRAY_* attrs, UTF8STR_* const* name, UTF8STR_* const* value);
VESSA_API int32_t Xml_ElementGetText(const XMLELEMENT_* element, UTF8STR_** text);
VESSA_API XMLELEMENT_* Xml_NodesAddElement(ARRAY_* nodes, UTF8STR_* const* name);
VESSA_API XMLTEXT_* Xml_NodesAddText(ARRAY_* nodes, UTF8STR_* const* text);
VESSA_API XMLTEXT_* Xml_NodesAddCData(ARRAY_* nodes, UTF8STR_* const* text);
VESSA_API XMLTEXT_* Xml_NodesAddComment(ARRAY_* nodes, UTF8STR_* const* text);

/* Writers: each replaces the output's text. Indentation and line end may be
 * null handles (nothing added). */
VESSA_API void Xml_AttrWrite(const XMLATTR_* attr, UTF8STR_** out);
VESSA_API void Xml_AttrsWrite(const ARRAY_* attrs, UTF8STR_** out);
VESSA_API void Xml_TextWrite(const XMLTEXT_* node, UTF8STR_** out, int32_t depth, UTF8STR_* const* indent,
                             UTF8STR_* const* eol);
VESSA_API void Xml_CDataWrite(const XMLTEXT_* node, UTF8STR_** out, int32_t depth, UTF8STR_* const* indent,
                              UTF8STR_* const* eol);
VESSA_API void Xml_CommentWrite(const XMLTEXT_* node, UTF8STR_** out, int32_t depth, UTF8STR_* const* indent,
                                UTF8STR_* const* eol);
VESSA_API void Xml_ElementWrite(const XMLELEMENT_* element, UTF8STR_** out, int32_t depth,
                                UTF8STR_* const* indent, UTF8STR_* const* eol);
VESSA_API void Xml_NodesWrite(const ARRAY_* nodes, UTF8STR_** out, int32_t depth, UTF8STR_* const* indent,
                              UTF8STR_* const* eol);
VESSA_API void Xml_DeclWrite(const XMLDECL_* decl, UTF8STR_** out);
VESSA_API void Xml_DocWrite(const XMLDOC_* doc, UTF8STR_** out, UTF8STR_* const* indent, UTF8STR_* const* eol);

/* Loading: each clears the document first and returns Xml_DocParse's result,
 * or -1 when nothing could be parsed (the reason in the error record). */
VESSA_API int32_t Xml_DocLoadStream(XMLDOC_* doc, STREAM_* stream, int32_t count);
VESSA_API int32_t Xml_DocLoadFile(XMLDOC_* doc, const char16_t* path);
/* Offset and length are kept within the buffer; a negative length is the rest. */
VESSA_API int32_t Xml_DocParseMemBuf(XMLDOC_* doc, MEMBUF_* const* buffer, int32_t offset, int32_t length);

/* Saving in the code page the encoding name gives (UTF-16 little-endian
 * without a mark; characters an 8-bit page lacks become '?'). The document's
 * declared encoding becomes that name. The outcome is in the error record; an
 * unknown or unconvertible encoding writes nothing. */
VESSA_API void Xml_DocSaveStream(XMLDOC_* doc, STREAM_* stream, UTF8STR_* const* encoding,
                                 UTF8STR_* const* indent, UTF8STR_* const* eol);
VESSA_API void Xml_DocSaveFile(XMLDOC_* doc, const char16_t* path, UTF8STR_* const* encoding,
                               UTF8STR_* const* indent, UTF8STR_* const* eol);
/* Appends to the buffer's present contents. */
VESSA_API void Xml_DocSaveMemBuf(XMLDOC_* doc, MEMBUF_** buffer, UTF8STR_* const* encoding,
                                 UTF8STR_* const* indent, UTF8STR_* const* eol);

VESSA_END_C

#endif
