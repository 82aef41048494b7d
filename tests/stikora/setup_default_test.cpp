// The embedded default setup as a newcomer meets it: after stikora-setup on
// an empty data folder, documents printed to the virtual printer get label
// sizes from the file printer's label papers, and print on those papers.
// poppler's headers before Qt's (Qt's keyword macros clash with glib).
#include "print_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QComboBox>
#include <QTimer>
#include <QTreeWidget>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Devicepaper.h"
#include "Job.h"
#include "Main.h"
#include "Printcommands.h"
#include "Winbridge.h"
#include "save_faults.h"

using namespace stikora;

extern char** environ;

using namespace AppSettings;
using namespace printtest;
using stikora_test::PumpUntil;

namespace {

const std::string kSetup = std::string(VESSA_BIN_DIR) + "/tools/setup-default/stikora-setup";
const std::string kVirtualPrinter = std::string(VESSA_BIN_DIR) + "/tools/virtual-printer/virtual-printer";

// A child process; its exit code, or -1 when it does not end in time. The
// Qt loop runs meanwhile, so that a child talking to this process's windows
// gets its answers. With `output`, the child's standard output goes there.
int RunChild(const std::vector<std::string>& words, int milliseconds = 30000, const std::string& output = "") {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty())
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  bool ended = PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, milliseconds);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class FreshSetup : public PrintWorld {
 protected:
  void SetUp() override {
    PrintWorld::SetUp();
    ASSERT_FALSE(fs::exists(root + "/printers")) << "the store must be made by its first use";
    ASSERT_EQ(RunChild({kSetup, program}), 0);
    SetAutoAnswer([](QDialog*) { return IDOK; });
    SetTrayAvailableOverride(1);
    JobList.Clear();
    DevicePaperList.Clear();
    MemBuf_Clear(CurrentDevMode.Handle());
    RunState.CancelRequested = false;
    DebugMode = false;
    form = std::make_unique<TStikoraMainForm>();
    form->loadTimer->stop();
  }
  void TearDown() override {
    form.reset();
    JobList.Clear();
    DevicePaperList.Clear();
    MemBuf_Clear(CurrentDevMode.Handle());
    SetAutoAnswer(nullptr);
    SetTrayAvailableOverride(-1);
    PrintWorld::TearDown();
  }

  // Prints a PDF of `pages` pages of w x h mm to the virtual printer, as any
  // program would, and waits for its rows. Answers the path the command
  // reports for the saved file.
  std::string PrintToQueue(const std::string& title, double w, double h, int pages) {
    std::vector<pdftest::Page> list;
    for (int i = 0; i < pages; ++i) list.push_back(pdftest::Page::Mm(w, h).RectMm(5 + i, 5, 10, 10));
    fs::path pdf = fs::path(root) / "document.pdf";
    std::ofstream(pdf, std::ios::binary) << pdftest::Make(list);
    int before = form->listView->topLevelItemCount();
    const std::string output = root + "/printed.txt";
    EXPECT_EQ(RunChild({kVirtualPrinter, "print", pdf.string(), "--title", title}, 30000, output), 0) << title;
    EXPECT_TRUE(PumpUntil([&] { return form->listView->topLevelItemCount() == before + pages; }, 20000))
        << title << ": " << form->listView->topLevelItemCount() << " rows";
    std::string reported = ReadAll(output);
    if (!reported.empty() && reported.back() == '\n') reported.pop_back();
    return reported;
  }
  std::vector<std::string> LabelSizes() const {
    std::vector<std::string> out;
    for (int i = 0; i < form->listView->topLevelItemCount(); ++i)
      out.push_back(form->listView->topLevelItem(i)->text(colLabelSize).toStdString());
    return out;
  }

  std::vector<std::string> DocumentNames() const {
    std::vector<std::string> out;
    for (int i = 0; i < form->listView->topLevelItemCount(); ++i)
      out.push_back(form->listView->topLevelItem(i)->text(colDocument).toStdString());
    return out;
  }

  std::unique_ptr<TStikoraMainForm> form;
};

