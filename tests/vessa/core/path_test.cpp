#include "vessa/core/path.h"

#include "file_fixture.h"

#include "platform/errors.h"

using namespace fixture;

namespace {
class Paths : public World {};
}  // namespace

TEST_F(Paths, PartsOfAPath) {
  struct Case {
    const char* path;
    const char* file;
    const char* dir;
    const char* ext;
  } cases[] = {
      {"C:\\a\\b.txt", "b.txt", "C:\\a\\", "txt"},
      {"plain.tar.gz", "plain.tar.gz", "", "gz"},
      {"C:\\dir.v2\\noext", "noext", "C:\\dir.v2\\", ""},
      {"C:\\folder\\", "", "C:\\folder\\", ""},
      {"C:/a/b.txt", "C:/a/b.txt", "", "txt"},
      {"\\x.", "x.", "\\", ""},
  };
  for (const auto& c : cases) {
    Str out, folder, name;
    std::u16string p = W(c.path);
    Path_GetFileName(p.c_str(), -1, &out);
    EXPECT_EQ(out.str(), c.file) << c.path;
    Path_GetDirectory(p.c_str(), 3, &out);
    EXPECT_EQ(out.str(), c.dir) << c.path;
    Path_GetExtension(p.c_str(), 0, &out);
    EXPECT_EQ(out.str(), c.ext) << c.path;
    Path_Split(p.c_str(), -1, &folder, &name);
    bool hasSlash = std::string(c.path).find('\\') != std::string::npos;
    EXPECT_EQ(folder.str(), hasSlash ? c.dir : "") << c.path;
    EXPECT_EQ(name.str(), hasSlash ? c.file : "") << c.path;
    Str h(p);
    Path_GetFileNameUniStr(&h, &out);
    EXPECT_EQ(out.str(), c.file);
    Path_GetDirectoryUniStr(&h, &out);
    EXPECT_EQ(out.str(), c.dir);
    Path_GetExtensionUniStr(&h, &out);
    EXPECT_EQ(out.str(), c.ext);
  }
}

TEST_F(Paths, FileNameLooksForTheSeparatorWithinTheLength) {
  Str out(u"old");
  Path_GetFileName(u"a\\bc\\de", 4, &out);
  EXPECT_EQ(out.str(), "bc\\de");
  Path_GetFileName(u"abc\\de", 2, &out);
  EXPECT_EQ(out.str(), "ab");
  Path_GetFileName(u"abc", 0, &out);
  EXPECT_EQ(out.str(), "");
  Path_GetFileName(nullptr, -1, &out);
  EXPECT_EQ(out.h, nullptr);
}

TEST_F(Paths, OutputsMayBeTheInputsOwnHandle) {
  Str h(u"C:\\dir\\file.txt");
  Path_GetFileNameUniStr(&h, &h);
  EXPECT_EQ(h.str(), "file.txt");
  Str p(u"C:\\dir\\name.ext"), name;
  Path_SplitUniStr(&p, &p, &name);
  EXPECT_EQ(p.str(), "C:\\dir\\");
  EXPECT_EQ(name.str(), "name.ext");
  Str q(u"C:\\dir\\name.ext"), folder;
  Path_SplitUniStr(&q, &folder, &q);
  EXPECT_EQ(folder.str(), "C:\\dir\\");
  EXPECT_EQ(q.str(), "name.ext");
  Str e(u"x.tar");
  Path_GetExtensionUniStr(&e, &e);
  EXPECT_EQ(e.str(), "tar");
  Str f(u"C:\\..\\x\\.\\y");
  Path_GetFullPathUniStr(&f, &f);
  EXPECT_EQ(f.str(), "C:\\x\\y");
}

