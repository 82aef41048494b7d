// Shared by the suites of the list dialogs: the message boxes they show are
// answered and recorded through the auto-answer hook, any other modal dialog
// (the driver's settings dialog) is handed to the test, and the dialogs'
// controls are worked with Qt's test events.
#pragma once
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTreeWidget>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Winbridge.h"
#include "support/file_io.h"

using namespace stikora;

namespace stikora_test {

class DialogAnswers {
 public:
  struct Box {
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool yesNo = false;
  };

  DialogAnswers() {
    SetAutoAnswer([this](QDialog* dialog) -> int {
      if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        Box seen{box->windowTitle(), box->text(), box->icon(), box->button(QMessageBox::Yes) != nullptr};
        boxes.push_back(seen);
        if (!answers.empty()) {
          int answer = answers.front();
          answers.pop_front();
          return answer;
        }
        return seen.yesNo ? IDYES : IDOK;
      }
      ++otherDialogs;
      return onDialog ? onDialog(dialog) : 0;  // 0: rejected, as Cancel would
    });
  }
  ~DialogAnswers() { SetAutoAnswer(nullptr); }
  DialogAnswers(const DialogAnswers&) = delete;
  DialogAnswers& operator=(const DialogAnswers&) = delete;

  // The answers of the next message boxes, in order (IDYES, IDNO, IDOK).
  void Answer(std::initializer_list<int> next) { answers.insert(answers.end(), next); }
  const Box& Last() const { return boxes.back(); }
  // The last box was a failure: captioned "오류" with the error icon, saying `text`.
  ::testing::AssertionResult SaidError(const QString& text) const {
    if (boxes.empty()) return ::testing::AssertionFailure() << "no message box";
    const Box& b = boxes.back();
    if (b.caption != QStringLiteral("오류") || b.icon != QMessageBox::Critical || b.text != text || b.yesNo)
      return ::testing::AssertionFailure() << "box [" << b.caption.toStdString() << "] " << b.text.toStdString();
    return ::testing::AssertionSuccess();
  }
  // The last box was the question `text`: captioned "확인", Yes and No.
  ::testing::AssertionResult Asked(const QString& text) const {
    if (boxes.empty()) return ::testing::AssertionFailure() << "no message box";
    const Box& b = boxes.back();
    if (b.caption != QStringLiteral("확인") || b.icon != QMessageBox::Question || b.text != text || !b.yesNo)
      return ::testing::AssertionFailure() << "box [" << b.caption.toStdString() << "] " << b.text.toStdString();
    return ::testing::AssertionSuccess();
  }

  std::vector<Box> boxes;
  std::deque<int> answers;
  int otherDialogs = 0;
  std::function<int(QDialog*)> onDialog;
};

inline void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

inline void Type(QLineEdit* edit, const QString& text) {
  edit->clear();
  QTest::keyClicks(edit, text);
}

inline void PressEnter(QWidget* widget) { QTest::keyClick(widget, Qt::Key_Return); }

// Selects the row as a click on it would.
inline void ClickRow(QTreeWidget* list, int index) {
  QTreeWidgetItem* item = list->topLevelItem(index);
  ASSERT_NE(item, nullptr);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

inline void DoubleClickRow(QTreeWidget* list, int index) {
  QTreeWidgetItem* item = list->topLevelItem(index);
  ASSERT_NE(item, nullptr);
  QPoint at = list->visualItemRect(item).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

inline QStringList Column(const QTreeWidget* list, int column) {
  QStringList out;
  for (int i = 0; i < list->topLevelItemCount(); ++i) out << list->topLevelItem(i)->text(column);
  return out;
}

// A file the dialogs wrote, with its line ends as "\n" (empty when missing).
inline constexpr auto& FileText = support::readFileLf;

inline int SelectedRow(const QTreeWidget* list) {
  QList<QTreeWidgetItem*> selected = list->selectedItems();
  return selected.isEmpty() ? -1 : list->indexOfTopLevelItem(selected.first());
}

}  // namespace stikora_test
