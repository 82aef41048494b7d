#include "Common.h"
#include "Util.h"
#include "platform/print.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "stikora_fixture.h"

#include <QString>

#include <cmath>
#include <string>

using namespace stikora;

using namespace AppSettings;
using stikora_test::World;

namespace {

std::string Narrow(const vessa::UniStr& text) { return QString::fromUtf16(text.CStr(), text.Length()).toStdString(); }

class Settings : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    DebugMode = false;
    ExePath = u"";
    InitSettings();
  }
};

TEST_F(Settings, MissingFileGivesTheDefaults) {
  EXPECT_EQ(Narrow(ExePath).substr(1, 2), ":\\");  // drive-shaped
  EXPECT_EQ(Narrow(ExePath).back(), '\\');
  EXPECT_EQ(Narrow(IniPath), Narrow(ExePath) + "Stikora.ini");
  EXPECT_EQ(Narrow(LibPath), Narrow(ExePath) + "lib\\");
  EXPECT_EQ(Narrow(QuePath), "C:\\Stikora\\queue\\");
  EXPECT_EQ(Narrow(DevicePath), "C:\\Stikora\\device\\");
  EXPECT_EQ(TimerInterval, 3);
  EXPECT_FALSE(DebugMode);
  EXPECT_EQ(PrintRange, 0);
  EXPECT_EQ(Narrow(PaperSize), "Super Long Paper");
  EXPECT_EQ(Rotate, 2);
  EXPECT_EQ(Gamma, 1.0);
  EXPECT_EQ(AddMargins, 0.0);
  EXPECT_FALSE(PrintAsImage || ReverseOrder || RemoveMargin[0] || RemoveMargin[3] || ShowCopiesDialog || AutoHide ||
               AutoPrint);
  EXPECT_EQ(AutoPrintType, 0);
  EXPECT_FALSE(NumberingInfo.on);
  EXPECT_EQ(NumberingInfo.startNo, 1);
  EXPECT_EQ(Narrow(NumberingInfo.fontName), "Arial");
  EXPECT_EQ(NumberingInfo.fontSize, 10);
  EXPECT_EQ(NumberingInfo.x, 10);
  EXPECT_EQ(NumberingInfo.y, 10);
  EXPECT_FALSE(PrecutInfo.on);
  EXPECT_TRUE(PrecutInfo.cutterIp.IsEmpty());
  EXPECT_EQ(PrecutInfo.cutterPort, 0);
  // The spooler's default printer, or empty when it has none.
  char16_t name[256] = {};
  DWORD size = 255;
  if (GetDefaultPrinterW(name, &size)) EXPECT_TRUE(PrinterName.Equals(name)) << Narrow(PrinterName);
  else EXPECT_TRUE(PrinterName.IsEmpty());
}

TEST_F(Settings, ValuesOfTheWrongFormReadAsDefaults) {
  struct Case {
    const char* value;
    int32_t interval;  // TIMER_INTERVAL, clamped to 1..10
    int32_t startNo;   // START_NO (default 1)
    bool bold;         // FONT.STYLE.BOLD (default false)
  } cases[] = {
      {"0", 1, 0, false},       {"60", 10, 60, true},      {"5", 5, 5, true},        {"-3", 1, -3, true},
      {"abc", 3, 1, false},     {"12x", 3, 1, false},      {"", 3, 1, false},        {"1.5", 3, 1, false},
      {"99999999999", 3, 1, false}, {"2147483647", 10, 2147483647, true}, {"+7", 7, 7, true},
  };
  for (const Case& c : cases) {
    WriteIni(std::string("[CONFIG]\nTIMER_INTERVAL=") + c.value + "\n[NUMBERING]\nSTART_NO=" + c.value +
             "\nFONT.STYLE.BOLD=" + c.value + "\n");
    LoadSettings();
    EXPECT_EQ(TimerInterval, c.interval) << c.value;
    EXPECT_EQ(NumberingInfo.startNo, c.startNo) << c.value;
    EXPECT_EQ(NumberingInfo.bold, c.bold) << c.value;
  }
  // Reals: decimal texts only.
  struct Real {
    const char* value;
    double gamma;
  } reals[] = {{"0.5", 0.5}, {"2", 2.0}, {"1.25", 1.25}, {"x", 1.0}, {"1.5mm", 1.0}, {"", 1.0}, {"nan", 1.0}};
  for (const Real& r : reals) {
    WriteIni(std::string("[PRINT]\nGAMMA=") + r.value + "\n");
    LoadSettings();
    EXPECT_EQ(Gamma, r.gamma) << r.value;
  }
}

