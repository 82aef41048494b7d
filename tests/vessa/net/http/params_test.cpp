// Pair lists: parsing, the name order, lookups on sorted and unsorted lists,
// joining, copying; file lists closing their streams. The parser's results are
// checked against python3's urllib.parse on the same texts.
#include "vessa/net/http/params.h"

#include "vessa/core/mem.h"
#include "vessa/core/utf8str.h"

#include "vessa/net/python_peer.h"

#include <gtest/gtest.h>

#include <chrono>

#include <string>
#include <utility>
#include <vector>

namespace {

std::string str(UTF8STR_* const& h) { return h ? std::string(Utf8Str_CStr(&h), (size_t)Utf8Str_Length(&h)) : ""; }

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct List {
  NAMEVALUELIST_ rec;
  List() { HttpParams_InitList(&rec); }
  ~List() { HttpParams_DestroyList(&rec); }
  Pairs pairs() const {
    Pairs out;
    for (int32_t i = 0; i < rec.count; ++i) {
      auto* p = (const NAMEVALUE_*)rec.items[i];
      out.emplace_back(str(p->name), str(p->value));
    }
    return out;
  }
};

TEST(HttpParams, ParseTable) {
  struct Case {
    std::string text;
    int32_t length;
    Pairs want;  // in name order
  } cases[] = {
      {"b=1&&a=2", -1, {{"", ""}, {"a", "2"}, {"b", "1"}}},
      {"x=1&", -1, {{"x", "1"}}},
      {"&x", -1, {{"", ""}, {"x", ""}}},
      {"flag&k=v", -1, {{"flag", ""}, {"k", "v"}}},
      {"%41+b=c%2", -1, {{"A b", "c%2"}}},
      {"k=1&k=2&j=0", -1, {{"j", "0"}, {"k", "1"}, {"k", "2"}}},
      {"a=b=c", -1, {{"a", "b=c"}}},
      {"", -1, {{"", ""}}},
      {"zz=1", 0, {}},
      {"ab=1&cd=2", 4, {{"ab", "1"}}},
      {"%zz=%C3%A9", -1, {{"%zz", "\xC3\xA9"}}},
  };
  for (const Case& c : cases) {
    List l;
    HttpParams_Parse(&l.rec, c.text.c_str(), c.length);
    EXPECT_EQ(l.pairs(), c.want) << c.text;
    EXPECT_EQ(l.rec.sorted, c.length == 0 ? 0 : 1) << c.text;
  }
}

TEST(HttpParams, ParseAgreesWithPython) {
  const std::string text = "name=J%C3%BCrgen+M&empty=&flag&a%26b=c%3Dd&sp=%20x%20&dup=1&dup=2&tail=%2";
  std::string expected = python_peer::run(
      "from urllib.parse import unquote_plus\n"
      "t = sys.stdin.buffer.read().decode('latin-1')\n"
      "out = []\n"
      "for piece in t.split('&'):\n"
      "    k, _, v = piece.partition('=')\n"
      "    out.append(unquote_plus(k, 'latin-1') + '\\t' + unquote_plus(v, 'latin-1'))\n"
      "out.sort(key=lambda kv: kv.split('\\t')[0].encode('latin-1'))\n"
      "sys.stdout.buffer.write('\\n'.join(out).encode('latin-1'))\n",
      text);
  List l;
  HttpParams_Parse(&l.rec, text.c_str(), -1);
  std::string ours;
  for (auto& [k, v] : l.pairs()) ours += (ours.empty() ? "" : "\n") + k + "\t" + v;
  EXPECT_EQ(ours, expected);
}

TEST(HttpParams, LookupsOnSortedAndUnsortedLists) {
  List l;
  HttpParams_Parse(&l.rec, "m=1&a=x&m=2&z=9", -1);
  ASSERT_TRUE(l.rec.sorted);
  EXPECT_EQ(HttpParams_Find(&l.rec, "m", -1), 1);
  UTF8STR_* v = nullptr;
  HttpParams_Get(&l.rec, "m", 1, &v);
  EXPECT_EQ(str(v), "1");

  // Adding clears the flag: the scan still finds the first "m".
  EXPECT_EQ(HttpParams_Add(&l.rec, "\xEF\xBB\xBF" "b", -1, "new", 3), 4);
  EXPECT_FALSE(l.rec.sorted);
  EXPECT_EQ(HttpParams_Find(&l.rec, "b", -1), 4);  // the byte-order mark was skipped
  HttpParams_Get(&l.rec, "m", -1, &v);
  EXPECT_EQ(str(v), "1");
  HttpParams_Sort(&l.rec);
  EXPECT_EQ(l.pairs(), (Pairs{{"a", "x"}, {"b", "new"}, {"m", "1"}, {"m", "2"}, {"z", "9"}}));

  HttpParams_Get(&l.rec, "absent", -1, &v);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(HttpParams_Find(&l.rec, "m2", -1), -1);
  EXPECT_EQ(HttpParams_Find(&l.rec, "", -1), -1);

  HttpParams_RemoveAll(&l.rec, "m", -1);
  EXPECT_TRUE(l.rec.sorted);
  EXPECT_EQ(l.pairs(), (Pairs{{"a", "x"}, {"b", "new"}, {"z", "9"}}));
}

// A peer can send thousands of pairs of one name: a lookup finds the first of
// them by halving, not by walking back over the run, a removal takes the run
// out in one pass, and the join grows its text by doubling, so none of them
// costs steps in proportion to the list for each pair.
TEST(HttpParams, ManyPairsOfOneNameStayCheap) {
  constexpr int kPairs = 60000;
  std::string text = "b=0";
  for (int i = 1; i < kPairs; ++i) text += "&a=" + std::to_string(i);
  List l;
  HttpParams_Parse(&l.rec, text.data(), (int32_t)text.size());
  ASSERT_EQ(l.rec.count, kPairs);
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kPairs; ++i) ASSERT_EQ(HttpParams_Find(&l.rec, "a", 1), 0);
  EXPECT_EQ(HttpParams_Find(&l.rec, "b", 1), kPairs - 1);
  UTF8STR_* v = nullptr;
  HttpParams_Get(&l.rec, "a", 1, &v);
  EXPECT_EQ(str(v), "1");  // the first sent
  Utf8Str_Clear(&v);
  // Joined back whole, without copying the text so far for every pair.
  UTF8STR_* joined = nullptr;
  HttpParams_Join(&l.rec, &joined);
  EXPECT_EQ(Utf8Str_Length(&joined), (int32_t)text.size());
  Utf8Str_Clear(&joined);
  List copy;
  HttpParams_InitCopyList(&copy.rec, &l.rec);  // unsorted: removal scans
  HttpParams_RemoveAll(&copy.rec, "a", 1);
  HttpParams_RemoveAll(&l.rec, "a", 1);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(l.pairs(), (Pairs{{"b", "0"}}));
  EXPECT_EQ(copy.pairs(), (Pairs{{"b", "0"}}));
  EXPECT_TRUE(l.rec.sorted);
  EXPECT_LT(seconds, 2.0);
}

