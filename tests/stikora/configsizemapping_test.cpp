#include "Configsizemapping.h"

#include <QHeaderView>

#include <memory>

#include "Common.h"
#include "Sizemapping.h"
#include "listdialog_fixture.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "stikora_fixture.h"

using namespace stikora;

using namespace AppSettings;
using namespace stikora_test;

namespace {

class SizeMappingDialog : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    fs::create_directories(root + "/c/lib");
    LibPath = u"C:\\lib\\";
    SizeMappingList.Clear();
  }
  void TearDown() override {
    Platform_FileFaultClear();
    form.reset();
    answers.reset();
    SizeMappingList.Clear();
    World::TearDown();
  }
  std::string FileText() const { return stikora_test::FileText(root + "/c/lib/SizeMapping.ini"); }
  TConfigSizeMappingForm& Open() {
    answers = std::make_unique<DialogAnswers>();
    form = std::make_unique<TConfigSizeMappingForm>();
    form->show();
    return *form;
  }
  // Adds through the edit bar; the values are typed as given.
  void Enter(const char* w, const char* l, const char* tol, const char* lw, const char* ll) {
    Type(form->edtWidth, QString::fromUtf8(w));
    Type(form->edtLength, QString::fromUtf8(l));
    Type(form->edtTolerance, QString::fromUtf8(tol));
    Type(form->edtLabelWidth, QString::fromUtf8(lw));
    Type(form->edtLabelLength, QString::fromUtf8(ll));
  }
  void Add(const char* w, const char* l, const char* tol, const char* lw, const char* ll) {
    Click(form->btnAdd);
    Enter(w, l, tol, lw, ll);
    Click(form->btnAddUpdate);
  }
  QStringList Sizes() const { return Column(form->listView, TConfigSizeMappingForm::colSize); }

  std::unique_ptr<DialogAnswers> answers;
  std::unique_ptr<TConfigSizeMappingForm> form;
};

TEST_F(SizeMappingDialog, ControlsCarryTheirNamesAndTexts) {
  SizeMappingList.Add(40, 60, 1, 50, 100);
  SizeMappingList.Add(30, 30, 0.5, 30, 40);
  TConfigSizeMappingForm& f = Open();
  EXPECT_EQ(f.objectName(), QStringLiteral("TConfigSizeMappingForm"));
  EXPECT_EQ(f.windowTitle(), QStringLiteral("라벨 크기 매핑"));
  EXPECT_EQ(f.size(), QSize(658, 357));
  EXPECT_TRUE(f.windowFlags() & Qt::WindowMinimizeButtonHint);
  struct Named {
    QAbstractButton* button;
    const char* text;
  } buttons[] = {{f.btnAdd, "추가"},          {f.btnUpdate, "수정"},        {f.btnDelete, "삭제"},
                 {f.btnDeleteAll, "모두 삭제"}, {f.btnUp, "위로 이동"},      {f.btnDown, "아래로 이동"},
                 {f.btnAddUpdateCancel, "취소"}, {f.btnClose, "닫기"}};
  for (const Named& b : buttons) EXPECT_EQ(b.button->text(), QString::fromUtf8(b.text));
  QStringList headers;
  for (int i = 0; i < f.listView->columnCount(); ++i) headers << f.listView->headerItem()->text(i);
  EXPECT_EQ(headers, (QStringList{"우선 순위", "width", "length", "labelWidth", "labelLength", "이미지 크기",
                                  "허용 오차", "라벨 크기"}));
  for (int hidden : {1, 2, 3, 4}) EXPECT_TRUE(f.listView->isColumnHidden(hidden));
  EXPECT_TRUE(f.header1->isVisible());
  EXPECT_FALSE(f.header2->isVisible());
  EXPECT_EQ(Column(f.listView, 0), (QStringList{"1", "2"}));
  EXPECT_EQ(Sizes(), (QStringList{"40.0 x 60.0", "30.0 x 30.0"}));
  EXPECT_EQ(Column(f.listView, TConfigSizeMappingForm::colTolerance), (QStringList{"1", "0.5"}));
  EXPECT_EQ(Column(f.listView, TConfigSizeMappingForm::colLabelSize), (QStringList{"50.0 x 100.0", "30.0 x 40.0"}));
}