TEST_F(Settings, FoldersEndWithOneBackslash) {
  WriteIni("[CONFIG]\nQUE_PATH=D:\\queue\nDEVICE_PATH=D:\\devices\\\n");
  LoadSettings();
  EXPECT_EQ(Narrow(QuePath), "D:\\queue\\");
  EXPECT_EQ(Narrow(DevicePath), "D:\\devices\\");
  // An empty folder would make a drive's root the queue: it keeps its default.
  WriteIni("[CONFIG]\nQUE_PATH=\n");
  LoadSettings();
  EXPECT_EQ(Narrow(QuePath), "C:\\Stikora\\queue\\");
}

TEST_F(Settings, DebugModeFromTheFileOnlyWhenTheCommandLineLeftItOff) {
  WriteIni("[CONFIG]\nDEBUGMODE=1\n");
  DebugMode = false;
  LoadSettings();
  EXPECT_TRUE(DebugMode);
  WriteIni("[CONFIG]\nDEBUGMODE=0\n");
  DebugMode = true;  // the word debugmode
  LoadSettings();
  EXPECT_TRUE(DebugMode);
  DebugMode = false;
  LoadSettings();
  EXPECT_FALSE(DebugMode);
}

TEST_F(Settings, SaveWritesEverySectionButConfigAndReadsBack) {
  WriteIni("[CONFIG]\nQUE_PATH=D:\\q\\\nTIMER_INTERVAL=7\n");
  LoadSettings();
  PrintRange = RangeSelectedLabels;
  PrinterName = u"라벨 프린터";
  PaperSize = u"62 x 29";
  Rotate = RotateRight;
  PrintAsImage = true;
  Gamma = 0.5;
  AddMargins = 1.0;
  RemoveMargin[2] = true;
  SegmentLabels = 2;
  AutoPrint = true;
  AutoPrintType = AutoPrintAllByCopy;
  NumberingInfo.on = true;
  NumberingInfo.startNo = 41;
  NumberingInfo.fontName = u"맑은 고딕";
  NumberingInfo.fontColor = 0x0000FF;
  NumberingInfo.strikeout = true;
  NumberingInfo.align = AlignRightBottom;
  PrecutInfo.on = true;
  PrecutInfo.cutterIp = u"127.0.0.1";
  PrecutInfo.cutterPort = 9100;
  PrecutInfo.addLabel = 2;
  SaveSettings();

  std::string file = ReadIni();
  EXPECT_NE(file.find("QUE_PATH=D:\\q\\"), std::string::npos);
  EXPECT_NE(file.find("TIMER_INTERVAL=7"), std::string::npos);
  EXPECT_NE(file.find("GAMMA=0.5\n"), std::string::npos) << file;
  EXPECT_NE(file.find("ADD_MARGINS=1\n"), std::string::npos) << file;
  EXPECT_NE(file.find("PRINT_AS_IMAGE=1\n"), std::string::npos);
  EXPECT_NE(file.find("REVERSE_ORDER=0\n"), std::string::npos);
  EXPECT_NE(file.find("FONT.NAME=맑은 고딕\n"), std::string::npos);
  EXPECT_NE(file.find("CUTTER.IP=127.0.0.1\n"), std::string::npos);
  EXPECT_EQ(file.find("[CONFIG]"), file.rfind("[CONFIG]"));
  // The order of the keys as written.
  EXPECT_LT(file.find("RANGE="), file.find("AUTO_PRINT_TYPE="));
  EXPECT_LT(file.find("[PRINT]"), file.find("[NUMBERING]"));
  EXPECT_LT(file.find("[NUMBERING]"), file.find("[PRECUT]"));

  PrintRange = RangeAllLabels;
  PrinterName.Clear();
  Gamma = 9;
  NumberingInfo.fontName.Clear();
  PrecutInfo.cutterIp.Clear();
  LoadSettings();
  EXPECT_EQ(PrintRange, 1);
  EXPECT_EQ(Narrow(PrinterName), "라벨 프린터");
  EXPECT_EQ(Rotate, 5);
  EXPECT_EQ(Gamma, 0.5);
  EXPECT_EQ(AddMargins, 1.0);
  EXPECT_TRUE(RemoveMargin[2]);
  EXPECT_FALSE(RemoveMargin[1]);
  EXPECT_EQ(AutoPrintType, 3);
  EXPECT_EQ(NumberingInfo.startNo, 41);
  EXPECT_EQ(Narrow(NumberingInfo.fontName), "맑은 고딕");
  EXPECT_EQ(NumberingInfo.fontColor, 0x0000FF);
  EXPECT_TRUE(NumberingInfo.strikeout);
  EXPECT_EQ(NumberingInfo.align, 3);
  EXPECT_EQ(Narrow(PrecutInfo.cutterIp), "127.0.0.1");
  EXPECT_EQ(PrecutInfo.cutterPort, 9100);
  EXPECT_EQ(PrecutInfo.addLabel, 2);
  EXPECT_EQ(TimerInterval, 7);
}

