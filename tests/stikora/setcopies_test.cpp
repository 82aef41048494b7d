#include "Setcopiesdialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QValidator>

#include "Common.h"
#include "Main.h"
#include "Winbridge.h"
#include "stikora_fixture.h"

using namespace stikora;

using stikora_test::PumpUntil;

namespace {

class CopiesPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    RunState.CopiesDialogOpen = false;
    RunState.LastCopies = 0;
    SetAutoAnswer(nullptr);
  }
  void TearDown() override { SetAutoAnswer(nullptr); }
};

TEST_F(CopiesPrompt, ControlsCarryTheirNamesAndTexts) {
  TSetCopiesForm form;
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Stikora 복사 매수 지정"));
  QStringList labels;
  for (QLabel* label : form.findChildren<QLabel*>()) labels << label->text();
  EXPECT_TRUE(labels.contains(QStringLiteral("문서명 : ")));
  EXPECT_TRUE(labels.contains(QStringLiteral("복사매수 : ")));
  EXPECT_FALSE(form.DocumentNameEdit->isEnabled());
  EXPECT_TRUE(form.DocumentNameEdit->isReadOnly());
  EXPECT_EQ(form.CopiesEdit->text(), QStringLiteral("1"));
  EXPECT_EQ(form.btnOk->text(), QStringLiteral("확인"));
  EXPECT_TRUE(form.btnOk->isDefault());
  EXPECT_TRUE(form.Timer1->isActive());
  EXPECT_EQ(form.Timer1->interval(), 1000);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  // Digits only.
  int position = 0;
  QString typed = QStringLiteral("1a");
  ASSERT_NE(form.CopiesEdit->validator(), nullptr);
  EXPECT_EQ(form.CopiesEdit->validator()->validate(typed, position), QValidator::Invalid);
}

TEST_F(CopiesPrompt, TextBecomesANumberOfCopies) {
  struct Case {
    const char* text;
    int32_t copies;
  } cases[] = {{"1", 1}, {"12", 12}, {"", 1}, {"0", 1}, {"-3", 1}, {"x", 1}, {"99999999999", 1}, {"2147483647", 2147483647}};
  for (const Case& c : cases) EXPECT_EQ(CopiesFromText(QString::fromUtf8(c.text)), c.copies) << c.text;
}

TEST_F(CopiesPrompt, ShowingMarksItOpenAndClosingLeavesTheNumber) {
  TSetCopiesForm form;
  bool seenOpen = false, topmost = false, focused = false;
  SetAutoAnswer([&](QDialog* d) {
    auto* prompt = static_cast<TSetCopiesForm*>(d);
    seenOpen = RunState.CopiesDialogOpen;
    topmost = IsWindowTopmost(prompt);
    focused = prompt->focusWidget() == prompt->CopiesEdit;
    prompt->CopiesEdit->setText(QStringLiteral("8"));
    prompt->btnOk->click();
    return -1;
  });
  EXPECT_EQ(ExecModal(&form), QDialog::Accepted);
  EXPECT_TRUE(seenOpen);
  EXPECT_TRUE(topmost);
  EXPECT_TRUE(focused);
  EXPECT_FALSE(RunState.CopiesDialogOpen);
  EXPECT_EQ(RunState.LastCopies, 8);
  EXPECT_EQ(form.Copies(), 8);
}

TEST_F(CopiesPrompt, TimerKeepsItInFrontWhileShown) {
  TSetCopiesForm form;
  form.Timer1Timer();  // hidden: nothing to do
  bool back = false;
  SetAutoAnswer([&](QDialog* d) {
    SetWindowTopmost(d, false);
    // The next tick makes it topmost again.
    back = PumpUntil([d] { return IsWindowTopmost(d); }, 3000);
    return IDOK;
  });
  ExecModal(&form);
  EXPECT_TRUE(back);
}

TEST_F(CopiesPrompt, FreedWithoutClosingNoLongerCountsAsOpen) {
  auto form = std::make_unique<TSetCopiesForm>();
  form->show();
  EXPECT_TRUE(RunState.CopiesDialogOpen);
  form.reset();
  EXPECT_FALSE(RunState.CopiesDialogOpen);
  EXPECT_EQ(RunState.LastCopies, 0);
}

}  // namespace

const auto* g_world = ::testing::AddGlobalTestEnvironment(new stikora_test::ProcessWorld);
