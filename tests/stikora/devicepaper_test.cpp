#include "Devicepaper.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Common.h"
#include "Printers.h"
#include "Sizemapping.h"
#include "Winbridge.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "save_faults.h"
#include "support/file_io.h"
#include "support/qt_app.h"
#include "support/temp_folder.h"

using namespace stikora;

namespace fs = std::filesystem;
using namespace AppSettings;

namespace {

using support::App;

constexpr auto& ReadBytes = support::readFile;
constexpr auto& ReadText = support::readFileLf;
constexpr auto& WriteBytes = support::writeFileMakingFolders;

std::string Bytes(const vessa::MemBuf& buffer) {
  return std::string(reinterpret_cast<const char*>(MemBuf_Data(buffer.Handle())), size_t(buffer.Length()));
}

using stikora_test::NamesIn;

std::u16string Text(const vessa::UniStr& s) { return std::u16string(s.CStr(), size_t(s.Length())); }

// A device mode's bytes: the public part, then `extra` private bytes, with
// dmSize and dmDriverExtra as given.
std::string DevModeBytes(WORD size, WORD extra, size_t total, SHORT paper = DMPAPER_A4) {
  std::string bytes(total, '\0');
  DEVMODEW dm{};
  dm.dmSize = size;
  dm.dmDriverExtra = extra;
  dm.dmPaperSize = paper;
  dm.dmOrientation = DMORIENT_PORTRAIT;
  std::memcpy(bytes.data(), &dm, std::min(total, sizeof dm));
  for (size_t i = sizeof dm; i < total; ++i) bytes[i] = char(i);
  return bytes;
}

class DevicePaperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.made());
    root_ = folder_.path();
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("HOME", root_.c_str(), 1);
    // Drive C: is a folder of its own, there before anything is written to it
    // (a drive whose root is missing is no drive at all).
    fs::create_directories(root_ / "c");
    setenv("VESSA_DRIVE_C", (root_ / "c").c_str(), 1);
    setenv("VESSA_REGISTRY", (root_ / "registry").c_str(), 1);
    setenv("VESSA_PRINTERS", (root_ / "printers").c_str(), 1);
    setenv("CUPS_SERVER", (root_ / "no-cups.sock").c_str(), 1);
    App();
    SetAutoAnswer([](QDialog*) { return IDOK; });
    DevicePath = u"C:\\Stikora\\device\\";
    PrinterName = PLATFORM_DEFAULT_FILE_PRINTER;
    PrinterModel = PLATFORM_FILE_PRINTER_DRIVER;
    DevicePaperList.Clear();
  }
  void TearDown() override {
    Platform_FileFaultClear();
    SetAutoAnswer(nullptr);
    DevicePaperList.Clear();
    PrinterName.Clear();
    PrinterModel.Clear();
    folder_.remove();
  }
  fs::path Folder() const { return root_ / "c" / "Stikora" / "device" / "Vessa PDF File Printer"; }
  fs::path Ini() const { return Folder() / "DevicePaper.ini"; }
  fs::path DevModeFile(const std::string& name) const { return Folder() / (name + ".devmode"); }

  DevicePaper* AddPaper(double width, double length, double offset = 0, double marginY = 0) {
    return DevicePaperList.Add(boxes_, SizeText(width, length), width, length, offset, marginY);
  }

  MessageBoxReport boxes_{nullptr};  // failures as message boxes, which the tests read back
  support::TempFolder folder_{"stikora-devicepaper"};
  fs::path root_;
};

