// The preview: a modeless window that shows one row of the label list as the
// PDF page it comes from (the whole page, the content found by the trimming,
// or the label box centred on the content), stepped through the rows with two
// arrow buttons. The page is drawn through PDFPage into an off-screen 24-bit
// bitmap in a memory device context, which the paint box copies.
#pragma once
#include <QImage>
#include <QWidget>

#include "Pdfpage.h"
#include "platform/gdi.h"
#include "ui_Preview.h"

class QLabel;

namespace stikora {
class TStikoraMainForm;

// The off-screen picture of the preview: a 24-bit top-down DIB section
// selected into a memory device context.
class PreviewBitmap {
 public:
  PreviewBitmap();
  PreviewBitmap(const PreviewBitmap&) = delete;
  PreviewBitmap& operator=(const PreviewBitmap&) = delete;
  ~PreviewBitmap();

  // A new bitmap of width x height (at least 1 x 1); the old picture goes.
  bool Resize(int width, int height);
  HDC Dc() const { return dc_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Fills the rectangle with a Windows colour value (0x00BBGGRR).
  void Fill(const RECT& rect, COLORREF color);
  // The pixels, borrowed: valid until the next Resize.
  QImage Image() const;

 private:
  void Release();
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr;
  void* bits_ = nullptr;
  int width_ = 0, height_ = 0, stride_ = 0;
};

class TPreviewForm : public QWidget, public Ui::TPreviewForm {
  Q_OBJECT

 public:
  // The views of cmbSize.
  enum View { viewPage = 0, viewContent = 1, viewLabel = 2 };
  // Status bar panels.
  static constexpr int kPanelCount = 7;
  enum Panel { panelButtons = 0, panelNo = 1, panelDocument = 2, panelPage = 3, panelView = 4, panelSize = 5 };
  // Windows colour value of the area around the page.
  static constexpr COLORREF kBackground = 0x968080;

  explicit TPreviewForm(TStikoraMainForm& owner);
  ~TPreviewForm() override;

  // Shows row `index` of the main window's list (clamped into the list).
  void LoadRow(int index);
  // Draws the chosen view into the bitmap and repaints the paint box.
  void RenderPage();
  void UpdateButtons();
  bool FormCanResize(int newWidth, int newHeight) const;

  int RowIndex() const { return index_; }
  const PageInfo& Info() const { return info_; }
  QLabel* StatusPanel(int panel) const { return panels_[panel]; }
  int StatusPanelWidth(int panel) const { return panelWidths_[panel]; }
  // What the paint box shows: the bitmap's top-left paint-box-sized part.
  QImage Picture() const;
  // The white area of the last drawing (empty when only the background shows).
  const RECT& WhiteArea() const { return white_; }

  PDFPage page;

 public slots:
  void FormCreate();
  void FormShow();
  void FormResize();
  void paintBoxPaint();
  void btnPrevClick();
  void btnNextClick();
  void btnCloseClick();
  void cmbSizeChange();
  void FormClose();
  void FormDestroy();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void LayoutStatusPanels();
  void EnsureBitmap();

  TStikoraMainForm& owner_;
  PreviewBitmap* bitmap_ = nullptr;
  int index_ = -1;
  PageInfo info_;
  RECT white_{0, 0, 0, 0};
  QLabel* panels_[kPanelCount] = {};
  int panelWidths_[kPanelCount] = {145, 50, 290, 100, 50, 100, 50};
  bool destroyed_ = false;
};

// ---- entry points of the main window -----------------------------------------------------
// A new preview window; the main window makes it once and owns it.
QWidget* CreatePreviewForm(TStikoraMainForm& form);
// Shows row `index` of the label list in `preview` (a form CreatePreviewForm
// made; anything else is ignored), restoring and raising the window.
void ShowPreview(QWidget* preview, int index);

}  // namespace stikora