TEST_F(SizeMappingDialog, AddingSortsTheSidesAndSavesAtOnce) {
  TConfigSizeMappingForm& f = Open();
  Click(f.btnAdd);
  EXPECT_TRUE(f.header2->isVisible());
  EXPECT_FALSE(f.header1->isVisible());
  EXPECT_EQ(f.btnAddUpdate->text(), QStringLiteral("추가"));
  EXPECT_EQ(f.edtTolerance->text(), QStringLiteral("1.0"));
  EXPECT_FALSE(f.listView->isEnabled());
  EXPECT_FALSE(f.btnClose->isEnabled());
  EXPECT_FALSE(f.CloseEnabled());
  Enter("60", "40", "0", "100", "50");
  Click(f.btnAddUpdate);
  EXPECT_TRUE(answers->boxes.empty());
  EXPECT_FALSE(f.Editing());
  EXPECT_TRUE(f.listView->isEnabled());
  EXPECT_TRUE(f.btnClose->isEnabled());
  EXPECT_TRUE(f.CloseEnabled());
  ASSERT_EQ(SizeMappingList.Count(), 1);
  EXPECT_EQ(SizeMappingList[0].width, 40);
  EXPECT_EQ(SizeMappingList[0].length, 60);
  EXPECT_EQ(SizeMappingList[0].tolerance, 0);
  EXPECT_EQ(SizeMappingList[0].labelWidth, 50);
  EXPECT_EQ(SizeMappingList[0].labelLength, 100);
  EXPECT_EQ(Sizes(), QStringList{"40.0 x 60.0"});
  EXPECT_EQ(SelectedRow(f.listView), 0);
  EXPECT_EQ(FileText(), "[40.0 x 60.0]\nWIDTH=40\nLENGTH=60\nTOLERANCE=0\nLABEL_WIDTH=50\nLABEL_LENGTH=100\n");

  // Enter in the last edit adds as the button does; the entry goes last.
  Click(f.btnAdd);
  Enter(" 62.25", "100", "2", "62.5", "100");
  PressEnter(f.edtLabelLength);
  EXPECT_FALSE(f.Editing());
  EXPECT_EQ(Sizes(), (QStringList{"40.0 x 60.0", "62.2 x 100.0"}));
  EXPECT_EQ(Column(f.listView, 0), (QStringList{"1", "2"}));
  EXPECT_EQ(SelectedRow(f.listView), 1);
  SizeMappingList.Load();
  ASSERT_EQ(SizeMappingList.Count(), 2);
  EXPECT_EQ(SizeMappingList[1].width, 62.25);
  EXPECT_EQ(SizeMappingList[1].labelWidth, 62.5);
}

TEST_F(SizeMappingDialog, RefusedInputKeepsTheEditOpen) {
  SizeMappingList.Add(40, 60, 1, 50, 100);
  TConfigSizeMappingForm& f = Open();
  const QString bad = QStringLiteral("잘 못 입력된 값이 있습니다.");
  const QString same = QStringLiteral("같은 크기가 이미 있습니다.");
  struct Case {
    const char *w, *l, *tol, *lw, *ll;
    QString message;  // empty: accepted
  } cases[] = {
      {"0", "40", "1", "10", "10", bad},     {"30", "-1", "1", "10", "10", bad},  {"30", "40", "1", "0", "10", bad},
      {"30", "40", "1", "10", "", bad},      {"30", "40", "-1", "10", "10", bad}, {"abc", "40", "1", "10", "10", bad},
      {"40.04", "60", "1", "10", "10", same}, {"60", "40", "1", "10", "10", same},
      {"30", "40", "abc", "10", "10", QString()},  // a tolerance that is no number reads as 0
  };
  for (const Case& c : cases) {
    size_t before = answers->boxes.size();
    Add(c.w, c.l, c.tol, c.lw, c.ll);
    if (c.message.isEmpty()) {
      EXPECT_EQ(answers->boxes.size(), before) << c.w << " " << c.tol;
      EXPECT_FALSE(f.Editing());
    } else {
      EXPECT_TRUE(answers->SaidError(c.message)) << c.w << " " << c.l << " " << c.tol;
      EXPECT_TRUE(f.Editing());
      Click(f.btnAddUpdateCancel);
    }
  }
  ASSERT_EQ(SizeMappingList.Count(), 2);
  EXPECT_EQ(SizeMappingList[1].tolerance, 0);
  EXPECT_EQ(Sizes(), (QStringList{"40.0 x 60.0", "30.0 x 40.0"}));
}

