// A property sheet: pages (LDialog objects with their forms) on the tabs of one
// dialog with OK, Cancel and Help. A page's window is made when its tab is first
// shown, with OnInitDialog and UpdateControls, as the platform's sheets do.
//
// OK asks OnOK of every page that was shown, in page order; the first page that
// refuses is brought to the front and the sheet stays open (pages before it have
// already written their values). A page never shown is never asked. Leaving a page
// is always allowed. Help calls OnHelp of the page in front. A page's own OK and
// Cancel commands are ignored: the sheet's buttons act. When the sheet closes, every
// page that was made gets OnDestroy.
//
// GUI thread only; the pages must outlive DoModal.
#pragma once

#include <QString>

#include <vector>

#include "ui/framework/LDialog.h"

class QDialog;
class QTabWidget;
class QWidget;

namespace tav {

class LPropertySheet {
 public:
  explicit LPropertySheet(QString caption);
  ~LPropertySheet();

  void AddPage(LDialog& page, const DialogTemplate& form, QString title);
  // The index of the page with this tab title, or -1.
  int PageIndex(const QString& title) const;
  // 1 after OK, 2 after Cancel, -1 without pages.
  int DoModal(QWidget* owner, int startPage = 0);

  // While DoModal runs (tests).
  QDialog* Window() const { return window_; }
  QTabWidget* Tabs() const { return tabs_; }
  bool PageMade(int index) const;

 private:
  struct Page {
    LDialog* dialog;
    DialogTemplate form;
    QString title;
    QWidget* holder = nullptr;
    bool made = false;
  };
  class SheetWindow;
  void MakePage(int index);
  void OnOk();
  void OnHelp();

  QString caption_;
  std::vector<Page> pages_;
  QDialog* window_ = nullptr;
  QTabWidget* tabs_ = nullptr;
};

}  // namespace tav
