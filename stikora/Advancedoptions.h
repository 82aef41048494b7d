// The advanced options dialog "고급 옵션": the print, numbering and precut
// settings that the main window does not show. The controls take the settings
// when the dialog is made; only "확인" copies them back and saves the file.
#pragma once
#include <QDialog>

#include "ui_Advancedoptions.h"

namespace stikora {

class TStikoraMainForm;

class TAdvancedOptionsForm : public QDialog, public Ui::TAdvancedOptionsForm {
  Q_OBJECT

 public:
  explicit TAdvancedOptionsForm(TStikoraMainForm& owner);

  // The colour the shape shows, as a Windows colour value 0x00BBGGRR.
  int32_t ShapeColor() const { return shapeColor_; }
  void SetShapeColor(int32_t color);

  // Closing with "확인" first copies the controls back; a port that is not a
  // number keeps the dialog open.
  void done(int result) override;

 public slots:
  void FormCreate();
  bool FormClose(int result);
  void chkPrintAsImageClick();
  void AutoPrintCheckBoxClick();
  void SelectFontButtonClick();
  void NumberingFontColorShapeMouseUp();
  void PrecutTestBtnClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TStikoraMainForm& owner_;
  int32_t shapeColor_ = 0;
};

// The published handler of "연결 테스트": tests a connection to the address
// and port typed in the dialog, saved or not, and shows the outcome.
void PrecutTestBtnClick(TAdvancedOptionsForm& dialog, QObject* sender);

// The cutter port typed in the dialog: the trimmed text as a decimal number
// from 0 to 65535; false when it is none.
bool ReadPortText(const QString& text, int32_t* port);
// Between Windows colour values (0x00BBGGRR) and the UI's colours.
QColor ColorFromColorRef(int32_t color);
int32_t ColorRefFromColor(const QColor& color);

// The dialog of the main window's system menu: a new dialog owned by the caller.
QDialog* CreateAdvancedOptionsForm(TStikoraMainForm& owner);

}  // namespace stikora