TEST_F(SizeMappingDialog, ChangingKeepsThePriorityAndMayKeepItsOwnSize) {
  SizeMappingList.Add(40, 60, 1, 50, 100);
  SizeMappingList.Add(30, 40, 1, 30, 40);
  TConfigSizeMappingForm& f = Open();
  Click(f.btnUpdate);
  EXPECT_TRUE(answers->SaidError(QStringLiteral("수정할 항목을 먼저 선택하세요.")));
  EXPECT_FALSE(f.Editing());

  ClickRow(f.listView, 0);
  Click(f.btnUpdate);
  EXPECT_EQ(f.btnAddUpdate->text(), QStringLiteral("수정"));
  EXPECT_EQ(f.edtWidth->text(), QStringLiteral("40"));
  EXPECT_EQ(f.edtLength->text(), QStringLiteral("60"));
  EXPECT_EQ(f.edtTolerance->text(), QStringLiteral("1"));
  EXPECT_EQ(f.edtLabelWidth->text(), QStringLiteral("50"));
  EXPECT_EQ(f.edtLabelLength->text(), QStringLiteral("100"));
  // Its own size is no duplicate; another entry's is.
  Type(f.edtTolerance, QStringLiteral("2.5"));
  Click(f.btnAddUpdate);
  EXPECT_EQ(answers->boxes.size(), 1u);
  EXPECT_FALSE(f.Editing());
  EXPECT_EQ(SizeMappingList[0].tolerance, 2.5);
  ClickRow(f.listView, 0);
  Click(f.btnUpdate);
  Type(f.edtWidth, QStringLiteral("40"));
  Type(f.edtLength, QStringLiteral("30"));
  Click(f.btnAddUpdate);
  EXPECT_TRUE(answers->SaidError(QStringLiteral("같은 크기가 이미 있습니다.")));
  Type(f.edtLength, QStringLiteral("70"));
  Click(f.btnAddUpdate);
  EXPECT_FALSE(f.Editing());
  EXPECT_EQ(Sizes(), (QStringList{"40.0 x 70.0", "30.0 x 40.0"}));
  EXPECT_EQ(Column(f.listView, 0), (QStringList{"1", "2"}));
  EXPECT_NE(FileText().find("[40.0 x 70.0]\nWIDTH=40\nLENGTH=70\nTOLERANCE=2.5\n"), std::string::npos);
}

TEST_F(SizeMappingDialog, DeletingAsksFirst) {
  SizeMappingList.Add(40, 60, 1, 50, 100);
  SizeMappingList.Add(30, 40, 1, 30, 40);
  SizeMappingList.Add(20, 30, 1, 20, 30);
  TConfigSizeMappingForm& f = Open();
  Click(f.btnDelete);
  EXPECT_TRUE(answers->SaidError(QStringLiteral("삭제할 항목을 먼저 선택하세요.")));

  ClickRow(f.listView, 1);
  answers->Answer({IDNO});
  Click(f.btnDelete);
  EXPECT_TRUE(answers->Asked(QStringLiteral("선택한 항목을 삭제하시겠습니까?")));
  EXPECT_EQ(SizeMappingList.Count(), 3);
  answers->Answer({IDYES});
  Click(f.btnDelete);
  EXPECT_EQ(Sizes(), (QStringList{"40.0 x 60.0", "20.0 x 30.0"}));
  EXPECT_EQ(Column(f.listView, 0), (QStringList{"1", "2"}));
  SizeMappingList.Load();
  ASSERT_EQ(SizeMappingList.Count(), 2);
  EXPECT_EQ(SizeMappingList[1].width, 20);

  answers->Answer({IDNO});
  Click(f.btnDeleteAll);
  EXPECT_TRUE(answers->Asked(QStringLiteral("모두 삭제하시겠습니까?")));
  EXPECT_EQ(f.listView->topLevelItemCount(), 2);
  answers->Answer({IDYES});
  Click(f.btnDeleteAll);
  EXPECT_EQ(f.listView->topLevelItemCount(), 0);
  EXPECT_EQ(SizeMappingList.Count(), 0);
  EXPECT_FALSE(fs::exists(root + "/c/lib/SizeMapping.ini"));
  // Nothing to delete: no question at all.
  size_t boxes = answers->boxes.size();
  Click(f.btnDeleteAll);
  EXPECT_EQ(answers->boxes.size(), boxes);
}

