#include "Sizemapping.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Common.h"
#include "support/temp_folder.h"

using namespace stikora;

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  std::string out;
  for (char c : s)
    if (c != '\r') out += c;
  return out;
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Utf8(const vessa::UniStr& text) {
  std::string out;
  for (int32_t i = 0; i < text.Length(); ++i) out += static_cast<char>(text.CStr()[i]);
  return out;
}

class SizeMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.made());
    root_ = folder_.path();
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("HOME", root_.c_str(), 1);
    setenv("VESSA_DRIVE_C", (root_ / "c").c_str(), 1);
    fs::create_directories(root_ / "c" / "lib");
    AppSettings::LibPath = u"C:\\lib\\";
    SizeMappingList.Clear();
  }
  void TearDown() override {
    SizeMappingList.Clear();
    folder_.remove();
  }
  fs::path File() const { return root_ / "c" / "lib" / "SizeMapping.ini"; }

  support::TempFolder folder_{"stikora-sizemapping"};
  fs::path root_;
};

TEST(SizeMappingText, NumbersKeepAtMostFiveDecimalsWithoutTrailingZeros) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {50.0, "50"},        {62.5, "62.5"},   {62.25, "62.25"},     {0, "0"},
      {1.0, "1"},          {-1.5, "-1.5"},   {1.123456, "1.12346"}, {0.000001, "0"},
      {-0.000001, "0"},    {100, "100"},     {1000000, "1000000"},  {0.1, "0.1"},
      {39.999999, "40"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8(IniNumberText(c.value)), c.text) << c.value;
  EXPECT_EQ(Utf8(SizeText(40, 60)), "40.0 x 60.0");
  EXPECT_EQ(Utf8(SizeText(62.26, 100.04)), "62.3 x 100.0");
}

TEST(SizeMappingFind, FirstMatchInPriorityOrderWithInclusiveBounds) {
  TSizeMappingList list;
  list.Add(40, 60, 1, 50, 70);
  list.Add(40, 61, 1, 55, 75);
  list.Add(100, 150, 0, 100, 150);
  struct Case {
    double a, b;
    int expected;  // index, -1 for none
  } cases[] = {
      {40.5, 60.8, 0},  // both fit: the first wins
      {60.8, 40.5, 0},  // sides are ordered first
      {61.5, 40, 1},    // only the second takes 61.5
      {39, 59, 0},      // exactly on the lower bounds
      {41, 61, 0},      // exactly on the upper bounds
      {38.99, 60, -1},  // just beyond
      {40, 62.01, -1},
      {100, 150, 2},  // tolerance 0: exact only
      {100.01, 150, -1},
      {0, 60, -1},  // a side of 0 never matches
      {40, 0, -1},
  };
  for (const Case& c : cases) {
    const SizeMapping* found = FindSizeMapping(list, c.a, c.b);
    int index = -1;
    for (int32_t i = 0; i < list.Count(); ++i)
      if (found == list.Item(i)) index = i;
    EXPECT_EQ(index, c.expected) << c.a << " x " << c.b;
  }
  TSizeMappingList empty;
  EXPECT_EQ(FindSizeMapping(empty, 40, 60), nullptr);

  // An unreadable entry of zeros matches only sides within its tolerance of 0,
  // and a side of 0 is refused before that.
  TSizeMappingList zeros;
  zeros.Add(0, 0, 1, 0, 0);
  EXPECT_NE(FindSizeMapping(zeros, 0.5, 1), nullptr);
  EXPECT_EQ(FindSizeMapping(zeros, 0, 1), nullptr);
}