// Pairs parsed into a list that already holds some are merged in order: the
// same list as one parse of all the text gives.
TEST(HttpParams, ParseIntoAFilledListKeepsTheOrder) {
  const char* pieces[] = {"m=1&c=2", "a=3&m=4&z=5", "c=6&b=7&m=8"};
  List parts, whole;
  std::string all;
  for (const char* p : pieces) {
    HttpParams_Parse(&parts.rec, p, -1);
    all += (all.empty() ? "" : "&") + std::string(p);
  }
  HttpParams_Parse(&whole.rec, all.data(), (int32_t)all.size());
  EXPECT_TRUE(parts.rec.sorted);
  EXPECT_EQ(parts.pairs(), whole.pairs());
  EXPECT_EQ(parts.pairs(), (Pairs{{"a", "3"}, {"b", "7"}, {"c", "2"}, {"c", "6"}, {"m", "1"}, {"m", "4"},
                                  {"m", "8"}, {"z", "5"}}));
}

TEST(HttpParams, JoinEncodesBothSides) {
  List l;
  UTF8STR_* out = nullptr;
  Utf8Str_AssignUtf8(&out, "stale", -1);
  HttpParams_Join(&l.rec, &out);
  EXPECT_EQ(out, nullptr);
  HttpParams_Add(&l.rec, "a b", -1, "x y", -1);
  HttpParams_Add(&l.rec, "k", -1, "1&2=3", -1);
  HttpParams_Add(&l.rec, "e", -1, "", 0);
  HttpParams_Join(&l.rec, &out);
  EXPECT_EQ(str(out), "a%20b=x%20y&k=1%262%3D3&e=");
  // Joined text parses back to the same pairs.
  List back;
  HttpParams_Parse(&back.rec, Utf8Str_CStr(&out), -1);
  EXPECT_EQ(back.pairs(), (Pairs{{"a b", "x y"}, {"e", ""}, {"k", "1&2=3"}}));
  Utf8Str_Clear(&out);
}

