// Tagged values against the tools a user would otherwise pick: the binary
// encoding against msgpack-c writing and reading the same nested maps and
// lists, map insertion and lookup against std::multimap, and the deep copy of
// a session's attribute map against a std::map copy.
// glibc's heap is kept warm for every side (vessa_bench::WarmPeerHeaps): freed
// memory stays in the process, as in a long-running program, so the ratios
// are the steady-state ones rather than page faults of the peer's.
#include "bench_ratio.h"

#include "vessa/core/value.h"

#include <msgpack.h>

#include <map>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace {

// ---- the same data on both sides ------------------------------------------
// A list of records, each a map of five attributes, one of them a list of two
// short texts: six entries or elements per record.

struct Data {
  VALUE_ value;
  std::vector<uint8_t> ours;  // our encoding
  msgpack_sbuffer packed;     // msgpack's encoding of the same tree
  msgpack_unpacked unpacked;  // and msgpack's object tree of it
};

void setKey(ARRAY_* map, const char* key, VALUE_** out) {
  UTF8STR_* k;
  Utf8Str_InitUtf8(&k, key, -1);
  *out = &Value_MapInsert(map, &k)->value;
  Utf8Str_Release(&k);
}

void packValue(msgpack_packer* pk, const VALUE_* v) {
  switch (v->tag) {
    case VALUE_BOOL: v->payload.bytes[0] ? msgpack_pack_true(pk) : msgpack_pack_false(pk); break;
    case VALUE_INT64: msgpack_pack_int64(pk, v->payload.i64); break;
    case VALUE_DOUBLE: msgpack_pack_double(pk, v->payload.f64); break;
    case VALUE_TEXT: {
      UTF8STR_* const* h = reinterpret_cast<UTF8STR_* const*>(&v->payload.ptr);
      msgpack_pack_str(pk, (size_t)Utf8Str_Length(h));
      msgpack_pack_str_body(pk, Utf8Str_CStr(h), (size_t)Utf8Str_Length(h));
      break;
    }
    case VALUE_MAP: {
      const ARRAY_* m = Value_AsMap(v);
      msgpack_pack_map(pk, (size_t)m->count);
      for (int32_t i = 0; i < m->count; ++i) {
        const ValueMapEntry* e = Value_MapEntryAt(m, i);
        msgpack_pack_str(pk, (size_t)Utf8Str_Length(&e->key));
        msgpack_pack_str_body(pk, Utf8Str_CStr(&e->key), (size_t)Utf8Str_Length(&e->key));
        packValue(pk, &e->value);
      }
      break;
    }
    case VALUE_LIST: {
      const ARRAY_* l = Value_AsList(v);
      msgpack_pack_array(pk, (size_t)l->count);
      for (int32_t i = 0; i < l->count; ++i) packValue(pk, static_cast<const VALUE_*>(l->items[i]));
      break;
    }
    default: msgpack_pack_nil(pk);
  }
}

Data* makeData(int records) {
  Data* d = new Data;
  Value_Init(&d->value);
  ARRAY_* list = Value_MakeList(&d->value);
  Array_SetCount(list, records);
  std::mt19937 rng(5);
  for (int i = 0; i < records; ++i) {
    ARRAY_* rec = Value_MakeMap(static_cast<VALUE_*>(list->items[i]));
    VALUE_* v;
    setKey(rec, "id", &v);
    Value_SetInt64(v, (int64_t)rng() * 977);
    setKey(rec, "name", &v);
    std::string name = "customer-" + std::to_string(rng() % 100000);
    Value_SetText(v, name.c_str(), -1);
    setKey(rec, "score", &v);
    Value_SetDouble(v, rng() / 7.0);
    setKey(rec, "active", &v);
    Value_SetBool(v, rng() & 1);
    setKey(rec, "tags", &v);
    ARRAY_* tags = Value_MakeList(v);
    Array_SetCount(tags, 2);
    Value_SetText(static_cast<VALUE_*>(tags->items[0]), "red", -1);
    Value_SetText(static_cast<VALUE_*>(tags->items[1]), "priority", -1);
  }
  d->ours.resize((size_t)ValueBin_Encode(&d->value, nullptr, 0));
  ValueBin_Encode(&d->value, d->ours.data(), (int32_t)d->ours.size());
  msgpack_sbuffer_init(&d->packed);
  msgpack_packer pk;
  msgpack_packer_init(&pk, &d->packed, msgpack_sbuffer_write);
  packValue(&pk, &d->value);
  msgpack_unpacked_init(&d->unpacked);
  size_t off = 0;
  msgpack_unpack_next(&d->unpacked, d->packed.data, d->packed.size, &off);
  return d;
}

