// The preview window: the off-screen bitmap the page is drawn into, the three
// views (page, content, label box), and stepping through the label rows.
#include "Preview.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QShowEvent>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cmath>

#include "Common.h"
#include "Main.h"
#include "Queue.h"
#include "Sizemapping.h"

namespace stikora {

// ---- the off-screen bitmap -------------------------------------------------------------

PreviewBitmap::PreviewBitmap() {
  dc_ = CreateCompatibleDC(nullptr);
  Resize(1, 1);
}

PreviewBitmap::~PreviewBitmap() {
  Release();
  if (dc_) DeleteDC(dc_);
}

void PreviewBitmap::Release() {
  if (!bitmap_) return;
  SelectObject(dc_, oldBitmap_);
  DeleteObject(bitmap_);
  bitmap_ = nullptr;
  oldBitmap_ = nullptr;
  bits_ = nullptr;
  width_ = height_ = stride_ = 0;
}

bool PreviewBitmap::Resize(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  Release();
  if (!dc_) return false;
  BITMAPINFO info{};
  // Top-down rows, so that the pixels read as an image without flipping.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    return false;
  }
  bitmap_ = bitmap;
  bits_ = bits;
  oldBitmap_ = SelectObject(dc_, bitmap_);
  width_ = width;
  height_ = height;
  stride_ = (width * 3 + 3) & ~3;
  return true;
}

void PreviewBitmap::Fill(const RECT& rect, COLORREF color) {
  if (!bitmap_) return;
  HBRUSH brush = CreateSolidBrush(color);
  if (!brush) return;
  FillRect(dc_, &rect, brush);
  DeleteObject(brush);
}

QImage PreviewBitmap::Image() const {
  if (!bits_) return QImage();
  // DIB rows of 24 bits are blue, green, red in memory.
  return QImage(static_cast<const uchar*>(bits_), width_, height_, stride_, QImage::Format_BGR888);
}

// ---- the form ------------------------------------------------------------------------------

namespace {

// The leading decimal number of a text ("2/5" -> 2; "Error" -> 0).
int LeadingNumber(const QString& text) {
  int64_t n = 0;
  for (QChar c : text) {
    if (c < u'0' || c > u'9') break;
    n = n * 10 + (c.unicode() - u'0');
    if (n > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(n);
}

// A pixel coordinate from a computed length, kept inside the device's range.
LONG ToPixels(double value) {
  if (!(value > -1e9)) return -1000000000;
  if (value > 1e9) return 1000000000;
  return static_cast<LONG>(value);  // truncated toward zero
}

}  // namespace

TPreviewForm::TPreviewForm(TStikoraMainForm& owner) : QWidget(&owner, Qt::Window), owner_(owner) {
  setupUi(this);
  setWindowIcon(ProgramIcon());
  // The window only hides when closed; the main window keeps it for the program's life.
  setAttribute(Qt::WA_DeleteOnClose, false);
  for (int i = 0; i < kPanelCount; ++i) {
    panels_[i] = new QLabel(statusBar);
    panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels_[i]->setIndent(3);
    panels_[i]->lower();
  }
  paintBox->setAttribute(Qt::WA_OpaquePaintEvent);
  paintBox->installEventFilter(this);
  connect(btnPrev, &QPushButton::clicked, this, &TPreviewForm::btnPrevClick);
  connect(btnNext, &QPushButton::clicked, this, &TPreviewForm::btnNextClick);
  connect(btnClose, &QPushButton::clicked, this, &TPreviewForm::btnCloseClick);
  connect(cmbSize, &QComboBox::currentIndexChanged, this, &TPreviewForm::cmbSizeChange);
  FormCreate();
}

TPreviewForm::~TPreviewForm() { FormDestroy(); }

void TPreviewForm::FormCreate() {
  bitmap_ = new PreviewBitmap();
  // The combo box takes no focus, so that it never shows a focus rectangle.
  cmbSize->setFocusPolicy(Qt::NoFocus);
  LayoutStatusPanels();
  UpdateButtons();
}

void TPreviewForm::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  delete bitmap_;
  bitmap_ = nullptr;
}

void TPreviewForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Its own task-bar button: owned by the main window for its lifetime, but not
  // a transient of it, so the desktop neither groups it with nor hides it along
  // with the main window (which spends its life hidden in the tray).
  if (QWindow* window = windowHandle()) window->setTransientParent(nullptr);
  if (!event->spontaneous()) FormShow();
}

void TPreviewForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TPreviewForm::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

bool TPreviewForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == paintBox && event->type() == QEvent::Paint) {
    paintBoxPaint();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// The buttons sit in panel 0 and the view combo box on panel 4.
void TPreviewForm::FormShow() {
  QRect panel(0, 0, panelWidths_[panelButtons], statusBar->height());
  int top = panel.top() + 1, height = panel.height() - 2;
  btnClose->setGeometry(2, top, btnClose->width(), height);
  btnPrev->setGeometry(btnClose->width() + 4, top, btnPrev->width(), height);
  btnNext->setGeometry(btnPrev->x() + btnPrev->width() + 2, top, btnNext->width(), height);
  panelWidths_[panelButtons] = btnNext->x() + btnNext->width() + 4;
  panelWidths_[panelView] = cmbSize->width();
  LayoutStatusPanels();
}

void TPreviewForm::FormResize() {
  LayoutStatusPanels();
  EnsureBitmap();
  RenderPage();
}

void TPreviewForm::LayoutStatusPanels() {
  int others = 0;
  for (int i : {panelButtons, panelNo, panelPage, panelView, panelSize}) others += panelWidths_[i];
  panelWidths_[panelDocument] = std::max(0, statusBar->width() - others - 30);
  int x = 0, height = statusBar->height();
  for (int i = 0; i < kPanelCount; ++i) {
    // The last panel reaches the right edge.
    int width = i == kPanelCount - 1 ? std::max(panelWidths_[i], statusBar->width() - x) : panelWidths_[i];
    panels_[i]->setGeometry(x, 0, width, height);
    if (i == panelView) cmbSize->setGeometry(x, 0, cmbSize->width(), height);
    x += panelWidths_[i];
  }
}

bool TPreviewForm::FormCanResize(int newWidth, int newHeight) const { return newWidth >= 400 && newHeight >= 300; }

void TPreviewForm::EnsureBitmap() {
  if (!bitmap_) return;
  int width = paintBox->width(), height = paintBox->height();
  if (bitmap_->Width() < width || bitmap_->Height() < height) bitmap_->Resize(width, height);
}

void TPreviewForm::paintBoxPaint() {
  QPainter painter(paintBox);
  QImage picture = Picture();
  if (!picture.isNull()) painter.drawImage(QPoint(0, 0), picture);
}

QImage TPreviewForm::Picture() const {
  if (!bitmap_) return QImage();
  QImage image = bitmap_->Image();
  if (image.isNull()) return image;
  return image.copy(0, 0, std::min(paintBox->width(), image.width()), std::min(paintBox->height(), image.height()));
}

void TPreviewForm::UpdateButtons() {
  int count = RowCount(owner_);
  btnPrev->setEnabled(index_ > 0 && index_ < count);
  btnNext->setEnabled(index_ >= 0 && index_ < count - 1);
}

void TPreviewForm::LoadRow(int index) {
  int count = RowCount(owner_);
  index_ = count <= 0 ? -1 : std::clamp(index, 0, count - 1);
  UpdateButtons();
  info_ = PageInfo();
  if (index_ < 0) {
    for (int panel : {panelNo, panelDocument, panelPage, panelSize}) panels_[panel]->clear();
    page.Close();
    RenderPage();
    return;
  }

  QTreeWidgetItem* item = owner_.listView->topLevelItem(index_);
  QString document = item->text(colDocument), pageText = item->text(colPage);
  panels_[panelNo]->setText(item->text(colNo));
  panels_[panelDocument]->setText(document);
  panels_[panelPage]->setText(pageText);
  // An Error row has no analysis: its view stays empty.
  LabelRowPtr row = RowObject(item);
  if (row && row->hasPageInfo) info_ = row->info;
  if (row && row->hasPageInfo) {
    double w = 0, h = 0;
    switch (cmbSize->currentIndex()) {
      case viewPage: w = info_.pageWidth, h = info_.pageHeight; break;
      case viewContent: w = info_.x1 - info_.x0, h = info_.y1 - info_.y0; break;
      default: w = info_.labelWidth, h = info_.labelHeight; break;
    }
    panels_[panelSize]->setText(ToQString(SizeText(w, h)));
  } else {
    panels_[panelSize]->clear();
  }

  int n = LeadingNumber(pageText);
  if (n > 0 && row && row->hasPageInfo) {
    vessa::UniStr path(AppSettings::QuePath);
    path.Append(ToUniStr(document + QStringLiteral(".label")));
    try {
      page.OpenPage(path, n - 1);
    } catch (...) {
      // The file is gone or damaged: the view shows no page, not the last one.
      info_ = PageInfo();
      RenderPage();
      throw;
    }
  } else {
    page.Close();
  }
  RenderPage();
}

void TPreviewForm::RenderPage() {
  white_ = RECT{0, 0, 0, 0};
  if (!bitmap_) return;
  EnsureBitmap();
  const int PW = paintBox->width(), PH = paintBox->height();
  const RECT all{0, 0, bitmap_->Width(), bitmap_->Height()};

  double w = 0, h = 0, originX = 0, originY = 0;
  switch (cmbSize->currentIndex()) {
    case viewPage:
      w = info_.pageWidth;
      h = info_.pageHeight;
      break;
    case viewContent:
      w = info_.x1 - info_.x0;
      h = info_.y1 - info_.y0;
      originX = info_.x0;
      originY = info_.y0;
      break;
    default:
      // The label centred on the content, as the print engine places it.
      w = info_.labelWidth;
      h = info_.labelHeight;
      originX = info_.x0 - (info_.labelWidth - (info_.x1 - info_.x0)) / 2;
      originY = info_.y0 - (info_.labelHeight - (info_.y1 - info_.y0)) / 2;
      break;
  }

  bitmap_->Fill(all, kBackground);
  // Nothing to place (no row, an Error row, a view of no size), or no room.
  if (!(w > 0) || !(h > 0) || !(info_.pageWidth > 0) || !(info_.pageHeight > 0) || PW <= 10 || PH <= 10) {
    paintBox->update();
    return;
  }

  // Fit with a 10-pixel allowance around the page.
  int dw = 0, dh = 0;
  if (PW / w <= PH / h) {
    dw = PW - 10;
    dh = ToPixels(h * (PW - 10) / w + 0.5);
  } else {
    dh = PH - 10;
    dw = ToPixels(w * (PH - 10) / h + 0.5);
  }
  const int left = (PW - dw) / 2, top = (PH - dh) / 2;
  white_ = RECT{left, top, left + dw, top + dh};
  bitmap_->Fill(white_, RGB(255, 255, 255));

  RECT pageRect = white_;
  if (cmbSize->currentIndex() != viewPage) {
    // The whole page, scaled so that the view's rectangle covers the white area.
    LONG pw = ToPixels(dw * info_.pageWidth / w), ph = ToPixels(dh * info_.pageHeight / h);
    LONG sx = ToPixels(pw * originX / info_.pageWidth), sy = ToPixels(ph * originY / info_.pageHeight);
    pageRect = RECT{left - sx, top - sy, left - sx + pw, top - sy + ph};
  }
  if (page.document) page.Draw(bitmap_->Dc(), pageRect, white_, 0, false);
  paintBox->update();
}

void TPreviewForm::btnPrevClick() {
  QCoreApplication::processEvents();
  LoadRow(index_ - 1);
}

void TPreviewForm::btnNextClick() {
  QCoreApplication::processEvents();
  LoadRow(index_ + 1);
}

void TPreviewForm::btnCloseClick() { close(); }

void TPreviewForm::cmbSizeChange() { LoadRow(index_); }

void TPreviewForm::FormClose() {}

// ---- entry points of the main window -----------------------------------------------------

QWidget* CreatePreviewForm(TStikoraMainForm& form) { return new TPreviewForm(form); }

void ShowPreview(QWidget* preview, int index) {
  auto* form = qobject_cast<TPreviewForm*>(preview);
  if (!form) return;
  if (form->isMinimized()) form->setWindowState(form->windowState() & ~Qt::WindowMinimized);
  form->LoadRow(index);
  form->show();
  form->raise();
}

}  // namespace stikora
