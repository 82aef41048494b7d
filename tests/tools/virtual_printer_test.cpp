// The virtual printer as a command and as a backend run by hand: the driver's
// side of the conversation with a receiver window of this process, the road
// without a receiver, and what it refuses.
#include <pwd.h>

#include "platform/profile.h"
#include "virtual_printer_fixture.h"

using namespace vp_test;

namespace {

const auto* g_world = ::testing::AddGlobalTestEnvironment(new ProcessWorld);

std::string CurrentUser() {
  struct passwd* entry = getpwuid(getuid());
  return entry ? entry->pw_name : "";
}

// "yyyymmdd_hhnnss_zzz.pdf"
bool IsTimeStampName(const std::string& name) {
  const std::string shape = "########_######_###.pdf";
  if (name.size() != shape.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (shape[i] == '#' ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != shape[i]) return false;
  return true;
}

class VirtualPrinter : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    pdf = MakePdf(root + "/docs/Invoice 7.pdf", 3);
  }
  std::string pdf;
};

TEST_F(VirtualPrinter, ReceiverNamesTheFileAndHearsEveryStepInOrder) {
  fs::create_directories(queue);
  FolderWatch watch(queue);
  Receiver receiver;
  receiver.saveAs = u"C:\\Stikora\\queue\\Invoice 7.pdf";
  bool completeAtSaved = false;
  std::vector<std::string> filesAtSaved;
  receiver.atSaved = [&] {
    completeAtSaved = readFile(queue + "/Invoice 7.pdf") == pdf;
    filesAtSaved = QueueFiles();
  };

  RunResult run = Run({"print", root + "/docs/Invoice 7.pdf", "--title", "Invoice 7"}, "", &watch);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, queue + "/Invoice 7.pdf\n");

  std::vector<std::string> expected{"StartDoc"};
  for (int page = 0; page < 3; ++page) expected.insert(expected.end(), {"PageStart", "PageEnd"});
  expected.insert(expected.end(), {"EndDoc", "DocSaved"});
  EXPECT_EQ(receiver.events, expected);
  EXPECT_TRUE(receiver.sameDocument);
  EXPECT_NE(receiver.document, 0);

  // The job is there while the document is on its way and gone after.
  EXPECT_EQ(receiver.jobsAtStart, std::vector<std::u16string>{u"Invoice 7"});
  EXPECT_EQ(receiver.jobsAtSaved, std::vector<std::u16string>{u"Invoice 7"});
  EXPECT_TRUE(Receiver::Jobs(kPrinter).empty());

  // Announced only once it was whole under its name, with nothing beside it.
  EXPECT_TRUE(completeAtSaved);
  EXPECT_EQ(filesAtSaved, std::vector<std::string>{"Invoice 7.pdf"});
  EXPECT_EQ(QueueFiles(), std::vector<std::string>{"Invoice 7.pdf"});
  EXPECT_FALSE(receiver.KeyExists());

  // Written under a name no scan for "*.pdf" takes, then moved into place.
  ASSERT_FALSE(watch.created.empty());
  for (const auto& name : watch.created) EXPECT_FALSE(EndsWithPdfAnyCase(name)) << name;
  EXPECT_EQ(watch.movedIn, std::vector<std::string>{"Invoice 7.pdf"});
}