TEST_F(Paths, ChangeExtension) {
  struct Case {
    const char* path;
    const char16_t* ext;
    const char* out;
  } cases[] = {
      {"a.txt", u"md", "a.md"},          {"a.txt", u".md", "a.md"},
      {"a", u"md", "a.md"},              {"dir.x\\file", u"md", "dir.x\\file.md"},
      {"dir.x/file", u"md", "dir.x/file.md"}, {"a.txt", u"", "a"},
      {"a.txt", nullptr, "a"},           {".bashrc", u"x", ".x"},
      {"a.b.c", u"tar.gz", "a.btar.gz"}, {"", u"md", ".md"},
  };
  for (const auto& c : cases) {
    Str path(W(c.path));
    Str ext;
    if (c.ext) UniStr_InitWide(&ext, c.ext, -1);
    Path_ChangeExtension(&path, &ext);
    EXPECT_EQ(path.str(), c.out) << c.path;
  }
  // The path and the extension may be one handle; a sharer keeps its text.
  Str same(u"x.y");
  Path_ChangeExtension(&same, &same);
  EXPECT_EQ(same.str(), "xx.y");  // the extension holds a dot: none is added
  Str a(u"one.txt"), b;
  UniStr_InitCopy(&b, &a);
  Str md(u"md");
  Path_ChangeExtension(&a, &md);
  EXPECT_EQ(a.str(), "one.md");
  EXPECT_EQ(b.str(), "one.txt");
}

TEST_F(Paths, Separators) {
  Str empty, p(u"C:/a/b"), q(u"C:\\a\\");
  Path_AddBackslash(&empty);
  EXPECT_EQ(empty.h, nullptr);
  Path_AddSlash(&empty);
  EXPECT_EQ(empty.h, nullptr);
  Path_AddBackslash(&q);
  EXPECT_EQ(q.str(), "C:\\a\\");
  Path_AddSlash(&q);
  EXPECT_EQ(q.str(), "C:\\a\\/");
  Path_ToBackslashes(&p);
  EXPECT_EQ(p.str(), "C:\\a\\b");
  Path_AddBackslash(&p);
  EXPECT_EQ(p.str(), "C:\\a\\b\\");
  Str shared;
  UniStr_InitCopy(&shared, &p);
  Path_ToSlashes(&p);
  EXPECT_EQ(p.str(), "C:/a/b/");
  EXPECT_EQ(shared.str(), "C:\\a\\b\\");
  Path_ToSlashes(&empty);
  EXPECT_EQ(empty.h, nullptr);
}

TEST_F(Paths, CurrentFolder) {
  fs::create_directories(d_ / "w");
  Str w(u"D:\\w"), out(u"old");
  Err_Set(7, u"earlier", -1);
  EXPECT_NE(Path_SetCurrentDir(&w), 0);
  EXPECT_EQ(Path_GetCurrentDir(&out), 4);
  EXPECT_EQ(out.str(), "D:\\w");
  EXPECT_EQ(Err_GetCode(), 7);  // success records nothing
  Str missing(u"D:\\missing");
  EXPECT_EQ(Path_SetCurrentDir(&missing), 0);
  EXPECT_EQ(Err_GetCode(), ERROR_FILE_NOT_FOUND);
  Str rel;
  Path_GetFullPath(u"x\\..\\..\\y.txt", -1, &rel);
  EXPECT_EQ(rel.str(), "D:\\y.txt");
}

TEST_F(Paths, FullPaths) {
  Str out(u"old");
  Path_GetFullPath(u"C:\\a\\..\\..\\b\\\\c\\.", -1, &out);
  EXPECT_EQ(out.str(), "C:\\b\\c");
  Path_GetFullPath(u"C:\\a\\bXYZ", 6, &out);
  EXPECT_EQ(out.str(), "C:\\a\\b");
  Path_GetFullPath(u"C:\\a\\b", 0, &out);
  EXPECT_EQ(out.h, nullptr);
  Path_GetFullPath(nullptr, -1, &out);
  EXPECT_EQ(out.h, nullptr);
  Path_GetFullPath(u"Q:\\x", -1, &out);
  EXPECT_EQ(out.str(), "Q:\\x");  // textual: the drive need not exist
  // Long paths come back whole, never cut or blanked.
  std::string longPath = "C:";
  for (int i = 0; i < 40; ++i) longPath += "\\folder" + std::to_string(i);
  ASSERT_GT(longPath.size(), 259u);
  Path_GetFullPath(W(longPath).c_str(), -1, &out);
  EXPECT_EQ(out.str(), longPath);
  EXPECT_EQ(UniStr_Capacity(&out.h), (int32_t)longPath.size() + 1);
  Str null;
  Path_GetFullPathUniStr(&null, &out);
  EXPECT_EQ(out.h, nullptr);
}
