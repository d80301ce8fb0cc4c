/*
 * Runs a modal tabbed dialog whose pages are LDialog objects supplied by the caller. DoModal gives
 * each entry of pages_ an empty holder widget as its tab, and MakePage fills a holder when its tab
 * first comes to the front. The tab index and the pages_ index are the same number, so pages have
 * to be added before DoModal. OK passes through OnOk, where a page can refuse; the other ways out
 * make DoModal return 2.
 */
#include "ui/framework/LPropertySheet.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/loop/NestedLoops.h"

namespace tav {

class LPropertySheet::SheetWindow final : public QDialog {
 public:
  SheetWindow(LPropertySheet& sheet, QWidget* owner) : QDialog(owner), sheet_(sheet) {}
  // Routed to OnOk so that accepting the dialog does not bypass the pages' OnOK.
  void accept() override { sheet_.OnOk(); }
  void Close(int result) { QDialog::done(result); }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_F1) {
      sheet_.OnHelp();
      return;
    }
    QDialog::keyPressEvent(e);
  }

 private:
  LPropertySheet& sheet_;
};

LPropertySheet::LPropertySheet(QString caption) : caption_(std::move(caption)) {}

LPropertySheet::~LPropertySheet() = default;

void LPropertySheet::AddPage(LDialog& page, const DialogTemplate& form, QString title) {
  pages_.push_back(Page{&page, form, std::move(title)});
}

bool LPropertySheet::PageMade(int index) const {
  return index >= 0 && static_cast<std::size_t>(index) < pages_.size() && pages_[static_cast<std::size_t>(index)].made;
}

int LPropertySheet::PageIndex(const QString& title) const {
  for (std::size_t i = 0; i < pages_.size(); ++i)
    if (pages_[i].title == title) return static_cast<int>(i);
  return -1;
}

void LPropertySheet::MakePage(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= pages_.size()) return;
  Page& p = pages_[static_cast<std::size_t>(index)];
  if (p.made) return;
  // Set before the window is made, so a second request during the page's OnInitDialog returns at
  // once, and a failed creation is not tried again in this run.
  p.made = true;
  if (p.dialog->CreateWindow(p.holder, p.form, false, true)) {
    p.holder->layout()->addWidget(p.dialog->Window());
    p.dialog->Window()->show();
  }
}

void LPropertySheet::OnOk() {
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    Page& p = pages_[i];
    if (!p.made || !p.dialog->Window()) continue;
    if (!p.dialog->OnOK()) {
      tabs_->setCurrentIndex(static_cast<int>(i));
      return;
    }
  }
  static_cast<SheetWindow*>(window_)->Close(1);
}

void LPropertySheet::OnHelp() {
  const int i = tabs_->currentIndex();
  if (i >= 0 && pages_[static_cast<std::size_t>(i)].made) pages_[static_cast<std::size_t>(i)].dialog->OnHelp();
}

int LPropertySheet::DoModal(QWidget* owner, int startPage) {
  if (pages_.empty()) return -1;
  auto* sheet = new SheetWindow(*this, owner);
  window_ = sheet;
  sheet->setWindowTitle(caption_);
  auto* layout = new QVBoxLayout(sheet);
  tabs_ = new QTabWidget(sheet);
  tabs_->setObjectName(QStringLiteral("sheetTabs"));
  layout->addWidget(tabs_);
  for (Page& p : pages_) {
    p.holder = new QWidget(tabs_);
    auto* holderLayout = new QVBoxLayout(p.holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    tabs_->addTab(p.holder, p.title);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, sheet);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, sheet, [this] { OnOk(); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, [sheet] { sheet->Close(2); });
  QObject::connect(buttons, &QDialogButtonBox::helpRequested, sheet, [this] { OnHelp(); });
  const int first = startPage >= 0 && static_cast<std::size_t>(startPage) < pages_.size() ? startPage : 0;
  // The first page is made by hand and the signal connected afterwards. addTab has already made
  // tab 0 current, so selecting 0 emits nothing, and with startPage 2 an earlier connection would
  // have made page 0 as well.
  MakePage(first);
  tabs_->setCurrentIndex(first);
  QObject::connect(tabs_, &QTabWidget::currentChanged, sheet, [this](int i) { MakePage(i); });
  int result = 2;
  {
    nested::Scope scope([sheet] { sheet->Close(2); });
    result = sheet->exec();
  }
  // The page windows go before the sheet that holds them. Clearing made and holder lets the same
  // object run DoModal again with fresh windows.
  for (Page& p : pages_) {
    if (p.made && p.dialog->Window()) p.dialog->DestroyWindow();
    p.made = false;
    p.holder = nullptr;
  }
  window_ = nullptr;
  tabs_ = nullptr;
  sheet->deleteLater();
  // Esc ends a QDialog with 0, which is reported as 2 like Cancel.
  return result == 1 ? 1 : 2;
}

}  // namespace tav