TEST_F(Settings, NumberingStartWritesOnlyItsTwoKeys) {
  NumberingInfo.on = true;
  NumberingInfo.startNo = 123;
  SaveNumberingStart();
  std::string file = ReadIni();
  EXPECT_NE(file.find("[NUMBERING]"), std::string::npos);
  EXPECT_NE(file.find("ON=1"), std::string::npos);
  EXPECT_NE(file.find("START_NO=123"), std::string::npos);
  EXPECT_EQ(file.find("[PRINT]"), std::string::npos);
  EXPECT_EQ(file.find("SERIAL"), std::string::npos);
}

TEST(Common, RealsInGeneralNotation) {
  struct Case {
    double value;
    const char16_t* text;
  } cases[] = {{1.0, u"1"},     {0.5, u"0.5"},   {62.5, u"62.5"},   {0, u"0"},         {-2.25, u"-2.25"},
               {0.1, u"0.1"},   {1.3, u"1.3"},   {100, u"100"},     {0.001, u"0.001"}, {1.0 / 3, u"0.333333333333333"},
               {-0.0, u"0"},    {1e15, u"1000000000000000"}};
  for (const Case& c : cases) {
    vessa::UniStr text = RealText(c.value);
    EXPECT_TRUE(text.Equals(c.text)) << c.value << " -> " << Narrow(text);
    double back = 0;
    EXPECT_TRUE(ParseReal(text.CStr(), text.Length(), &back));
    EXPECT_NEAR(back, c.value, std::fabs(c.value) * 1e-14);
  }
}

TEST(Common, SanitizeFileName) {
  std::u16string name = u"a\tb:c?\"d*e/f\\g|h<i>j 라벨";
  int32_t kept = SanitizeFileName(name.data(), -1);
  EXPECT_EQ(kept, static_cast<int32_t>(name.size()));
  EXPECT_EQ(name, u"a_b_c__d_e_f_g_h_i_j 라벨");
  std::u16string part = u"x:y:z";
  SanitizeFileName(part.data(), 2);
  EXPECT_EQ(part, u"x_y:z");

  // Long names are cut so that "(9999).label" still fits into 255 bytes.
  std::u16string ascii(300, u'a');
  kept = SanitizeFileName(ascii.data(), -1);
  EXPECT_EQ(kept, 255 - kQueueSuffixBytes);
  EXPECT_EQ(ascii[kept], 0);
  std::u16string korean(100, u'가');  // 3 bytes each
  kept = SanitizeFileName(korean.data(), -1);
  EXPECT_EQ(kept, (255 - kQueueSuffixBytes) / 3);
  // A pair of surrogates is never split.
  std::u16string emoji;
  for (int i = 0; i < 70; ++i) emoji += u"\U0001F600";
  kept = SanitizeFileName(emoji.data(), -1);
  EXPECT_EQ(kept % 2, 0);
  EXPECT_LE(kept / 2 * 4, 255 - kQueueSuffixBytes);
}