TEST_F(SizeMappingTest, SaveWritesSectionsInPriorityOrderAndLoadReadsThemBack) {
  SizeMappingList.Add(62.5, 100, 1, 62, 100.25);
  SizeMappingList.Add(40, 60, 0.5, 50, 70);
  ASSERT_TRUE(SizeMappingList.Save());
  EXPECT_EQ(ReadText(File()),
            "[62.5 x 100.0]\nWIDTH=62.5\nLENGTH=100\nTOLERANCE=1\nLABEL_WIDTH=62\nLABEL_LENGTH=100.25\n"
            "[40.0 x 60.0]\nWIDTH=40\nLENGTH=60\nTOLERANCE=0.5\nLABEL_WIDTH=50\nLABEL_LENGTH=70\n");
  EXPECT_FALSE(fs::exists(File().string() + ".tmp"));

  SizeMappingList.Clear();
  LoadSizeMappingList();
  ASSERT_EQ(SizeMappingList.Count(), 2);
  const SizeMapping& first = SizeMappingList[0];
  EXPECT_EQ(first.width, 62.5);
  EXPECT_EQ(first.length, 100);
  EXPECT_EQ(first.tolerance, 1);
  EXPECT_EQ(first.labelWidth, 62);
  EXPECT_EQ(first.labelLength, 100.25);
  EXPECT_EQ(SizeMappingList[1].tolerance, 0.5);
}

TEST_F(SizeMappingTest, LoadTakesDefaultsForMissingKeysAndZeroForText) {
  WriteText(File(),
            "[a]\nWIDTH=40\nLENGTH=60\nLABEL_WIDTH=50\n"
            "[b]\nWIDTH=abc\nLENGTH=\nTOLERANCE=x\nLABEL_WIDTH=1\nLABEL_LENGTH=2\n");
  SizeMappingList.Add(1, 1, 1, 1, 1);  // replaced by the load
  SizeMappingList.Load();
  ASSERT_EQ(SizeMappingList.Count(), 2);
  EXPECT_EQ(SizeMappingList[0].tolerance, 1.0);
  EXPECT_EQ(SizeMappingList[0].labelLength, 0);
  EXPECT_EQ(SizeMappingList[1].width, 0);
  EXPECT_EQ(SizeMappingList[1].length, 0);
  EXPECT_EQ(SizeMappingList[1].tolerance, 0);
  EXPECT_EQ(SizeMappingList[1].labelLength, 2);

  fs::remove(File());
  SizeMappingList.Load();
  EXPECT_EQ(SizeMappingList.Count(), 0);
}

TEST_F(SizeMappingTest, EntriesWithTheSameSectionTextCollapseIntoOne) {
  SizeMappingList.Add(40.04, 60, 1, 50, 70);
  SizeMappingList.Add(40.0, 60, 2, 55, 75);
  ASSERT_TRUE(SizeMappingList.Save());
  SizeMappingList.Load();
  ASSERT_EQ(SizeMappingList.Count(), 1);
  EXPECT_EQ(SizeMappingList[0].width, 40);
  EXPECT_EQ(SizeMappingList[0].tolerance, 2);
}

TEST_F(SizeMappingTest, FailedSaveKeepsTheOldTableAndEmptyListRemovesTheFile) {
  SizeMappingList.Add(40, 60, 1, 50, 70);
  ASSERT_TRUE(SizeMappingList.Save());
  std::string before = ReadText(File());

  // The temporary file cannot be written: the table on disk stays whole.
  fs::create_directories(File().string() + ".tmp");
  SizeMappingList.Add(100, 150, 1, 100, 150);
  EXPECT_FALSE(SizeMappingList.Save());
  EXPECT_EQ(ReadText(File()), before);
  fs::remove_all(File().string() + ".tmp");

  // A stale temporary file from an interrupted save does not leak into the table.
  WriteText(File().string() + ".tmp", "[stale]\nWIDTH=1\n");
  ASSERT_TRUE(SizeMappingList.Save());
  SizeMappingList.Load();
  EXPECT_EQ(SizeMappingList.Count(), 2);

  SizeMappingList.Clear();
  ASSERT_TRUE(SizeMappingList.Save());
  EXPECT_FALSE(fs::exists(File()));
  ASSERT_TRUE(SizeMappingList.Save());  // nothing to remove is no failure
}

TEST_F(SizeMappingTest, DeleteIgnoresIndexesOutsideTheList) {
  SizeMappingList.Add(1, 2, 0, 1, 2);
  SizeMappingList.Add(3, 4, 0, 3, 4);
  SizeMappingList.Delete(5);
  SizeMappingList.Delete(-1);
  EXPECT_EQ(SizeMappingList.Count(), 2);
  SizeMappingList.Delete(0);
  ASSERT_EQ(SizeMappingList.Count(), 1);
  EXPECT_EQ(SizeMappingList[0].width, 3);
}

}  // namespace