TEST(HttpParams, RecordsAndListCopies) {
  NAMEVALUE_ a, b;
  a.sequence = 7;
  HttpParams_Init(&a);
  EXPECT_EQ(a.sequence, 7);
  Utf8Str_AssignUtf8(&a.name, "n", -1);
  Utf8Str_AssignUtf8(&a.value, "v", -1);
  HttpParams_InitCopy(&b, &a);
  EXPECT_EQ(b.name, a.name);  // shared
  HttpParams_AssignCopy(&b, &a);
  EXPECT_NE(b.name, a.name);  // deep
  EXPECT_EQ(str(b.name), "n");
  HttpParams_Assign(&b, &b);
  NAMEVALUE_ c;
  HttpParams_InitMove(&c, &b);
  EXPECT_EQ(b.name, nullptr);
  EXPECT_EQ(str(c.value), "v");
  HttpParams_Destroy(&a);
  HttpParams_Destroy(&c);

  List src;
  HttpParams_Parse(&src.rec, "b=2&a=1", -1);
  List deep;
  HttpParams_AssignListCopy(&deep.rec, &src.rec);
  EXPECT_TRUE(deep.rec.sorted);
  EXPECT_EQ(deep.pairs(), src.pairs());
  List shared;
  HttpParams_AssignList(&shared.rec, &src.rec);
  EXPECT_FALSE(shared.rec.sorted);
  HttpParams_Append(&shared.rec, &shared.rec);  // the pairs held at the call
  EXPECT_EQ(shared.pairs(), (Pairs{{"a", "1"}, {"b", "2"}, {"a", "1"}, {"b", "2"}}));
  NAMEVALUELIST_ copy;
  HttpParams_InitCopyList(&copy, &src.rec);
  EXPECT_EQ(((NAMEVALUE_*)copy.items[1])->name, ((NAMEVALUE_*)src.rec.items[1])->name);
  NAMEVALUELIST_ moved;
  HttpParams_InitMoveList(&moved, &copy);
  EXPECT_EQ(copy.count, 0);
  EXPECT_EQ(moved.count, 2);
  HttpParams_DestroyList(&moved);
  HttpParams_DestroyList(&copy);
}

int g_closed = 0;
// The stream never wrote, so it holds nothing to free.
void countingClose(STREAM_*) { ++g_closed; }

TEST(HttpParams, FileListsCloseAndFreeTheirStreams) {
  g_closed = 0;
  HTTPFILELIST_ files;
  HttpParams_InitFileList(&files);
  for (int i = 0; i < 3; ++i) {
    int32_t at = Array_Add(&files);
    auto* f = (HTTPFILE_*)files.items[at];
    EXPECT_EQ(f->stream, nullptr);
    Utf8Str_AssignUtf8(&f->name, "upload", -1);
    if (i == 1) continue;  // one file without a stream
    auto* s = (STREAM_*)Mem_Alloc(sizeof(MEM_STREAM_));
    MemStream_Init(s);
    s->procs.write(s, "data", 4);
    f->stream = s;
  }
  HTTPFILELIST_ moved;
  HttpParams_InitMoveFileList(&moved, &files);
  HttpParams_DestroyFileList(&files);
  HttpParams_DestroyFileList(&moved);  // leaks would show under the sanitizer

  HTTPFILE_ single;
  HttpParams_InitFile(&single);
  auto* s = (STREAM_*)Mem_Alloc(sizeof(MEM_STREAM_));
  MemStream_Init(s);
  s->procs.close = countingClose;
  single.stream = s;
  HttpParams_DestroyFile(&single);
  EXPECT_EQ(g_closed, 1);
  EXPECT_EQ(single.stream, nullptr);
}

}  // namespace