Data* dataFor(int entries) {
  static std::map<int, Data*> cache;
  Data*& d = cache[entries];
  if (!d) d = makeData(entries / 6);
  return d;
}

void Encode_vessa(benchmark::State& state) {
  Data* d = dataFor((int)state.range(0));
  // A reused buffer, measured again only when it is too small (as msgpack's
  // buffer grows only when it must).
  std::vector<uint8_t> out;
  for (auto _ : state) {
    int32_t n = ValueBin_Encode(&d->value, out.data(), (int32_t)out.size());
    if ((size_t)n > out.size()) {
      out.resize((size_t)n);
      ValueBin_Encode(&d->value, out.data(), n);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)d->ours.size());
}

// Encodes `tree` into a buffer of its encoding's size, made before the timed
// loop.
void encodeIntoSized(benchmark::State& state, const VALUE_* tree, const Data* d) {
  std::vector<uint8_t> out(d->ours.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(ValueBin_Encode(tree, out.data(), (int32_t)out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)d->ours.size());
}

// Packs msgpack's object tree into `buf`, emptied first, once an iteration.
void packEach(benchmark::State& state, const Data* d, msgpack_sbuffer& buf) {
  for (auto _ : state) {
    msgpack_sbuffer_clear(&buf);
    msgpack_packer pk;
    msgpack_packer_init(&pk, &buf, msgpack_sbuffer_write);
    msgpack_pack_object(&pk, d->unpacked.data);
    benchmark::DoNotOptimize(buf.data);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)d->packed.size);
}

// The same tree as Encode/vessa, but as the decoder lays it out (each
// record's blocks made one after another, in reading order) rather than as
// the setters built it: shows how much of the walk is where the blocks lie.
void EncodeDecoded_vessa(benchmark::State& state) {
  static std::map<int, VALUE_*> cache;
  VALUE_*& tree = cache[(int)state.range(0)];
  Data* d = dataFor((int)state.range(0));
  if (!tree) {
    tree = new VALUE_;
    Value_Init(tree);
    ValueBin_Decode(tree, d->ours.data(), (int32_t)d->ours.size());
  }
  encodeIntoSized(state, tree, d);
}

void Encode_msgpack(benchmark::State& state) {
  Data* d = dataFor((int)state.range(0));
  msgpack_sbuffer buf;
  msgpack_sbuffer_init(&buf);
  packEach(state, d, buf);
  msgpack_sbuffer_destroy(&buf);
}

// Both encoders with their output already grown to the encoding's size
// before the timed loop: the encode alone, without the first touches of a
// fresh buffer that a single timed iteration of Encode/1000000 counts.
void EncodeSized_vessa(benchmark::State& state) {
  Data* d = dataFor((int)state.range(0));
  encodeIntoSized(state, &d->value, d);
}

void EncodeSized_msgpack(benchmark::State& state) {
  Data* d = dataFor((int)state.range(0));
  msgpack_sbuffer buf;
  msgpack_sbuffer_init(&buf);
  msgpack_packer pk;
  msgpack_packer_init(&pk, &buf, msgpack_sbuffer_write);
  msgpack_pack_object(&pk, d->unpacked.data);  // grows the buffer, untimed
  packEach(state, d, buf);
  msgpack_sbuffer_destroy(&buf);
}

void Decode_vessa(benchmark::State& state) {
  Data* d = dataFor((int)state.range(0));
  for (auto _ : state) {
    VALUE_ v;
    Value_Init(&v);
    int32_t n = ValueBin_Decode(&v, d->ours.data(), (int32_t)d->ours.size());
    benchmark::DoNotOptimize(n);
    Value_Clear(&v);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)d->ours.size());
}

void Decode_msgpack(benchmark::State& state) {
  Data* d = dataFor((int)state.range(0));
  for (auto _ : state) {
    msgpack_unpacked u;
    msgpack_unpacked_init(&u);
    size_t off = 0;
    msgpack_unpack_return r = msgpack_unpack_next(&u, d->packed.data, d->packed.size, &off);
    benchmark::DoNotOptimize(r);
    msgpack_unpacked_destroy(&u);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)d->packed.size);
}

// One flat map written by hand with its keys descending (or all alike), as
// another writer may order them: reading it must stay O(N log N).
struct FlatMap {
  std::vector<uint8_t> ours;
  msgpack_sbuffer packed;
};