TEST_F(DevicePaperTest, AddCapturesThePrintersDeviceModeAndSaveLoadRoundTrips) {
  DevicePaper* paper = AddPaper(62, 100, -1.5, 2.25);
  ASSERT_NE(paper, nullptr);
  EXPECT_EQ(Text(paper->name), u"62.0 x 100.0");
  EXPECT_EQ(Text(paper->printSize), u"210.0 x 297.0");  // the file printer's current paper, A4
  EXPECT_EQ(paper->orientation, 1);
  ASSERT_TRUE(IsCompleteDevMode(paper->devmode));
  EXPECT_EQ(ReadBytes(DevModeFile("62.0 x 100.0")), Bytes(paper->devmode));

  paper = AddPaper(62.5, 150);
  ASSERT_NE(paper, nullptr);
  paper->orientation = 2;
  ASSERT_TRUE(DevicePaperList.Save());
  EXPECT_EQ(ReadText(Ini()),
            "[62.0 x 100.0]\nWIDTH=62\nLENGTH=100\nOFFSET=-1.5\nMARGIN_Y=2.25\nORIENTATION=1\nPRINTSIZE=210.0 x 297.0\n"
            "[62.5 x 150.0]\nWIDTH=62.5\nLENGTH=150\nOFFSET=0\nMARGIN_Y=0\nORIENTATION=2\nPRINTSIZE=210.0 x 297.0\n");

  std::string captured = Bytes(DevicePaperList[0].devmode);
  DevicePaperList.Load();
  ASSERT_EQ(DevicePaperList.Count(), 2);
  const DevicePaper& first = DevicePaperList[0];
  EXPECT_EQ(first.width, 62);
  EXPECT_EQ(first.length, 100);
  EXPECT_EQ(first.offset, -1.5);
  EXPECT_EQ(first.marginY, 2.25);
  EXPECT_EQ(first.orientation, 1);
  EXPECT_EQ(Text(first.printSize), u"210.0 x 297.0");
  EXPECT_EQ(Bytes(first.devmode), captured);
  EXPECT_EQ(DevicePaperList[1].orientation, 2);
  EXPECT_EQ(DevicePaperList[1].width, 62.5);
}

TEST_F(DevicePaperTest, AddRefusesWithAMessageWhenThePrinterCannotGiveAPaper) {
  int boxes = MessageBoxCount();
  PrinterName.Clear();
  PrinterModel = u"Label Maker X";
  EXPECT_EQ(AddPaper(50, 30), nullptr);
  EXPECT_EQ(MessageBoxCount(), boxes + 1);
  EXPECT_EQ(LastMessageBox().caption, QStringLiteral("오류"));
  EXPECT_EQ(LastMessageBox().text, QStringLiteral("'Label Maker X' 드라이버가 설치되어 있지 않습니다."));
  EXPECT_EQ(DevicePaperList.Count(), 0);

  PrinterName = u"No such printer";
  EXPECT_EQ(AddPaper(50, 30), nullptr);
  EXPECT_EQ(MessageBoxCount(), boxes + 2);
  SetLastError(ERROR_INVALID_PRINTER_NAME);
  EXPECT_EQ(LastMessageBox().text, ToQString(GetLastErrorText()));
  EXPECT_EQ(DevicePaperList.Count(), 0);
}

TEST_F(DevicePaperTest, LoadReadsKeysWithDefaultsAndRefusesCutDeviceModes) {
  WriteBytes(Ini(),
             "[a]\nWIDTH=40\nLENGTH=60\nORIENTATION=가로\n"
             "[b]\nWIDTH=x\nORIENTATION=2\nPRINTSIZE=100.0 x 150.0\n"
             "[c]\nORIENTATION=세로\n"
             "[d]\nORIENTATION=1\n"
             "[e]\n");
  const std::string whole = DevModeBytes(sizeof(DEVMODEW), 16, sizeof(DEVMODEW) + 16);
  WriteBytes(DevModeFile("a"), whole);
  WriteBytes(DevModeFile("b"), whole.substr(0, 100));                        // shorter than the public part
  WriteBytes(DevModeFile("c"), DevModeBytes(sizeof(DEVMODEW), 64, sizeof(DEVMODEW) + 16));  // extra announced, not there
  WriteBytes(DevModeFile("d"), whole + "trailing");                          // longer is fine
  DevicePaperList.Load();
  ASSERT_EQ(DevicePaperList.Count(), 5);
  struct Expect {
    const char16_t* name;
    int32_t orientation;
    size_t devmode;
  } expected[] = {
      {u"a", 2, whole.size()}, {u"b", 2, 0}, {u"c", 1, 0}, {u"d", 1, whole.size() + 8}, {u"e", 1, 0},
  };
  for (int32_t i = 0; i < 5; ++i) {
    const DevicePaper& paper = DevicePaperList[i];
    EXPECT_EQ(Text(paper.name), expected[i].name);
    EXPECT_EQ(paper.orientation, expected[i].orientation) << i;
    EXPECT_EQ(size_t(paper.devmode.Length()), expected[i].devmode) << i;
  }
  EXPECT_EQ(DevicePaperList[0].width, 40);
  EXPECT_EQ(DevicePaperList[1].width, 0);
  EXPECT_EQ(DevicePaperList[1].length, 0);
  EXPECT_EQ(Text(DevicePaperList[1].printSize), u"100.0 x 150.0");
  EXPECT_TRUE(DevicePaperList[4].printSize.IsEmpty());
  // The cut file stays on disk for the user; only the program refuses it.
  EXPECT_EQ(fs::file_size(DevModeFile("b")), 100u);
  EXPECT_TRUE(DevModeUnusableMessage(DevicePaperList[1]).startsWith(QStringLiteral("'b' ")));

  fs::remove(Ini());
  DevicePaperList.Load();
  EXPECT_EQ(DevicePaperList.Count(), 0);
}