TEST_F(SizeMappingDialog, MovingSwapsNeighboursAndSaves) {
  SizeMappingList.Add(10, 10, 1, 10, 10);
  SizeMappingList.Add(20, 20, 1, 20, 20);
  SizeMappingList.Add(30, 30, 1, 30, 30);
  TConfigSizeMappingForm& f = Open();
  for (QAbstractButton* button : {static_cast<QAbstractButton*>(f.btnUp), static_cast<QAbstractButton*>(f.btnDown)}) {
    Click(button);
    EXPECT_TRUE(answers->SaidError(QStringLiteral("이동할 항목을 먼저 선택하세요.")));
  }
  size_t boxes = answers->boxes.size();
  ClickRow(f.listView, 0);
  Click(f.btnUp);  // the first cannot go higher
  ClickRow(f.listView, 2);
  Click(f.btnDown);  // nor the last lower
  EXPECT_EQ(answers->boxes.size(), boxes);
  EXPECT_EQ(Sizes(), (QStringList{"10.0 x 10.0", "20.0 x 20.0", "30.0 x 30.0"}));

  Click(f.btnUp);
  EXPECT_EQ(Sizes(), (QStringList{"10.0 x 10.0", "30.0 x 30.0", "20.0 x 20.0"}));
  EXPECT_EQ(SelectedRow(f.listView), 1);
  Click(f.btnUp);
  EXPECT_EQ(SelectedRow(f.listView), 0);
  Click(f.btnDown);
  Click(f.btnDown);
  EXPECT_EQ(Sizes(), (QStringList{"10.0 x 10.0", "20.0 x 20.0", "30.0 x 30.0"}));
  EXPECT_EQ(SelectedRow(f.listView), 2);
  Click(f.btnUp);
  EXPECT_EQ(Column(f.listView, 0), (QStringList{"1", "2", "3"}));
  SizeMappingList.Load();
  ASSERT_EQ(SizeMappingList.Count(), 3);
  EXPECT_EQ(SizeMappingList[1].width, 30);
  EXPECT_EQ(SizeMappingList[2].width, 20);
}

TEST_F(SizeMappingDialog, ClosingIsRefusedWhileEditing) {
  TConfigSizeMappingForm& f = Open();
  int finished = 0;
  QObject::connect(&f, &QDialog::finished, [&] { ++finished; });
  Click(f.btnAdd);
  f.close();
  QTest::keyClick(&f, Qt::Key_Escape);
  f.done(QDialog::Rejected);
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(finished, 0);
  Click(f.btnAddUpdateCancel);
  EXPECT_TRUE(f.header1->isVisible());
  EXPECT_TRUE(SizeMappingList.Count() == 0);
  Click(f.btnClose);
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(finished, 1);
}

TEST_F(SizeMappingDialog, AFileThatCannotBeWrittenIsSaid) {
  Open();
  // The new file is written beside the old one first: a refused rename stops it.
  Platform_FileFault(PLATFORM_FOP_MOVE, ERROR_ACCESS_DENIED, u"/SizeMapping.ini", 0, -1);
  Add("40", "60", "1", "50", "100");
  ASSERT_FALSE(answers->boxes.empty());
  EXPECT_EQ(answers->Last().caption, QStringLiteral("오류"));
  EXPECT_TRUE(answers->Last().text.startsWith(QStringLiteral("'C:\\lib\\SizeMapping.ini' 파일을 저장할 수 없습니다.")));
  EXPECT_EQ(SizeMappingList.Count(), 1);
  // Nothing is left beside the table.
  for (auto& e : fs::directory_iterator(root + "/c/lib")) EXPECT_EQ(e.path().filename(), "SizeMapping.ini");
}

}  // namespace

const auto* g_world = ::testing::AddGlobalTestEnvironment(new stikora_test::ProcessWorld);