FlatMap* flatMap(bool repeated) {
  static FlatMap* cache[2];
  FlatMap*& f = cache[repeated];
  if (f) return f;
  f = new FlatMap;
  msgpack_sbuffer_init(&f->packed);
  msgpack_packer pk;
  msgpack_packer_init(&pk, &f->packed, msgpack_sbuffer_write);
  const uint32_t n = 100000;
  msgpack_pack_map(&pk, n);
  f->ours = {VALUE_MAP, (uint8_t)n, (uint8_t)(n >> 8), (uint8_t)(n >> 16), 0};
  for (uint32_t i = 0; i < n; ++i) {
    std::string key = repeated ? "same.key" : "key." + std::to_string(999999 - i);
    uint32_t k = (uint32_t)key.size();
    f->ours.insert(f->ours.end(), {(uint8_t)k, 0, 0, 0});
    f->ours.insert(f->ours.end(), key.begin(), key.end());
    f->ours.insert(f->ours.end(), {VALUE_INT32, (uint8_t)i, (uint8_t)(i >> 8), (uint8_t)(i >> 16), 0});
    msgpack_pack_str(&pk, key.size());
    msgpack_pack_str_body(&pk, key.data(), key.size());
    msgpack_pack_int32(&pk, (int32_t)i);
  }
  return f;
}

void DecodeUnordered_vessa(benchmark::State& state) {
  FlatMap* f = flatMap(state.range(0) != 0);
  for (auto _ : state) {
    VALUE_ v;
    Value_Init(&v);
    benchmark::DoNotOptimize(ValueBin_Decode(&v, f->ours.data(), (int32_t)f->ours.size()));
    Value_Clear(&v);
  }
}

void DecodeUnordered_msgpack(benchmark::State& state) {
  FlatMap* f = flatMap(state.range(0) != 0);
  for (auto _ : state) {
    msgpack_unpacked u;
    msgpack_unpacked_init(&u);
    size_t off = 0;
    benchmark::DoNotOptimize(msgpack_unpack_next(&u, f->packed.data, f->packed.size, &off));
    msgpack_unpacked_destroy(&u);
  }
}

// ---- at scale ---------------------------------------------------------------
// The nested tree of Decode and Encode at 10^4, 10^6 and 10^7 entries, each
// case printing its cost per entry beside the ratio: what a tree of that
// size costs each of its entries shows whether anything grows faster than
// the tree.

// A tree of 10^7 entries takes one iteration: each side first does the work
// once untimed, so that the timed iteration finds its heap as a long-running
// program would (the benchmark's own warm-up time does not precede a case's
// first run).
void perEntry(benchmark::State& state) { state.counters["entries"] = (double)state.range(0); }

void ScaleDecode_vessa(benchmark::State& state) {
  Data* d = dataFor((int)state.range(0));
  VALUE_ v;
  Value_Init(&v);
  ValueBin_Decode(&v, d->ours.data(), (int32_t)d->ours.size());
  Value_Clear(&v);
  Decode_vessa(state);
  perEntry(state);
}
void ScaleDecode_msgpack(benchmark::State& state) {
  Data* d = dataFor((int)state.range(0));
  msgpack_unpacked u;
  msgpack_unpacked_init(&u);
  size_t off = 0;
  msgpack_unpack_next(&u, d->packed.data, d->packed.size, &off);
  msgpack_unpacked_destroy(&u);
  Decode_msgpack(state);
  perEntry(state);
}
void ScaleEncode_vessa(benchmark::State& state) {
  Data* d = dataFor((int)state.range(0));
  std::vector<uint8_t> out(d->ours.size());
  ValueBin_Encode(&d->value, out.data(), (int32_t)out.size());
  Encode_vessa(state);
  perEntry(state);
}
void ScaleEncode_msgpack(benchmark::State& state) {
  Data* d = dataFor((int)state.range(0));
  msgpack_sbuffer buf;
  msgpack_sbuffer_init(&buf);
  msgpack_packer pk;
  msgpack_packer_init(&pk, &buf, msgpack_sbuffer_write);
  msgpack_pack_object(&pk, d->unpacked.data);
  msgpack_sbuffer_destroy(&buf);
  Encode_msgpack(state);
  perEntry(state);
}

// ---- map insertion and lookup ----------------------------------------------

const std::vector<std::string>& attributeKeys(int n) {
  static std::map<int, std::vector<std::string>> cache;
  std::vector<std::string>& keys = cache[n];
  if (keys.empty()) {
    std::mt19937 rng(9);
    for (int i = 0; i < n; ++i) keys.push_back("attr." + std::to_string(rng() % (unsigned)(n * 4)));
  }
  return keys;
}

void MapInsertFind_vessa(benchmark::State& state) {
  const std::vector<std::string>& keys = attributeKeys((int)state.range(0));
  std::vector<UTF8STR_*> handles(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) Utf8Str_InitUtf8(&handles[i], keys[i].data(), (int32_t)keys[i].size());
  for (auto _ : state) {
    ARRAY_ map;
    Value_MapInit(&map);
    for (size_t i = 0; i < handles.size(); ++i) Value_SetInt64(&Value_MapInsert(&map, &handles[i])->value, (int64_t)i);
    int64_t sum = 0;
    for (UTF8STR_*& h : handles) sum += Value_MapIndexOf(&map, &h);
    benchmark::DoNotOptimize(sum);
    Array_Destroy(&map);
  }
  for (UTF8STR_*& h : handles) Utf8Str_Release(&h);
}

