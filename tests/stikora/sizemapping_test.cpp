#include "Sizemapping.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Common.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "save_faults.h"
#include "support/file_io.h"
#include "support/temp_folder.h"

using namespace stikora;

namespace fs = std::filesystem;

namespace {

constexpr auto& ReadText = support::readFileLf;
constexpr auto& WriteText = support::writeFileMakingFolders;

std::string Utf8(const vessa::UniStr& text) {
  std::string out;
  for (int32_t i = 0; i < text.Length(); ++i) out += static_cast<char>(text.CStr()[i]);
  return out;
}

using stikora_test::NamesIn;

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
    Platform_FileFaultClear();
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

  // The temporary file cannot be written: the table on disk stays whole and
  // no temporary is left, whichever step fails.
  SizeMappingList.Add(100, 150, 1, 100, 150);
  stikora_test::ExpectEachFailedStepKeepsTheOldFile(
      stikora_test::SaveFaults(u"SizeMapping.ini", true), [] { return SizeMappingList.Save(); },
      [&] {
        EXPECT_EQ(ReadText(File()), before);
        EXPECT_EQ(NamesIn(File().parent_path()), std::set<std::string>{"SizeMapping.ini"});
      });

  // A stale temporary file from an interrupted save does not leak into the table.
  WriteText(File().string() + ".tmp", "[stale]\nWIDTH=1\n");
  ASSERT_TRUE(SizeMappingList.Save());
  SizeMappingList.Load();
  EXPECT_EQ(SizeMappingList.Count(), 2);
  fs::remove(File().string() + ".tmp");

  SizeMappingList.Clear();
  ASSERT_TRUE(SizeMappingList.Save());
  EXPECT_FALSE(fs::exists(File()));
  ASSERT_TRUE(SizeMappingList.Save());  // nothing to remove is no failure
}

// Temporaries beside the table may belong to a save still running elsewhere
// (an earlier build's fixed name, or another writer's random one): a save
// neither reads them nor removes them.
TEST_F(SizeMappingTest, SavesLeaveOtherWritersTemporariesAlone) {
  const std::string stale = "[stale]\nWIDTH=1\n";
  const fs::path others[] = {File().string() + ".tmp", File().parent_path() / ".SizeMapping.ini.0123456789abcdef.tmp"};
  for (const fs::path& other : others) WriteText(other, stale);
  SizeMappingList.Add(40, 60, 1, 50, 70);
  ASSERT_TRUE(SizeMappingList.Save()) << GetLastError();
  EXPECT_EQ(ReadText(File()), "[40.0 x 60.0]\nWIDTH=40\nLENGTH=60\nTOLERANCE=1\nLABEL_WIDTH=50\nLABEL_LENGTH=70\n");
  SizeMappingList.Clear();  // nothing to keep: the table goes, the others stay
  ASSERT_TRUE(SizeMappingList.Save()) << GetLastError();
  EXPECT_FALSE(fs::exists(File()));
  for (const fs::path& other : others) EXPECT_EQ(ReadText(other), stale) << other;
  EXPECT_EQ(NamesIn(File().parent_path()).size(), 2u);
}

// Whole tables saved on several threads at once (as two instances of the
// program would): each save writes its own temporary, so the file on disk is
// always one table whole, never two interleaved.
TEST_F(SizeMappingTest, TablesSavedAtOnceLandWhole) {
  constexpr int kThreads = 4, kSaves = 6;
  std::vector<TSizeMappingList> lists(kThreads);
  std::set<std::string> versions;
  for (int t = 0; t < kThreads; ++t) {
    for (int e = 0; e <= t % 2 + 1; ++e) lists[t].Add(10 + t, 20 + e, 1, 30 + t, 40 + e);
    ASSERT_TRUE(lists[t].Save());
    versions.insert(ReadText(File()));
  }
  ASSERT_EQ(versions.size(), size_t(kThreads));
  std::atomic<int> failures{0}, torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        if (!lists[t].Save()) ++failures;
        if (!versions.count(ReadText(File()))) ++torn;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(NamesIn(File().parent_path()), std::set<std::string>{"SizeMapping.ini"});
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
