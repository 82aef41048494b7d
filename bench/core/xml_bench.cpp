// Parsing XML documents (flat, deep, entity-dense and 50 MiB) into a tree
// against pugixml's load_buffer and libxml2's xmlReadMemory, and writing the
// tree back to text against pugixml's save and xmlDocDumpMemory. Trees are
// freed inside the timed loop on every side.
//
// The scale cases parse flat, deep and entity-dense documents of 1, 10 and
// 100 MB against pugixml, each side first parsing once untimed so that the
// memory it keeps is in place. They print the cost per input byte
// beside the ratio, and the memory one parse holds at its peak per input byte
// (measured once, in a fresh process of this program, outside the timed
// loop). pugixml reads a copy of the input made in the timed loop into a
// buffer made once, as its load_buffer would into a fresh one.
//
// Every side runs warm: glibc's trim and mmap thresholds are raised once at
// start (mallopt), so that memory the peers free stays with the process as
// our heap's does, rather than going back to the kernel after each
// repetition and being faulted in again on the next.
#include "bench_ratio.h"

#include "vessa/core/utf8str.h"
#include "vessa/core/xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <pugixml.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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

// Documents of the scale cases: shape 0 flat, 1 deep (trees 100 levels deep),
// 2 entity-dense, each at least `bytes` long.
std::string scaled(int shape, size_t bytes) {
  if (shape == 0) return flat(bytes);
  std::string s = kDecl + (shape == 1 ? "<root>" : "<text>");
  std::string unit;
  if (shape == 1) {
    for (int d = 0; d < 100; ++d) unit += "<n d=\"" + std::to_string(d) + "\">";
    unit += "leaf";
    for (int d = 0; d < 100; ++d) unit += "</n>";
  } else {
    unit = "<p a=\"&quot;x&quot; &amp; y\">a &lt;b&gt; &amp; c &#65;&#x42; &apos;d&apos; &amp;&amp;</p>";
  }
  s.reserve(bytes + unit.size() + 16);
  while (s.size() < bytes) s += unit;
  return s + (shape == 1 ? "</root>" : "</text>");
}

constexpr size_t kMB = 1000 * 1000;

// One document per shape and size, made on first use and kept for the run.
const std::string& scaledDoc(int shape, int mb) {
  static std::map<std::pair<int, int>, std::unique_ptr<std::string>> made;
  auto& d = made[{shape, mb}];
  if (!d) d = std::make_unique<std::string>(scaled(shape, (size_t)mb * kMB));
  return *d;
}

// Kilobytes of a field of /proc/self/status ("VmRSS:", "VmHWM:").
long statusKb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0) kb = std::strtol(line + n, nullptr, 10);
  std::fclose(f);
  return kb;
}

// In a fresh process: makes the document, resets the peak of the resident
// set, parses once on one side and prints the growth of the resident set at
// its peak, in bytes.
int peakChild(const char* side, int shape, int mb) {
  const std::string& text = scaledDoc(shape, mb);
  std::vector<char> buffer(text.size());
  FILE* reset = std::fopen("/proc/self/clear_refs", "w");
  if (!reset || std::fputs("5", reset) < 0 || std::fclose(reset) != 0) return 1;
  const long before = statusKb("VmRSS:");
  if (std::strcmp(side, "vessa") == 0) {
    XMLDOC_ doc;
    Xml_DocInit(&doc);
    if (Xml_DocParse(&doc, text.data(), (int32_t)text.size()) <= 0) return 1;
    std::printf("%ld\n", (statusKb("VmHWM:") - before) * 1024);
    Xml_DocDestroy(&doc);
  } else {
    pugi::xml_document doc;
    std::memcpy(buffer.data(), text.data(), text.size());
    if (!doc.load_buffer_inplace(buffer.data(), buffer.size())) return 1;
    // The buffer pugixml reads in place is part of what it holds.
    std::printf("%ld\n", (statusKb("VmHWM:") - before) * 1024 + (long)buffer.size());
  }
  return 0;
}