TEST_F(DevicePaperTest, RenameWritesTheNewFileBeforeRemovingTheOld) {
  DevicePaper* paper = AddPaper(100, 150);
  ASSERT_NE(paper, nullptr);
  std::string bytes = Bytes(paper->devmode);
  ASSERT_TRUE(RenameDevModeFile(*paper, SizeText(100, 152)));
  EXPECT_EQ(Text(paper->name), u"100.0 x 152.0");
  EXPECT_FALSE(fs::exists(DevModeFile("100.0 x 150.0")));
  EXPECT_EQ(ReadBytes(DevModeFile("100.0 x 152.0")), bytes);

  // The new file cannot be written: the old one and the name stay, and
  // nothing is left beside them.
  const std::set<std::string> before = NamesIn(Folder());
  Platform_FileFault(PLATFORM_FOP_WRITE, ERROR_DISK_FULL, u"100.0 x 160.0.devmode", 0, -1);
  EXPECT_FALSE(RenameDevModeFile(*paper, SizeText(100, 160)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
  Platform_FileFaultClear();
  EXPECT_EQ(Text(paper->name), u"100.0 x 152.0");
  EXPECT_EQ(ReadBytes(DevModeFile("100.0 x 152.0")), bytes);
  EXPECT_FALSE(fs::exists(DevModeFile("100.0 x 160.0")));
  EXPECT_EQ(NamesIn(Folder()), before);

  // Names that are no file names never reach the file system.
  EXPECT_FALSE(RenameDevModeFile(*paper, vessa::UniStr(u"..\\..\\escape")));
  EXPECT_TRUE(DevModeFilePath(vessa::UniStr(u"..")).IsEmpty());
  EXPECT_TRUE(DevModeFilePath(vessa::UniStr(u"a/b")).IsEmpty());
  EXPECT_EQ(Text(paper->name), u"100.0 x 152.0");

  // A paper without a usable device mode: its file on disk follows the name,
  // and is never removed when it cannot move.
  WriteBytes(DevModeFile("100.0 x 152.0"), "cut");
  MemBuf_Clear(paper->devmode.Handle());
  fs::create_directories(DevModeFile("100.0 x 170.0"));  // a folder in the way
  EXPECT_TRUE(RenameDevModeFile(*paper, SizeText(100, 170)));
  EXPECT_EQ(ReadBytes(DevModeFile("100.0 x 152.0")), "cut");
  fs::remove(DevModeFile("100.0 x 170.0"));
  ASSERT_TRUE(RenameDevModeFile(*paper, SizeText(100, 152)));
  ASSERT_TRUE(RenameDevModeFile(*paper, SizeText(100, 154)));
  EXPECT_FALSE(fs::exists(DevModeFile("100.0 x 152.0")));
  EXPECT_EQ(ReadBytes(DevModeFile("100.0 x 154.0")), "cut");
}

TEST_F(DevicePaperTest, SaveDevModeFileAndDelete) {
  DevicePaper* paper = AddPaper(50, 30);
  ASSERT_NE(paper, nullptr);
  DevModeOf(paper->devmode)->dmOrientation = DMORIENT_LANDSCAPE;
  ASSERT_TRUE(SaveDevModeFile(*paper));
  EXPECT_EQ(ReadBytes(DevModeFile("50.0 x 30.0")), Bytes(paper->devmode));

  DevicePaper empty;
  empty.name = u"60.0 x 40.0";
  EXPECT_FALSE(SaveDevModeFile(empty));
  EXPECT_FALSE(fs::exists(DevModeFile("60.0 x 40.0")));

  ASSERT_NE(AddPaper(60, 40), nullptr);
  DevicePaperList.Delete(7);
  EXPECT_EQ(DevicePaperList.Count(), 2);
  DevicePaperList.Delete(0);
  ASSERT_EQ(DevicePaperList.Count(), 1);
  EXPECT_EQ(Text(DevicePaperList[0].name), u"60.0 x 40.0");
  EXPECT_FALSE(fs::exists(DevModeFile("50.0 x 30.0")));
  EXPECT_TRUE(fs::exists(DevModeFile("60.0 x 40.0")));
}

// Each step of writing a device mode failing in turn: the caller sees the
// step's error, the earlier file stays byte for byte and no temporary is left.
TEST_F(DevicePaperTest, AFailedDevModeWriteLeavesTheOldFileAndNoTemporary) {
  DevicePaper* paper = AddPaper(50, 30);
  ASSERT_NE(paper, nullptr);
  const std::string earlier = Bytes(paper->devmode);
  const std::set<std::string> names = NamesIn(Folder());
  DevModeOf(paper->devmode)->dmOrientation = DMORIENT_LANDSCAPE;
  stikora_test::ExpectEachFailedStepKeepsTheOldFile(
      stikora_test::SaveFaults(u"50.0 x 30.0.devmode", false), [&] { return SaveDevModeFile(*paper); },
      [&] {
        EXPECT_EQ(ReadBytes(DevModeFile("50.0 x 30.0")), earlier);
        EXPECT_EQ(NamesIn(Folder()), names);
      });
  ASSERT_TRUE(SaveDevModeFile(*paper));
  EXPECT_EQ(ReadBytes(DevModeFile("50.0 x 30.0")), Bytes(paper->devmode));
  EXPECT_EQ(NamesIn(Folder()), names);
}

// Saves of the same paper on several threads at once: each lands whole under
// a temporary of its own, so the file always holds one thread's device mode.
TEST_F(DevicePaperTest, DevModesSavedAtOnceLandWhole) {
  DevicePaper* added = AddPaper(50, 30);
  ASSERT_NE(added, nullptr);
  constexpr int kThreads = 5, kSaves = 12;
  std::vector<DevicePaper> papers(kThreads);
  std::set<std::string> versions;
  for (int t = 0; t < kThreads; ++t) {
    papers[t].name.AssignCopy(added->name);
    papers[t].devmode.AssignCopy(added->devmode);
    // Sizes differ as well as bytes, so that a mix of two would show.
    papers[t].devmode.SetLength(added->devmode.Length() + 64 * t);
    uint8_t* bytes = static_cast<uint8_t*>(papers[t].devmode.GetBuffer());
    for (int32_t i = added->devmode.Length(); i < papers[t].devmode.Length(); ++i) bytes[i] = uint8_t(t);
    DevModeOf(papers[t].devmode)->dmCopies = SHORT(t + 1);
    versions.insert(Bytes(papers[t].devmode));
  }
  ASSERT_EQ(versions.size(), size_t(kThreads));
  const std::set<std::string> names = NamesIn(Folder());
  std::atomic<int> failures{0}, torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        if (!SaveDevModeFile(papers[t])) ++failures;
        if (!versions.count(ReadBytes(DevModeFile("50.0 x 30.0")))) ++torn;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(NamesIn(Folder()), names);
}

TEST_F(DevicePaperTest, FailedSaveKeepsTheOldListAndAnEmptyListRemovesIt) {
  ASSERT_NE(AddPaper(50, 30), nullptr);
  ASSERT_TRUE(DevicePaperList.Save());
  std::string before = ReadText(Ini());
  ASSERT_NE(AddPaper(60, 40), nullptr);
  const std::set<std::string> names = NamesIn(Folder());
  // Every step of the save failing in turn.
  stikora_test::ExpectEachFailedStepKeepsTheOldFile(
      stikora_test::SaveFaults(u"DevicePaper.ini", true), [] { return DevicePaperList.Save(); },
      [&] {
        EXPECT_EQ(ReadText(Ini()), before);
        EXPECT_EQ(NamesIn(Folder()), names);
      });

  DevicePaperList.Delete(1);
  DevicePaperList.Delete(0);
  ASSERT_TRUE(DevicePaperList.Save());
  EXPECT_FALSE(fs::exists(Ini()));
}

TEST_F(DevicePaperTest, ModelFolderIsSafeForAnyModelName) {
  struct Case {
    const char16_t* model;
    const char16_t* folder;
  } cases[] = {
      {u"Vessa PDF File Printer", u"C:\\Stikora\\device\\Vessa PDF File Printer"},
      {u"Maker/Model 5:x", u"C:\\Stikora\\device\\Maker_Model 5_x"},
      {u"..", u"C:\\Stikora\\device\\__"},
      {u"..\\up", u"C:\\Stikora\\device\\.._up"},
  };
  for (const Case& c : cases) {
    PrinterModel = c.model;
    EXPECT_EQ(Text(ModelFolder()), c.folder);
  }
  // A model with a '/' keeps its papers in its own folder.
  PrinterModel = u"Maker/Model";
  ASSERT_NE(AddPaper(50, 30), nullptr);
  ASSERT_TRUE(DevicePaperList.Save());
  EXPECT_TRUE(fs::exists(root_ / "c" / "Stikora" / "device" / "Maker_Model" / "DevicePaper.ini"));
  DevicePaperList.Load();
  EXPECT_EQ(DevicePaperList.Count(), 1);

  PrinterModel.Clear();
  DevicePaperList.Load();
  EXPECT_EQ(DevicePaperList.Count(), 0);
  EXPECT_FALSE(DevicePaperList.Save());
}

TEST(DevicePaperFind, NearestPaperAndPaperByName) {
  TDevicePaperList list;
  auto add = [&](const char16_t* name, double width, double length) {
    DevicePaper& paper = list[list.Add()];
    paper.name = name;
    paper.width = width;
    paper.length = length;
  };
  EXPECT_EQ(FindNearestDevicePaper(list, 100, 150), nullptr);
  add(u"100.0 x 150.0", 100, 150);
  add(u"100.0 x 152.0", 100, 152);
  add(u"62.0 x 100.0", 62, 100);
  struct Case {
    double a, b;
    int expected;
  } cases[] = {
      {151, 100, 0},  // equally near: the first wins
      {100, 152, 1},  {152, 100, 1}, {60, 99, 2}, {0, 100, -1}, {100, 0, -1},
  };
  for (const Case& c : cases) {
    const DevicePaper* found = FindNearestDevicePaper(list, c.a, c.b);
    EXPECT_EQ(found, c.expected < 0 ? nullptr : list.Item(c.expected)) << c.a << " x " << c.b;
  }
  // Nothing comes below the start value: no paper at all.
  TDevicePaperList far;
  DevicePaper& huge = far[far.Add()];
  huge.width = 5e10;
  huge.length = 5e10;
  EXPECT_EQ(FindNearestDevicePaper(far, 1, 1), nullptr);
  huge.width = 1;
  huge.length = 1;
  EXPECT_EQ(FindNearestDevicePaper(far, 1, 1), far.Item(0));

  EXPECT_EQ(FindDevicePaperByName(list, vessa::UniStr(u"62.0 x 100.0")), list.Item(2));
  EXPECT_EQ(FindDevicePaperByName(list, vessa::UniStr(u"62.0 X 100.0")), nullptr);
  EXPECT_EQ(FindDevicePaperByName(list, vessa::UniStr()), nullptr);
  TDevicePaperList empty;
  EXPECT_EQ(FindDevicePaperByName(empty, vessa::UniStr(u"62.0 x 100.0")), nullptr);
}

}  // namespace
