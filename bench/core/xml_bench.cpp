// Parsing XML documents (flat, deep, entity-dense and 50 MiB) into a tree
// against pugixml's load_buffer and libxml2's xmlReadMemory, and writing the
// tree back to text against pugixml's save and xmlDocDumpMemory. Trees are
// freed inside the timed loop on every side.
#include "bench_ratio.h"

#include "vessa/core/utf8str.h"
#include "vessa/core/xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string flat(size_t bytes) {
  std::string s = kDecl + "<labels>\n";
  for (unsigned i = 0; s.size() < bytes; ++i) {
    s += "  <label id=\"" + std::to_string(i) + "\" size=\"50.0 x 30.0\" copies=\"" + std::to_string(i % 7) +
         "\">document " + std::to_string(i) + " \xED\x95\x9C\xEA\xB8\x80 page</label>\n";
  }
  return s + "</labels>\n";
}

std::string deep() {
  std::string s = kDecl + "<root>";
  for (int tree = 0; tree < 400; ++tree) {
    for (int d = 0; d < 100; ++d) s += "<n d=\"" + std::to_string(d) + "\">";
    s += "leaf";
    for (int d = 0; d < 100; ++d) s += "</n>";
  }
  return s + "</root>";
}

std::string entityDense() {
  std::string s = kDecl + "<text>";
  for (int i = 0; i < 20000; ++i)
    s += "<p a=\"&quot;x&quot; &amp; y\">a &lt;b&gt; &amp; c &#65;&#x42; &apos;d&apos; &amp;&amp;</p>";
  return s + "</text>";
}

struct Docs {
  std::string flat = ::flat(2u << 20), deep = ::deep(), entities = entityDense(), big = ::flat(50u << 20);
};
const Docs& docs() {
  static Docs d;
  return d;
}

const std::string& pick(int which) {
  const Docs& d = docs();
  switch (which) {
    case 0: return d.flat;
    case 1: return d.deep;
    case 2: return d.entities;
    default: return d.big;
  }
}

void parseVessa(benchmark::State& state) {
  const std::string& text = pick((int)state.range(0));
  for (auto _ : state) {
    XMLDOC_ doc;
    Xml_DocInit(&doc);
    int32_t r = Xml_DocParse(&doc, text.data(), (int32_t)text.size());
    if (r <= 0) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.root);
    Xml_DocDestroy(&doc);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void parsePugixml(benchmark::State& state) {
  const std::string& text = pick((int)state.range(0));
  for (auto _ : state) {
    pugi::xml_document doc;
    if (!doc.load_buffer(text.data(), text.size())) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc.first_child());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void parseLibxml2(benchmark::State& state) {
  const std::string& text = pick((int)state.range(0));
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(text.data(), (int)text.size(), nullptr, nullptr, XML_PARSE_HUGE);
    if (!doc) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void writeVessa(benchmark::State& state) {
  const std::string& text = pick((int)state.range(0));
  XMLDOC_ doc;
  Xml_DocInit(&doc);
  Xml_DocParse(&doc, text.data(), (int32_t)text.size());
  UTF8STR_ *indent = nullptr, *eol = nullptr;
  Utf8Str_InitUtf8(&indent, "  ", 2);
  Utf8Str_InitUtf8(&eol, "\n", 1);
  for (auto _ : state) {
    UTF8STR_* out = nullptr;
    Xml_DocWrite(&doc, &out, &indent, &eol);
    benchmark::DoNotOptimize(out);
    Utf8Str_Release(&out);
  }
  Utf8Str_Release(&indent);
  Utf8Str_Release(&eol);
  Xml_DocDestroy(&doc);
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

void writePugixml(benchmark::State& state) {
  const std::string& text = pick((int)state.range(0));
  pugi::xml_document doc;
  doc.load_buffer(text.data(), text.size());
  for (auto _ : state) {
    StringWriter w;
    doc.save(w, "  ");
    benchmark::DoNotOptimize(w.out.data());
  }
}

void writeLibxml2(benchmark::State& state) {
  const std::string& text = pick((int)state.range(0));
  xmlDocPtr doc = xmlReadMemory(text.data(), (int)text.size(), nullptr, nullptr, XML_PARSE_HUGE);
  for (auto _ : state) {
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &mem, &size);
    benchmark::DoNotOptimize(mem);
    xmlFree(mem);
  }
  xmlFreeDoc(doc);
}

// Case numbers: 0 flat (2 MiB), 1 deep, 2 entity-dense, 3 50 MiB.
BENCHMARK(parseVessa)->Name("DocParse/vessa")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(parsePugixml)->Name("DocParse/pugixml")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(parseLibxml2)->Name("DocParse/libxml2")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(writeVessa)->Name("DocWrite/vessa")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(writePugixml)->Name("DocWrite/pugixml")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(writeLibxml2)->Name("DocWrite/libxml2")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

VESSA_BENCH_MAIN()