void MapInsertFind_multimap(benchmark::State& state) {
  const std::vector<std::string>& keys = attributeKeys((int)state.range(0));
  for (auto _ : state) {
    std::multimap<std::string, int64_t> map;
    for (size_t i = 0; i < keys.size(); ++i) map.emplace(keys[i], (int64_t)i);
    int64_t sum = 0;
    for (const std::string& k : keys) sum += map.lower_bound(k)->second;
    benchmark::DoNotOptimize(sum);
  }
}

// ---- deep copy of a session's attributes ------------------------------------

using Attr = std::variant<int64_t, double, std::string>;

struct Session {
  VALUE_ value;
  std::map<std::string, Attr> peer;
};

Session* session() {
  static Session* s = [] {
    Session* s = new Session;
    Value_Init(&s->value);
    ARRAY_* map = Value_MakeMap(&s->value);
    for (int i = 0; i < 100; ++i) {
      std::string key = "session.attribute." + std::to_string(i);
      VALUE_* v;
      setKey(map, key.c_str(), &v);
      switch (i % 3) {
        case 0:
          Value_SetInt64(v, i * 1000);
          s->peer[key] = (int64_t)(i * 1000);
          break;
        case 1:
          Value_SetDouble(v, i / 3.0);
          s->peer[key] = i / 3.0;
          break;
        default: {
          std::string text = "value of attribute " + std::to_string(i);
          Value_SetText(v, text.c_str(), -1);
          s->peer[key] = text;
        }
      }
    }
    return s;
  }();
  return s;
}

void SessionClone_vessa(benchmark::State& state) {
  Session* s = session();
  for (auto _ : state) {
    VALUE_ copy;
    Value_Init(&copy);
    Value_Clone(&copy, &s->value);
    benchmark::DoNotOptimize(copy.payload.ptr);
    Value_Clear(&copy);
  }
}

void SessionClone_stdmap(benchmark::State& state) {
  Session* s = session();
  for (auto _ : state) {
    std::map<std::string, Attr> copy(s->peer);
    benchmark::DoNotOptimize(copy.size());
  }
}

}  // namespace

// Sizes are the entries and elements of the nested tree (1 K and 1 M).
BENCHMARK(Encode_vessa)->Name("Encode/vessa")->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(EncodeDecoded_vessa)->Name("EncodeDecoded/vessa")->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Encode_msgpack)->Name("Encode/msgpack")->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(EncodeSized_vessa)->Name("EncodeSized/vessa")->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(EncodeSized_msgpack)->Name("EncodeSized/msgpack")->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Decode_vessa)->Name("Decode/vessa")->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Decode_msgpack)->Name("Decode/msgpack")->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
// Scale cases: ours and the peer's in turn at each size, so that the machine's
// state is alike for both sides of a pair.
BENCHMARK(ScaleDecode_vessa)->Name("ScaleDecode/vessa")->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScaleDecode_msgpack)->Name("ScaleDecode/msgpack")->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScaleDecode_vessa)->Name("ScaleDecode/vessa")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ScaleDecode_msgpack)->Name("ScaleDecode/msgpack")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ScaleDecode_vessa)->Name("ScaleDecode/vessa")->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ScaleDecode_msgpack)->Name("ScaleDecode/msgpack")->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ScaleEncode_vessa)->Name("ScaleEncode/vessa")->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScaleEncode_msgpack)->Name("ScaleEncode/msgpack")->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ScaleEncode_vessa)->Name("ScaleEncode/vessa")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ScaleEncode_msgpack)->Name("ScaleEncode/msgpack")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ScaleEncode_vessa)->Name("ScaleEncode/vessa")->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ScaleEncode_msgpack)->Name("ScaleEncode/msgpack")->Arg(10000000)->Unit(benchmark::kMillisecond);
// 0: 100 K descending keys, 1: 100 K equal keys.
BENCHMARK(DecodeUnordered_vessa)->Name("DecodeUnordered/vessa")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeUnordered_msgpack)->Name("DecodeUnordered/msgpack")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(MapInsertFind_vessa)->Name("MapInsertFind/vessa")->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(MapInsertFind_multimap)->Name("MapInsertFind/multimap")->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SessionClone_vessa)->Name("SessionClone/vessa");
BENCHMARK(SessionClone_stdmap)->Name("SessionClone/stdmap");

VESSA_BENCH_MAIN_WARM_HEAPS()
