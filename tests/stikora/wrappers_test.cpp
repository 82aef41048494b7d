#include <gtest/gtest.h>

#include <QString>

#include <filesystem>
#include <fstream>

#include "vessa/Vessa.h"
#include "vessa/core/error.h"


namespace {

// A record with an owned string, kept in an array as the program's rows are.
struct Row {
  double width;
  vessa::UniStr name;
};

int g_rowsDestroyed = 0;

}  // namespace

template <>
struct vessa::ArrayTraits<Row> {
  static void* Create() {
    void* memory = Mem_Alloc(sizeof(Row));
    return memory ? new (memory) Row{0, {}} : nullptr;
  }
  static void Destroy(void* element) {
    static_cast<Row*>(element)->~Row();
    Mem_Free(element);
    ++g_rowsDestroyed;
  }
};

namespace {

TEST(Wrappers, UniStrCopiesShareUntilChanged) {
  vessa::UniStr a(u"label");
  vessa::UniStr b(a);
  EXPECT_EQ(a.CStr(), b.CStr());  // one record
  b.Append(u" 2");
  EXPECT_TRUE(a.Equals(u"label"));
  EXPECT_TRUE(b.Equals(u"label 2"));
  vessa::UniStr c;
  c = a;
  c.GetBuffer()[0] = u'L';
  EXPECT_TRUE(a.Equals(u"label"));
  EXPECT_TRUE(c.Equals(u"Label"));
  vessa::UniStr moved(std::move(c));
  EXPECT_TRUE(c.IsEmpty());
  EXPECT_TRUE(moved.Equals(u"Label"));
  moved = std::move(moved);
  EXPECT_TRUE(moved.Equals(u"Label"));
}

TEST(Wrappers, UniStrNumbersAndFormat) {
  vessa::UniStr s;
  s.Format(u"%.1lf x %.1lf", 62.0, 29.25);
  EXPECT_TRUE(s.Equals(u"62.0 x 29.3") || s.Equals(u"62.0 x 29.2")) << QString::fromUtf16(s.CStr()).toStdString();
  // The library's own number text keeps its point; the program's files format their reals themselves.
  s.AssignDouble(3);
  EXPECT_TRUE(s.Equals(u"3.0")) << QString::fromUtf16(s.CStr()).toStdString();
  EXPECT_EQ(s.ToDouble(), 3.0);
  s.AssignDouble(62.5);
  EXPECT_EQ(s.ToDouble(), 62.5);
  s.AssignInt32(-42);
  EXPECT_TRUE(s.Equals(u"-42"));
  EXPECT_EQ(s.ToInt32(), -42);
  s = u"  7 \t";
  s.Trim();
  EXPECT_EQ(s.Length(), 1);
  s = u"abc";
  EXPECT_EQ(s.ToInt32(), 0);
  EXPECT_EQ(Err_GetCode(), 1);
  EXPECT_EQ(s.CharSize(), 2);
  s.SetLength(1);
  EXPECT_TRUE(s.Equals(u"a"));
  EXPECT_LT(vessa::UniStr(u"a").Compare(vessa::UniStr(u"b")), 0);
}

TEST(Wrappers, TextHelpers) {
  vessa::UniStr empty;
  EXPECT_TRUE(vessa::UniStrToUnicodeString(empty).isEmpty());
  vessa::UniStr twice = vessa::JoinUniStrs(vessa::UniStr(u"라벨"), vessa::UniStr(u"x"));
  EXPECT_EQ(vessa::UniStrToUnicodeString(twice), QStringLiteral("라벨x"));
  vessa::UniStr self(u"ab");
  EXPECT_TRUE(vessa::JoinUniStrs(self, self).Equals(u"abab"));
  EXPECT_TRUE(self.Equals(u"ab"));
  EXPECT_TRUE(vessa::JoinUniStrText(self, u".label").Equals(u"ab.label"));
  EXPECT_TRUE(vessa::JoinTextUniStr(u"C:\\", self).Equals(u"C:\\ab"));

  vessa::Utf8Str utf8(u"문서 1");
  EXPECT_EQ(utf8.Length(), 8);  // bytes
  EXPECT_EQ(vessa::Utf8StrToUnicodeString(utf8), QStringLiteral("문서 1"));
  vessa::Utf8Str joined = vessa::JoinUtf8StrText(utf8, u"!");
  EXPECT_TRUE(joined.Equals("문서 1!"));
  EXPECT_TRUE(utf8.Equals("문서 1"));
  EXPECT_EQ(joined.Find("1!"), 7);

  DATETIME_ value = uint64_t(2024) | uint64_t(3) << 16 | uint64_t(9) << 24 | uint64_t(14) << 32 |
                    uint64_t(5) << 40 | uint64_t(7) << 48 | uint64_t(42) << 54;
  vessa::Utf8Str stamp = vessa::DateTimeToUtf8Str(vessa::DateTime(value), "yyyymmdd_hhnnss_zzz");
  EXPECT_TRUE(stamp.Equals("20240309_140507_042")) << stamp.CStr();
  vessa::DateTime now = vessa::DateTime::Now();
  EXPECT_GE(now.DiffMilliseconds(vessa::DateTime(value)), 0);
  EXPECT_EQ(now.Compare(now), 0);
}

TEST(Wrappers, ArraysOwnTheirElements) {
  g_rowsDestroyed = 0;
  {
    vessa::ArrayT<Row> rows;
    for (int i = 0; i < 3; ++i) {
      int index = rows.Add();
      ASSERT_EQ(index, i);
      rows[index].width = 3 - i;
      rows[index].name.Format(u"%d x %d", i, i);
    }
    rows.Sort([](const void* a, const void* b) -> int32_t {
      double d = static_cast<const Row*>(a)->width - static_cast<const Row*>(b)->width;
      return d < 0 ? -1 : d > 0 ? 1 : 0;
    });
    EXPECT_TRUE(rows[0].name.Equals(u"2 x 2"));
    rows.Delete(0);
    EXPECT_EQ(rows.Count(), 2);
    EXPECT_EQ(g_rowsDestroyed, 1);
  }
  // Destroying the array released the rest, names included (the leak checker sees the names).
  EXPECT_EQ(g_rowsDestroyed, 3);

  vessa::UniStrArray names;
  names.SetCount(2);
  names[0] = u"b";
  names[1] = u"a";
  names.Sort([](const void* a, const void* b) {
    return static_cast<const vessa::UniStr*>(a)->Compare(*static_cast<const vessa::UniStr*>(b));
  });
  EXPECT_TRUE(names[0].Equals(u"a"));
  // The library's own string operations fill the same elements.
  UniStr_SplitText(u"x;y", -1, u";", nullptr, names.Record(), 0);
  ASSERT_EQ(names.Count(), 4);
  EXPECT_TRUE(names[3].Equals(u"y"));
  names.Clear();
  EXPECT_EQ(names.Count(), 0);

  vessa::Utf8StrArray lines;
  lines[lines.Add()].AssignUtf8("Job Complete");
  EXPECT_TRUE(lines[0].Equals("Job Complete"));
}

TEST(Wrappers, FilesBuffersAndStreams) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("stikora-wrap-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "a.label") << "12345";
  std::ofstream(dir / "b.pdf") << "x";
  std::u16string folder = dir.u16string() + u"/";

  vessa::FileInfoArray files;
  EXPECT_EQ(files.List(vessa::UniStr((folder + u"*.label").c_str())), 1);
  ASSERT_EQ(files.Count(), 1);
  EXPECT_TRUE(UniStr_EqualsText(&files[0].name, u"a.label", -1));
  EXPECT_EQ(files[0].size, 5u);

  vessa::MemBuf buffer;
  buffer.LoadFile((folder + u"a.label").c_str());
  ASSERT_EQ(buffer.Length(), 5);
  vessa::MemBuf copy;
  copy.AssignCopy(buffer);
  copy.GetBuffer()[0] = '9';
  EXPECT_EQ(buffer.GetBuffer()[0], '1');
  copy.SaveFile((folder + u"c.bin").c_str());
  EXPECT_EQ(fs::file_size(dir / "c.bin"), 5u);
  buffer.LoadFile((folder + u"missing").c_str());
  EXPECT_EQ(buffer.Length(), 0);
  EXPECT_NE(Err_GetCode(), 0);

  vessa::MemStream stream;
  stream.LoadFile((folder + u"c.bin").c_str());
  EXPECT_EQ(stream.Size(), 5);
  EXPECT_EQ(static_cast<const char*>(stream.Data())[0], '9');
  char tail[3] = {};
  EXPECT_EQ(stream.Seek(3), 3);
  EXPECT_EQ(stream.Read(tail, 2), 2);
  EXPECT_EQ(std::string(tail), "45");

  vessa::FileInfo info;
  EXPECT_EQ(info.Record().size, 0u);
  fs::remove_all(dir);
}

TEST(Wrappers, BitmapInMemory) {
  vessa::Bitmap bitmap;
  bitmap.Record().fileBacked = 1;
  ASSERT_TRUE(bitmap.CreateDib(20, 10, 24));
  EXPECT_EQ(bitmap.Record().fileBacked, 0);
  EXPECT_EQ(bitmap.Width(), 20);
  bitmap.FillRect(0x00FFFFFF, BitmapRect{0, 0, 20, 10});
  EXPECT_EQ(bitmap.ScanLine(0)[0], 0xFF);
  bitmap.Gamma(2.0);
  EXPECT_EQ(bitmap.ScanLine(0)[0], 0xFF);
  void* dc = bitmap.GetDC();
  EXPECT_NE(dc, nullptr);
  bitmap.ReleaseDC(dc);
}

}  // namespace