// Bytes one parse holds at its peak, from a fresh process; -1 when unknown.
double peakBytes(const char* side, int shape, int mb) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string s = std::to_string(shape), m = std::to_string(mb);
  char* argv[] = {const_cast<char*>("xml_bench"), const_cast<char*>("--peak"), const_cast<char*>(side),
                  const_cast<char*>(s.c_str()), const_cast<char*>(m.c_str()), nullptr};
  pid_t pid;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string got;
  char chunk[64];
  for (ssize_t k; spawned == 0 && (k = read(out[0], chunk, sizeof chunk)) > 0;) got.append(chunk, (size_t)k);
  close(out[0]);
  int status = 0;
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::strtod(got.c_str(), nullptr);
}

void scaleCounters(benchmark::State& state, const char* side, int shape, int mb, size_t size) {
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
  // Seconds per input byte: "1.2n" is 1.2 ns a byte.
  state.counters["s/byte"] = benchmark::Counter((double)size, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
  // Measured once per case: the framework calls a case more than once.
  static std::map<std::tuple<std::string, int, int>, double> peaks;
  auto [at, fresh] = peaks.try_emplace({side, shape, mb}, 0.0);
  if (fresh) at->second = peakBytes(side, shape, mb);
  state.counters["peak/byte"] = at->second / (double)size;
}

bool parsedByVessa(const std::string& text) {
  XMLDOC_ doc;
  Xml_DocInit(&doc);
  const bool ok = Xml_DocParse(&doc, text.data(), (int32_t)text.size()) > 0;
  benchmark::DoNotOptimize(doc.root);
  Xml_DocDestroy(&doc);
  return ok;
}

bool parsedByPugixml(const std::string& text, std::vector<char>& buffer) {
  std::memcpy(buffer.data(), text.data(), text.size());
  pugi::xml_document doc;
  const bool ok = doc.load_buffer_inplace(buffer.data(), buffer.size());
  benchmark::DoNotOptimize(doc.first_child());
  return ok;
}

// The first parse of a size pays for the memory it is the first to touch (a
// fault per page, which the kernel clears): it is left out of the timing.
void scaleVessa(benchmark::State& state) {
  const int shape = (int)state.range(0), mb = (int)state.range(1);
  const std::string& text = scaledDoc(shape, mb);
  parsedByVessa(text);
  for (auto _ : state)
    if (!parsedByVessa(text)) state.SkipWithError("parse failed");
  scaleCounters(state, "vessa", shape, mb, text.size());
}

void scalePugixml(benchmark::State& state) {
  const int shape = (int)state.range(0), mb = (int)state.range(1);
  const std::string& text = scaledDoc(shape, mb);
  std::vector<char> buffer(text.size());
  parsedByPugixml(text, buffer);
  for (auto _ : state)
    if (!parsedByPugixml(text, buffer)) state.SkipWithError("parse failed");
  scaleCounters(state, "pugixml", shape, mb, text.size());
}

// Case numbers: 0 flat (2 MiB), 1 deep, 2 entity-dense, 3 50 MiB.
BENCHMARK(parseVessa)->Name("DocParse/vessa")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(parsePugixml)->Name("DocParse/pugixml")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(parseLibxml2)->Name("DocParse/libxml2")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(writeVessa)->Name("DocWrite/vessa")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(writePugixml)->Name("DocWrite/pugixml")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(writeLibxml2)->Name("DocWrite/libxml2")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
// Scale cases: shape (0 flat, 1 deep, 2 entity-dense) and size in MB, ours
// and pugixml's alternating case by case so that both meet the same load.
void registerScaleCases() {
  for (int mb : {1, 10, 100})
    for (int shape = 0; shape < 3; ++shape)
      for (auto [side, run] : {std::pair{"vessa", &scaleVessa}, std::pair{"pugixml", &scalePugixml}})
        benchmark::RegisterBenchmark((std::string("DocParseScale/") + side).c_str(), run)
            ->ArgNames({"shape", "MB"})
            ->Args({shape, mb})
            ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  vessa_bench::WarmPeerHeaps();  // see the opening comment
  if (argc == 5 && std::strcmp(argv[1], "--peak") == 0) return peakChild(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  registerScaleCases();
  return vessa_bench::Main(argc, argv);
}