TEST_F(Settings, IniFileCutsLongValues) {
  IniFile file;
  EXPECT_TRUE(file.SetPath(IniPath));
  std::u16string value(3000, u'v');
  EXPECT_TRUE(file.WriteString(u"S", u"K", value.c_str()));
  EXPECT_EQ(file.ReadString(u"S", u"K", u"").Length(), 2046);
  EXPECT_TRUE(file.ReadString(u"S", u"missing", u"dflt").Equals(u"dflt"));
  EXPECT_FALSE(file.WriteString(u"S", u"bad=key", u"x"));
}

TEST_F(Settings, RegistryReadsPlainTextOnly) {
  Registry registry;
  EXPECT_FALSE(registry.ReadString(u"x", PrinterName));
  ASSERT_TRUE(registry.OpenWrite(HKEY_CURRENT_USER, u"Software\\Test\\Stikora"));
  std::u16string longText(1000, u'w');
  EXPECT_TRUE(registry.WriteString(u"Long", vessa::UniStr(longText.c_str())));
  const char16_t expand[] = u"%HOME%";
  ASSERT_EQ(RegSetValueExW(registry.Key(), u"Expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand),
                           sizeof(expand)),
            0);
  DWORD number = 5;
  ASSERT_EQ(RegSetValueExW(registry.Key(), u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), 0);
  registry.Close();

  ASSERT_TRUE(registry.OpenRead(HKEY_CURRENT_USER, u"Software\\Test\\Stikora"));
  vessa::UniStr out(u"old");
  EXPECT_TRUE(registry.ReadString(u"Long", out));
  EXPECT_EQ(out.Length(), 1000);
  out = u"old";
  EXPECT_FALSE(registry.ReadString(u"Expand", out));
  EXPECT_TRUE(out.IsEmpty());
  out = u"old";
  EXPECT_FALSE(registry.ReadString(u"Number", out));
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_FALSE(registry.ReadString(u"Missing", out));
  // Opened for reading only, a missing key is not made.
  EXPECT_FALSE(registry.OpenRead(HKEY_CURRENT_USER, u"Software\\Test\\Nothing"));
  EXPECT_FALSE(registry.WriteString(u"x", out));
}

TEST_F(Settings, InstallPathAndFirewallEntry) {
  StoreInstallPath();
  Registry registry;
  ASSERT_TRUE(registry.OpenRead(HKEY_LOCAL_MACHINE, u"Software\\Kevrant\\Stikora"));
  vessa::UniStr path;
  ASSERT_TRUE(registry.ReadString(u"Path", path));
  EXPECT_TRUE(path.Equals(ExePath));

  vessa::UniStr program = GetProgramPath();
  EXPECT_TRUE(AddFirewallException(u"Stikora", program.CStr()));
  char16_t name[64] = {};
  BOOL enabled = FALSE;
  ASSERT_TRUE(Platform_FirewallQueryApplication(program.CStr(), name, 64, &enabled));
  EXPECT_EQ(std::u16string(name), u"Stikora");
  EXPECT_TRUE(enabled);
  EXPECT_TRUE(RemoveFirewallException(program.CStr()));
  EXPECT_FALSE(Platform_FirewallQueryApplication(program.CStr(), name, 64, &enabled));
  EXPECT_FALSE(RemoveFirewallException(program.CStr()));
}

TEST_F(Settings, VersionText) {
  ASSERT_TRUE(Platform_SetProgramVersion("3.1.4.15"));
  EXPECT_TRUE(GetFileVersionText(GetProgramPath().CStr()).Equals(u"3.1.4.15"));
  EXPECT_TRUE(GetFileVersionText(u"C:\\other.exe").IsEmpty());
  EXPECT_FALSE(GetLastErrorText().IsEmpty());
}

}  // namespace

const auto* g_world = ::testing::AddGlobalTestEnvironment(new stikora_test::ProcessWorld);