// The common label sizes each have a paper of their own, so a label of such a
// size keeps its size through the queue and prints whole on its own paper.
TEST_F(FreshSetup, CommonLabelSizesGetTheirOwnPapersAndPrintOnPagesOfTheirSize) {
  EXPECT_EQ(form->cmbPrinter->currentText(), QString::fromUtf16(PLATFORM_DEFAULT_FILE_PRINTER));
  EXPECT_EQ(form->cmbPaperSize->currentText(), QStringLiteral("4 x 6 in"));

  const struct Label {
    const char* title;
    double width, height;  // mm, as the document's page is drawn
    const char* paper;     // the label size its row shows
  } labels[] = {
      {"address", 62, 29, "29.0 x 62.0"},
      {"small", 50, 30, "30.0 x 50.0"},
      {"shipping", 102, 51, "51.0 x 102.0"},
      {"parcel", 100, 150, "100.0 x 150.0"},
      {"four by six", 101.6, 152.4, "101.6 x 152.4"},
      {"tall", 62, 100, "62.0 x 100.0"},
      {"square", 100, 100, "100.0 x 100.0"},
  };
  std::vector<std::string> want;
  for (const Label& label : labels) {
    PrintToQueue(label.title, label.width, label.height, 1);
    want.push_back(label.paper);
  }
  EXPECT_EQ(LabelSizes(), want);
  // Each size names a device paper of the setup, not merely the nearest one.
  for (const Label& label : labels)
    EXPECT_NE(FindDevicePaperByName(DevicePaperList, ToUniStr(QString(label.paper))), nullptr) << label.paper;

  form->cmbRange->setCurrentIndex(0);
  btnPrintByLabelClick(*form, nullptr);
  EXPECT_EQ(form->listView->topLevelItemCount(), 0) << "printed rows leave the queue";

  std::vector<Printed> docs = Documents();
  ASSERT_EQ(docs.size(), std::size(labels));
  for (size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(labels[i].title);
    Pdf pdf(docs[i].pdf);
    ASSERT_EQ(pdf.Pages(), 1);
    auto [w, h] = PdfPage(pdf, 0).SizeMm();
    EXPECT_NEAR(std::min(w, h), std::min(labels[i].width, labels[i].height), 0.2);
    EXPECT_NEAR(std::max(w, h), std::max(labels[i].width, labels[i].height), 0.2);
  }
}

// What the virtual printer reports is the file the queue takes, under the
// name its rows show: a second document of a name the queue holds already is
// saved under the next number, and a title ending in ".pdf" keeps one.
TEST_F(FreshSetup, TheSavedNameReportedIsTheOneTheRowsShow) {
  const std::string queue = root + "/c/Stikora/queue/";
  EXPECT_EQ(PrintToQueue("same", 62, 29, 1), queue + "same.pdf");
  EXPECT_EQ(PrintToQueue("same", 62, 29, 1), queue + "same(2).pdf");
  EXPECT_EQ(PrintToQueue("cups \xeb\xb0\xb0\xec\x86\xa1.pdf", 62, 29, 1), queue + "cups \xeb\xb0\xb0\xec\x86\xa1.pdf");
  EXPECT_EQ(DocumentNames(), (std::vector<std::string>{"same", "same(2)", "cups \xeb\xb0\xb0\xec\x86\xa1"}));
  EXPECT_EQ(stikora_test::NamesIn(queue),
            (std::set<std::string>{"same.label", "same(2).label", "cups \xeb\xb0\xb0\xec\x86\xa1.label"}));
}

// A second run, after the user changed the papers and the choice, keeps them.
TEST_F(FreshSetup, RunningAgainKeepsWhatTheUserChanged) {
  fs::path model = fs::path(root) / "c" / "Stikora" / "device" / "Vessa PDF File Printer";
  ASSERT_TRUE(fs::exists(model / "DevicePaper.ini"));
  std::set<std::string> made{"DevicePaper.ini"};
  for (const char* name : {"101.6 x 152.4", "100.0 x 150.0", "100.0 x 100.0", "62.0 x 100.0", "30.0 x 50.0",
                           "29.0 x 62.0", "51.0 x 102.0"}) {
    EXPECT_TRUE(fs::exists(model / (std::string(name) + ".devmode"))) << name;
    made.insert(std::string(name) + ".devmode");
  }
  // Each file was made whole beside its place: no temporary is left.
  EXPECT_EQ(stikora_test::NamesIn(model), made);
  EXPECT_EQ(stikora_test::NamesIn(program + "/lib"),
            (std::set<std::string>{"Segment.label", "SizeMapping.ini", "Stikora_Driver_Init.devmode"}));
  std::ofstream(model / "DevicePaper.ini", std::ios::binary) << "[80.0 x 40.0]\r\nWIDTH=80\r\nLENGTH=40\r\n";
  fs::remove(model / "62.0 x 100.0.devmode");
  WriteIni("[PRINT]\r\nPRINTER_NAME=Somewhere Else\r\n");
  ASSERT_EQ(RunChild({kSetup, program}), 0);
  EXPECT_EQ(ReadAll(model / "DevicePaper.ini"), "[80.0 x 40.0]\r\nWIDTH=80\r\nLENGTH=40\r\n");
  EXPECT_FALSE(fs::exists(model / "62.0 x 100.0.devmode"));
  EXPECT_EQ(ReadIni(), "[PRINT]\r\nPRINTER_NAME=Somewhere Else\r\n");
}

const auto* g_world = ::testing::AddGlobalTestEnvironment(new stikora_test::ProcessWorld);

}  // namespace