TEST_F(VirtualPrinter, TakenNameGetsTheNextNumberAndTheOldFileStays) {
  fs::create_directories(queue);
  std::ofstream(queue + "/Label.pdf") << "older";
  std::ofstream(queue + "/Label(2).pdf") << "older too";
  Receiver receiver;
  receiver.saveAs = u"C:\\Stikora\\queue\\Label.pdf";
  RunResult run = Run({"print", root + "/docs/Invoice 7.pdf"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, queue + "/Label(3).pdf\n");
  EXPECT_EQ(readFile(queue + "/Label.pdf"), "older");
  EXPECT_EQ(readFile(queue + "/Label(2).pdf"), "older too");
  EXPECT_EQ(readFile(queue + "/Label(3).pdf"), pdf);
  // The title defaults to the file's name without ".pdf".
  EXPECT_EQ(receiver.jobsAtStart, std::vector<std::u16string>{u"Invoice 7"});
}

// A document the label queue has claimed ("Label.pdf" renamed "Label.label")
// still holds its name: the next one of that name is saved, and reported, as
// the name the queue's row shows, whoever chose the name.
TEST_F(VirtualPrinter, NameTheQueueHasClaimedCountsAsTakenAndTheSavedNameIsReported) {
  for (bool withReceiver : {true, false}) {
    SCOPED_TRACE(withReceiver ? "receiver names the file" : "no receiver");
    fs::remove_all(queue);
    fs::create_directories(queue);
    std::ofstream(queue + "/Label.label") << "claimed";
    std::ofstream(queue + "/Label(2).pdf") << "waiting";
    std::unique_ptr<Receiver> receiver;
    if (withReceiver) {
      receiver = std::make_unique<Receiver>();
      receiver->saveAs = u"C:\\Stikora\\queue\\Label.pdf";
    }
    RunResult run = Run({"print", root + "/docs/Invoice 7.pdf", "--title", "Label"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, queue + "/Label(3).pdf\n");
    EXPECT_EQ(QueueFiles(), (std::vector<std::string>{"Label(2).pdf", "Label(3).pdf", "Label.label"}));
    EXPECT_TRUE(readFile(queue + "/Label(3).pdf") == pdf);
    EXPECT_EQ(readFile(queue + "/Label.label"), "claimed");
  }
}

// A title that ends in ".pdf" (a PDF viewer's job, a CUPS job's title) names
// the document without it, so its file has one ".pdf": from the command and
// from the backend alike.
TEST_F(VirtualPrinter, TitleEndingInPdfKeepsOneExtension) {
  const std::string doc = root + "/docs/Invoice 7.pdf";
  const struct Case {
    std::vector<std::string> args;
    const char* argv0;  // "stikora:/" runs the backend
    std::u16string job;
    const char* file;
  } cases[] = {
      {{"print", doc, "--title", "cups \xeb\xb0\xb0\xec\x86\xa1.pdf"}, "", u"cups \ubc30\uc1a1",
       "cups \xeb\xb0\xb0\xec\x86\xa1.pdf"},
      {{"print", doc, "--title", "Report.PDF"}, "", u"Report", "Report.pdf"},
      {{"51", CurrentUser(), "cups \xeb\xb0\xb0\xec\x86\xa1.pdf", "1", "", doc}, "stikora:/",
       u"cups \ubc30\uc1a1", "cups \xeb\xb0\xb0\xec\x86\xa1.pdf"},
      {{"print", doc, "--title", ".pdf"}, "", u".pdf", ".pdf.pdf"},  // no name left without it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(queue);
    {
      Receiver receiver;  // answers without naming the file
      RunResult run = Run(c.args, c.argv0);
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(receiver.jobsAtStart, std::vector<std::u16string>{c.job});
    }
    EXPECT_EQ(QueueFiles(), std::vector<std::string>{c.file});
  }
}

TEST_F(VirtualPrinter, ReceiverThatWritesNoNameLeavesTheQueueFolderAndMissingFoldersAreMade) {
  Receiver receiver;  // answers, but writes no options
  RunResult run = Run({"print", root + "/docs/Invoice 7.pdf", "--title", "Memo"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(QueueFiles(), std::vector<std::string>{"Memo.pdf"});
  EXPECT_TRUE(receiver.Saw("DocSaved"));
}

TEST_F(VirtualPrinter, PlaceTheReceiverNamesThatCannotBeWrittenFallsBackToTheQueueFolder) {
  unsetenv("VESSA_DRIVE_Q");
  Receiver receiver;
  receiver.saveAs = u"Q:\\Nowhere\\Lost.pdf";
  RunResult run = Run({"print", root + "/docs/Invoice 7.pdf", "--title", "Kept"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, queue + "/Kept.pdf\n");
  EXPECT_EQ(readFile(queue + "/Kept.pdf"), pdf);
  EXPECT_TRUE(receiver.Saw("DocSaved"));
}

// The road without anyone to tell: no receiver value, a receiver whose
// process has gone, and a value that names no window at all.
TEST_F(VirtualPrinter, WithoutAReceiverTheDocumentStillReachesTheQueueFolder) {
  for (const char* setup : {"no value", "process gone", "no such window"}) {
    SCOPED_TRACE(setup);
    fs::remove_all(queue);
    RegDeleteKeyW(HKEY_CURRENT_USER, kDriverReceiverKey);
    DWORD id = 0;
    if (std::string(setup) == "process gone") {
      int pipeEnds[2];
      ASSERT_EQ(pipe(pipeEnds), 0);
      pid_t child = fork();
      if (child == 0) {
        HWND window = Platform_CreateWindow(u"TStikoraMainForm", u"Stikora", DefWindowProcW, nullptr);
        DWORD made = PLATFORM_HWND_ID(window);
        (void)!write(pipeEnds[1], &made, sizeof made);
        _exit(0);
      }
      ASSERT_EQ(read(pipeEnds[0], &id, sizeof id), ssize_t(sizeof id));
      close(pipeEnds[0]);
      close(pipeEnds[1]);
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_NE(id, 0u);
    } else if (std::string(setup) == "no such window") {
      id = 0x1234567;
    }
    if (id) {
      HKEY key = nullptr;
      RegCreateKeyExW(HKEY_CURRENT_USER, kDriverReceiverKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
      RegSetValueExW(key, kReceiverValueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&id), sizeof id);
      RegCloseKey(key);
    }
    RunResult run = Run({"print", root + "/docs/Invoice 7.pdf", "--title", "Order: 12?"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(QueueFiles(), std::vector<std::string>{"Order_ 12_.pdf"});
    EXPECT_EQ(readFile(queue + "/Order_ 12_.pdf"), pdf);
    EXPECT_TRUE(Receiver::Jobs(kPrinter).empty());
  }
}

TEST_F(VirtualPrinter, WithoutAReceiverTheProgramsQueueSettingAndATimeStampForAnEmptyTitle) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Kevrant\\Stikora", 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr),
            0);
  const std::u16string program = u"C:\\Program\\";
  RegSetValueExW(key, u"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                 DWORD((program.size() + 1) * 2));
  RegCloseKey(key);
  fs::create_directories(root + "/c/Program");
  ASSERT_TRUE(WritePrivateProfileStringW(u"CONFIG", u"QUE_PATH", u"  C:\\Labels\\in  ", u"C:\\Program\\Stikora.ini"));

  RunResult run = Run({"print", root + "/docs/Invoice 7.pdf", "--title="});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> files = FilesIn(root + "/c/Labels/in");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(IsTimeStampName(files[0])) << files[0];
  EXPECT_FALSE(fs::exists(queue));
}

// Cancelled while the receiver holds the start of the document (as the
// program does while it asks for the number of copies): neither the job, nor
// the document's options, nor a file stays behind. The same for the command
// and for the backend, whose job the scheduler cancels with SIGTERM.
TEST_F(VirtualPrinter, CancelledWhileTheStartIsHeldLeavesNothingBehind) {
  const std::string doc = root + "/docs/Invoice 7.pdf";
  const std::vector<std::string> command{"print", doc, "--title", "Held"};
  const std::vector<std::string> backend{"31", CurrentUser(), "Held", "1", "", doc};
  for (bool asBackend : {false, true}) {
    SCOPED_TRACE(asBackend ? "backend" : "command");
    Receiver receiver;
    receiver.saveAs = u"C:\\Stikora\\queue\\Held.pdf";
    bool ended = false;
    receiver.atStart = [&] {
      kill(running, SIGTERM);
      ended = WaitForEnd(10);
    };
    RunResult run = asBackend ? Run(backend, "stikora:/") : Run(command);
    EXPECT_TRUE(ended);
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_EQ(receiver.events, std::vector<std::string>{"StartDoc"});
    EXPECT_EQ(receiver.jobsAtStart, std::vector<std::u16string>{u"Held"});
    EXPECT_TRUE(Receiver::Jobs(kPrinter).empty());
    EXPECT_FALSE(receiver.KeyExists());
    EXPECT_TRUE(QueueFiles().empty());
  }
}

// A document number's options left behind by an earlier run are never taken
// for a new document's.
TEST_F(VirtualPrinter, LeftoverOptionsOfAnEarlierDocumentAreNotTaken) {
  for (LPARAM id = 1; id <= 32; ++id) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, Receiver::KeyName(id).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                    nullptr);
    const std::u16string stale = u"C:\\Elsewhere\\stale.pdf";
    RegSetValueExW(key, kOptSaveFullFileName, 0, REG_SZ, reinterpret_cast<const BYTE*>(stale.c_str()),
                   DWORD((stale.size() + 1) * 2));
    RegCloseKey(key);
  }
  Receiver receiver;  // answers without writing options
  bool keyAtStart = true;
  receiver.atStart = [&] { keyAtStart = receiver.KeyExists(); };
  RunResult run = Run({"print", root + "/docs/Invoice 7.pdf", "--title", "Fresh"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_GE(receiver.document, 1);
  ASSERT_LE(receiver.document, 32);
  EXPECT_FALSE(keyAtStart);
  EXPECT_EQ(QueueFiles(), std::vector<std::string>{"Fresh.pdf"});
  EXPECT_FALSE(fs::exists(root + "/c/Elsewhere"));
}

TEST_F(VirtualPrinter, NamedPrinterIsFoundWithoutRegardToCase) {
  Receiver receiver;
  RunResult run = Run({"print", "--printer", "pdf-xchange FOR stikora", root + "/docs/Invoice 7.pdf"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(receiver.jobsAtStart, std::vector<std::u16string>{u"Invoice 7"});
}

TEST_F(VirtualPrinter, RefusesWhatItCannotPrintAndLeavesNothingBehind) {
  std::ofstream(root + "/docs/notes.txt") << "plain text, not a document";
  std::ofstream(root + "/docs/broken.pdf") << "%PDF-1.4\nnothing more";
  const std::string doc = root + "/docs/Invoice 7.pdf";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{}, 2, "Usage:"},
      {{"print"}, 2, "Usage:"},
      {{"print", doc, "--bogus"}, 2, "unknown option --bogus"},
      {{"print", doc, doc}, 2, "one file at a time"},
      {{"print", doc, "--printer"}, 2, "--printer needs a name"},
      {{"print", root + "/docs/missing.pdf"}, 1, "cannot read"},
      {{"print", root + "/docs/notes.txt"}, 1, "not a PDF"},
      {{"print", root + "/docs/broken.pdf"}, 1, "cannot be read"},
      {{"print", doc, "--printer", "PDF File Printer"}, 1, "not a printer on the virtual PDF driver"},
  };
  Receiver receiver;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(nothing)") : c.args.back());
    RunResult run = Run(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  EXPECT_TRUE(receiver.events.empty());
  EXPECT_TRUE(QueueFiles().empty());
  EXPECT_TRUE(Receiver::Jobs(kPrinter).empty());
}

// ---- the backend, run by hand as the scheduler would ------------------------------

TEST_F(VirtualPrinter, BackendAnswersDeviceDiscovery) {
  RunResult run = Run({}, "stikora");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("direct stikora:/ ", 0), 0u) << run.out;
}

TEST_F(VirtualPrinter, BackendDeliversFromItsFileOrItsInputAsTheJobsUser) {
  setenv("DEVICE_URI", "stikora:/", 1);
  Receiver receiver;
  receiver.saveAs = u"C:\\Stikora\\queue\\From backend.pdf";
  const std::string doc = root + "/docs/Invoice 7.pdf";
  RunResult run = Run({"17", CurrentUser(), "Shipping label", "1", "", doc}, "stikora:/");
  EXPECT_EQ(run.status, 0) << run.err;
  run = Run({"18", CurrentUser(), "Shipping label", "1", ""}, "stikora:/", nullptr, doc);
  EXPECT_EQ(run.status, 0) << run.err;
  unsetenv("DEVICE_URI");
  EXPECT_EQ(QueueFiles(), (std::vector<std::string>{"From backend(2).pdf", "From backend.pdf"}));
  EXPECT_EQ(readFile(queue + "/From backend(2).pdf"), pdf);
  EXPECT_EQ(receiver.jobsAtStart, std::vector<std::u16string>{u"Shipping label"});
  EXPECT_EQ(std::count(receiver.events.begin(), receiver.events.end(), "DocSaved"), 2);
}

TEST_F(VirtualPrinter, BackendRefusesUnknownUsersForeignUsersAndWhatIsNoPdf) {
  std::ofstream(root + "/docs/page.ps") << "%!PS-Adobe-3.0\nshowpage\n";
  struct Case {
    std::string user, file;
    int status;
    const char* says;
  } cases[] = {
      {"no-such-user-vp", root + "/docs/Invoice 7.pdf", 5, "no such user"},
      {"", root + "/docs/Invoice 7.pdf", 5, "no user"},
      {CurrentUser(), root + "/docs/page.ps", 5, "not a PDF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + " " + c.file);
    RunResult run = Run({"9", c.user, "t", "1", "", c.file}, "stikora:/");
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  // Another user's job needs the rights to become that user.
  if (getuid() != 0) {
    RunResult run = Run({"9", "root", "t", "1", "", root + "/docs/Invoice 7.pdf"}, "stikora:/");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("needs root rights"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(QueueFiles().empty());
  // The scheme is the backend's own.
  setenv("DEVICE_URI", "ipp://printer/", 1);
  RunResult run = Run({"9", CurrentUser(), "t", "1", "", root + "/docs/Invoice 7.pdf"}, "stikora");
  unsetenv("DEVICE_URI");
  EXPECT_EQ(run.status, 1);
}

// With root rights the backend becomes the job's user: it still reads the
// scheduler's spool file, but writes as that user into that user's world.
TEST_F(VirtualPrinter, BackendWithRootRightsActsAsTheJobsUser) {
  struct passwd* nobody = getpwnam("nobody");
  if (getuid() != 0 || !nobody) GTEST_SKIP() << "needs root rights and the user nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  chmod(root.c_str(), 0711);
  std::string world = root + "/nobody";
  for (const char* sub : {"registry", "c", "runtime"}) fs::create_directories(world + "/" + sub);
  std::string spool = root + "/docs/d00042-001";
  fs::copy_file(root + "/docs/Invoice 7.pdf", spool);
  chmod(spool.c_str(), 0600);  // the scheduler's spool file: root's alone
  for (const auto& entry : fs::recursive_directory_iterator(world)) (void)!chown(entry.path().c_str(), uid, gid);
  (void)!chown(world.c_str(), uid, gid);
  chmod((world + "/runtime").c_str(), 0700);

  std::vector<std::pair<const char*, std::string>> saved;
  for (const char* name : {"VESSA_REGISTRY", "VESSA_DRIVE_C", "VESSA_PRINTERS", "XDG_RUNTIME_DIR"})
    saved.emplace_back(name, getenv(name) ? getenv(name) : "");
  setenv("VESSA_REGISTRY", (world + "/registry").c_str(), 1);
  setenv("VESSA_DRIVE_C", (world + "/c").c_str(), 1);
  setenv("VESSA_PRINTERS", (world + "/printers").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (world + "/runtime").c_str(), 1);
  RunResult run = Run({"42", "nobody", "Packing list", "1", "", spool}, "stikora:/");
  for (const auto& [name, value] : saved) setenv(name, value.c_str(), 1);

  ASSERT_EQ(run.status, 0) << run.err;
  std::string file = world + "/c/Stikora/queue/Packing list.pdf";
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0) << run.err;
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(readFile(file), pdf);
}

}  // namespace
