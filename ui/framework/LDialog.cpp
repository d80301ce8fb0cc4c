/*
 * Builds a dialog's window from a form and turns what its controls signal into calls of the
 * dialog's virtual handlers. ConnectControls wires the controls named idN; their signals reach
 * HandleCommand directly or, through PostCommand, from the event loop, while sliders go to
 * OnScroll. The window's own accept, reject, close and F1 take the same path, so OnOK and OnCancel
 * decide whether the dialog ends. window_ is the shared state: a handler may destroy the window,
 * so code that goes on after one tests window_ again.
 */
#include "ui/framework/LDialog.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTreeWidget>

#include "platform/mixer/Mixer.h"
#include "platform/wave/WaveRegistry.h"
#include "ui/controls/LDBEdit.h"
#include "ui/controls/LWaveWindow.h"
#include "ui/framework/LDialogWindow.h"
#include "ui/loop/NestedLoops.h"

namespace tav {

namespace {

// What the record-source list shows for the entry that leaves the mixer alone.
const char* const kSystemRecordMixer = "System Record Mixer";

// Sends the press-and-hold codes of a button before the button handles the press.
class HoldFilter final : public QObject {
 public:
  HoldFilter(LDialog& dialog, int id, QObject* parent) : QObject(parent), dialog_(dialog), id_(id) {}
  bool eventFilter(QObject*, QEvent* e) override {
    // Qt delivers the second press of a quick pair as a double click; without that case its
    // release would come with no press before it.
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) {
      if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) dialog_.HandleCommand(id_, LDialog::kHoldPressed);
    } else if (e->type() == QEvent::MouseButtonRelease) {
      if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) dialog_.HandleCommand(id_, LDialog::kHoldReleased);
    }
    // The button still handles the event, so its own clicked signal can follow the hold codes.
    return false;
  }

 private:
  LDialog& dialog_;
  int id_;
};

int ScrollRequestOf(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: return LDialog::kLineRight;
    case QAbstractSlider::SliderSingleStepSub: return LDialog::kLineLeft;
    case QAbstractSlider::SliderPageStepAdd: return LDialog::kPageRight;
    case QAbstractSlider::SliderPageStepSub: return LDialog::kPageLeft;
    case QAbstractSlider::SliderToMinimum: return LDialog::kLeft;
    case QAbstractSlider::SliderToMaximum: return LDialog::kRight;
    case QAbstractSlider::SliderMove: return LDialog::kThumbTrack;
    default: return -1;
  }
}

}  // namespace

int ControlId(const QObject* control) {
  static const QRegularExpression re(QStringLiteral("^id(\\d+)$"));
  if (!control) return -1;
  // The pattern is anchored at both ends, so a name such as "id12b" gives -1.
  const QRegularExpressionMatch m = re.match(control->objectName());
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// ---- The window. ----

LDialogWindow::LDialogWindow(LDialog& dialog, QWidget* parent) : QDialog(parent), dialog_(&dialog) {}

LDialogWindow::~LDialogWindow() = default;

void LDialogWindow::accept() {
  if (dialog_) dialog_->HandleCommand(LDialog::kIdOk, LDialog::kClicked);
}

// Qt calls this for Esc. The base version is not called, as it would hide the dialog even when
// OnCancel refuses.
void LDialogWindow::reject() {
  if (dialog_) dialog_->HandleCommand(LDialog::kIdCancel, LDialog::kClicked);
}

bool LDialogWindow::event(QEvent* e) {
  // closeEvent and keyPressEvent are dispatched by QDialog::event, so an event consumed here does
  // not reach them.
  if (dialog_ && dialog_->WindowEvent(e)) return true;
  return QDialog::event(e);
}

void LDialogWindow::closeEvent(QCloseEvent* e) {
  // The window's close button is Cancel; the object decides, then destroys.
  e->ignore();
  if (dialog_) dialog_->HandleCommand(LDialog::kIdCancel, LDialog::kClicked);
}

void LDialogWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1 && dialog_) {
    dialog_->HandleCommand(LDialog::kIdHelp, LDialog::kClicked);
    return;
  }
  QDialog::keyPressEvent(e);
}

// ---- The object. ----

LDialog::~LDialog() {
  // DestroyWindow is not used: the derived part is gone by now, so OnDestroy would reach only the
  // empty base version. A dialog that needs OnDestroy must lose its window earlier.
  if (window_) {
    LDialogWindow* w = window_;
    window_ = nullptr;
    w->Detach();
    w->deleteLater();
  }
}

QDialog* LDialog::Window() const { return window_.data(); }

QWidget* LDialog::Item(int id) const {
  if (!window_) return nullptr;
  return window_->findChild<QWidget*>(QStringLiteral("id%1").arg(id));
}

bool LDialog::CreateWindow(QWidget* owner, const DialogTemplate& form, bool modeless, bool page) {
  if (window_ || !form.setup) return false;
  modeless_ = modeless;
  isPage_ = page;
  auto* w = new LDialogWindow(*this, owner);
  // A QDialog with a parent is still a top-level window; Qt::Widget makes a page embed in its
  // parent.
  if (page) w->setWindowFlags(Qt::Widget);
  form.setup(w);
  if (form.name && w->objectName().isEmpty()) w->setObjectName(QString::fromLatin1(form.name));
  // Set before ConnectControls and OnInitDialog, because Item and the helpers find controls
  // through window_.
  window_ = w;
  ConnectControls();
  OnInitDialog();
  // OnInitDialog may have destroyed the window; the result is then false and DoModal returns -1.
  if (window_) UpdateControls();
  return window_ != nullptr;
}

void LDialog::ConnectControls() {
  QDialog* w = window_;
  for (QDialogButtonBox* box : w->findChildren<QDialogButtonBox*>()) {
    QObject::connect(box, &QDialogButtonBox::accepted, w, [this] { HandleCommand(kIdOk, kClicked); });
    QObject::connect(box, &QDialogButtonBox::rejected, w, [this] { HandleCommand(kIdCancel, kClicked); });
    QObject::connect(box, &QDialogButtonBox::helpRequested, w, [this] { HandleCommand(kIdHelp, kClicked); });
  }
  for (QWidget* c : w->findChildren<QWidget*>()) {
    const int id = ControlId(c);
    if (id < 0) continue;
    if (auto* b = qobject_cast<QAbstractButton*>(c)) {
      // A two-state button reports every change the owner makes (mouse, keyboard, or
      // a screen reader's Toggle, which does not click); SetCheck makes none.
      if (b->isCheckable())
        QObject::connect(b, &QAbstractButton::toggled, w, [this, id] { HandleCommand(id, kClicked); });
      else
        QObject::connect(b, &QAbstractButton::clicked, w, [this, id] { HandleCommand(id, kClicked); });
    } else if (auto* combo = qobject_cast<QComboBox*>(c)) {
      // activated, like textEdited below, comes from the user's action and not from
      // setCurrentIndex or setText, so the program can fill these controls without causing
      // commands.
      QObject::connect(combo, &QComboBox::activated, w, [this, id] { HandleCommand(id, kSelChange); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(c)) {
      QObject::connect(edit, &QLineEdit::textEdited, w, [this, id] { HandleCommand(id, kEditChange); });
    } else if (auto* slider = qobject_cast<QAbstractSlider*>(c)) {
      // At this signal sliderPosition already holds the new position, while value() is still the
      // old one.
      QObject::connect(slider, &QAbstractSlider::actionTriggered, w, [this, id, slider](int action) {
        const int request = ScrollRequestOf(action);
        if (request >= 0) OnScroll(id, request, slider->sliderPosition());
      });
      QObject::connect(slider, &QAbstractSlider::sliderReleased, w, [this, id, slider] {
        OnScroll(id, kThumbPosition, slider->sliderPosition());
      });
    } else if (auto* db = qobject_cast<LDBEdit*>(c)) {
      // A screen reader lands in the edit: it carries the control's name.
      if (db->Edit()->accessibleName().isEmpty()) db->Edit()->setAccessibleName(db->accessibleName());
      QObject::connect(db, &LDBEdit::valueEdited, w, [this, id] { PostCommand(id, kEditChange); });
    } else if (auto* wave = qobject_cast<LWaveWindow*>(c)) {
      QObject::connect(wave, &LWaveWindow::notify, w, [this, id](int code) { PostCommand(id, code); });
    }
  }
}

int LDialog::DoModal(QWidget* owner, const DialogTemplate& form) {
  if (!CreateWindow(owner, form, false)) return -1;
  LDialogWindow* w = window_;
  int result = 2;
  {
    // A quit request ends the dialog as if cancelled, without asking.
    nested::Scope scope([this] {
      if (window_) window_->Finish(2);
    });
    if (window_) result = window_->exec();
  }
  // The window still exists after exec, so OnDestroy can read its controls. If a handler destroyed
  // it meanwhile, window_ no longer equals w and nothing is done twice.
  if (window_ == w) DestroyWindow();
  return result;
}

void LDialog::EndDialog(int result) {
  if (!window_) return;
  // A modeless dialog has no caller waiting for result and loses its window at once; a modal one
  // keeps it until exec returns in DoModal.
  if (modeless_) DestroyWindow();
  else window_->Finish(result);
}

void LDialog::DestroyWindow() {
  // destroying_ stops a second pass when OnDestroy itself ends the dialog.
  if (!window_ || destroying_) return;
  destroying_ = true;
  OnDestroy();
  LDialogWindow* w = window_;
  // Cleared before hide, so a command raised by hiding finds no window and is ignored.
  window_ = nullptr;
  if (w) {
    w->Detach();
    w->hide();
    // Deferred, because the call can come from a signal of a button inside this window that is
    // still being handled.
    w->deleteLater();
  }
  destroying_ = false;
}

void LDialog::HandleCommand(int id, int code) {
  if (!window_) return;
  if (id == kIdOk) {
    // A page does not end itself: for it, OK and Cancel do nothing here.
    if (!isPage_ && OnOK()) EndDialog(1);
  } else if (id == kIdCancel) {
    if (!isPage_ && OnCancel()) EndDialog(2);
  } else if (id == kIdHelp) {
    OnHelp();
  } else {
    OnCommand(id, code);
    // OnCommand may destroy the window but must not delete the dialog object, whose window_ is
    // read here.
    if (window_) UpdateControls();
  }
}

void LDialog::PostCommand(int id, int code) {
  if (!window_) return;
  QPointer<LDialogWindow> w = window_;
  QMetaObject::invokeMethod(
      w, [w, id, code] {
        // Tested on delivery: between queuing and this call the window may be deleted or parted
        // from its dialog.
        if (w && w->Dialog()) w->Dialog()->HandleCommand(id, code);
      },
      Qt::QueuedConnection);
}

// ---- Utility operations. ----

void LDialog::EnableControl(int id, bool on) {
  if (QWidget* c = Item(id)) c->setEnabled(on);
}

void LDialog::SetCheck(int id, bool on) {
  if (auto* b = Control<QAbstractButton>(id); b && b->isChecked() != on) {
    // Without the blocker, toggled would call HandleCommand, and a SetCheck inside UpdateControls
    // would run UpdateControls again.
    const QSignalBlocker quiet(b);
    b->setChecked(on);
  }
}

bool LDialog::IsChecked(int id) const {
  auto* b = Control<QAbstractButton>(id);
  return b && b->isChecked();
}

void LDialog::ShowControl(int id, bool on) {
  if (QWidget* c = Item(id)) c->setVisible(on);
}

void LDialog::EnableMenuItem(int id, bool on) {
  if (!window_) return;
  if (auto* a = window_->findChild<QAction*>(QStringLiteral("id%1").arg(id))) a->setEnabled(on);
}

void LDialog::CheckMenuItem(int id, bool on) {
  if (!window_) return;
  if (auto* a = window_->findChild<QAction*>(QStringLiteral("id%1").arg(id))) {
    a->setCheckable(true);
    a->setChecked(on);
  }
}

void LDialog::SetListIcons(int listId, std::initializer_list<const char*> iconNames) {
  QWidget* list = Item(listId);
  if (!list) return;
  QVariantList icons;
  for (const char* name : iconNames)
    icons.push_back(QIcon(QStringLiteral(":/ui/pictures/%1.svg").arg(QLatin1String(name))));
  // Replaces the previous list.
  list->setProperty("tavSmallIcons", icons);
  if (auto* view = qobject_cast<QAbstractItemView*>(list)) view->setIconSize(QSize(16, 16));
}

void LDialog::SetColumnsByShare(int listId, const std::vector<QString>& names, const std::vector<int>& percent) {
  auto* tree = Control<QTreeWidget>(listId);
  if (!tree || names.size() != percent.size()) return;
  tree->setColumnCount(static_cast<int>(names.size()));
  tree->setHeaderLabels(QStringList(names.begin(), names.end()));
  int width = tree->viewport()->width();
  int share = 0;
  for (int p : percent) share += p;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Dividing what remains puts the rounding into later columns: width 100 with shares 1, 1, 1
    // gives 33, 33 and 34, which adds up to 100. Shares that sum to 0 give width 0 instead of a
    // division by zero.
    const int w = share > 0 ? width * percent[i] / share : 0;
    tree->setColumnWidth(static_cast<int>(i), w);
    width -= w;
    share -= percent[i];
  }
}

void LDialog::SetColumnsByWidth(int listId, const std::vector<QString>& names, const std::vector<int>& widths) {
  auto* tree = Control<QTreeWidget>(listId);
  if (!tree || names.size() != widths.size() || names.empty()) return;
  tree->setColumnCount(static_cast<int>(names.size()));
  tree->setHeaderLabels(QStringList(names.begin(), names.end()));
  int remaining = tree->viewport()->width();
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    tree->setColumnWidth(static_cast<int>(i), widths[i]);
    remaining -= widths[i];
  }
  tree->header()->setStretchLastSection(true);
  // The last entry of widths is not used: a viewport of 300 with 80, 100 and any third value
  // leaves 120. Fixed widths wider than the viewport leave 0.
  tree->setColumnWidth(static_cast<int>(names.size() - 1), std::max(remaining, 0));
}

void LDialog::FillPlayDeviceList(int comboId, int selection) {
  auto* combo = Control<QComboBox>(comboId);
  if (!combo) return;
  combo->clear();
  for (const WaveDeviceCaps& caps : WaveRegistry::Outputs()) combo->addItem(QString::fromStdString(caps.name));
  // Entry numbers equal positions in Outputs(); a selection past the end, as for a device no
  // longer present, selects nothing.
  combo->setCurrentIndex(selection < combo->count() ? selection : -1);
}

void LDialog::FillRecordDeviceList(int comboId, int inputComboId, int device, int inputChannel) {
  auto* combo = Control<QComboBox>(comboId);
  if (!combo) return;
  combo->clear();
  for (const WaveDeviceCaps& caps : WaveRegistry::Inputs()) combo->addItem(QString::fromStdString(caps.name));
  combo->setCurrentIndex(device < combo->count() ? device : -1);
  // Must follow the device selection, which FillInputList reads. The input index it keeps is then
  // replaced: inputChannel -1 picks entry 0, the system mixer, and 2 picks entry 3.
  FillInputList(comboId, inputComboId);
  if (auto* inputs = Control<QComboBox>(inputComboId))
    inputs->setCurrentIndex(inputChannel + 1 < inputs->count() ? inputChannel + 1 : -1);
}

void LDialog::FillInputList(int deviceComboId, int inputComboId) {
  auto* devices = Control<QComboBox>(deviceComboId);
  auto* inputs = Control<QComboBox>(inputComboId);
  if (!devices || !inputs) return;
  // Read before clear, which resets the index to -1.
  const int keep = inputs->currentIndex();
  inputs->clear();
  const int device = devices->currentIndex();
  const int count = mixer::RecordSourceCount(device);
  for (int k = -1; k < count; ++k) {
    inputs->addItem(k < 0 ? QString::fromLatin1(kSystemRecordMixer)
                          : QString::fromStdString(mixer::RecordSourceName(device, k)));
  }
  // Entry 0 is there even without inputs, because the loop starts at -1. With 3 kept and two
  // inputs on the new device the entries are 0 to 2, so the choice falls back to 0.
  inputs->setCurrentIndex(keep >= 0 && keep < inputs->count() ? keep : 0);
}

void LDialog::MakePressAndHold(int id) {
  QWidget* button = Item(id);
  // A second filter would send each hold code twice.
  if (!button || button->property("tavHold").toBool()) return;
  button->setProperty("tavHold", true);
  button->installEventFilter(new HoldFilter(*this, id, button));
}

void LDialog::SetButtonPicture(int id, const char* pictureName) {
  auto* button = Control<QAbstractButton>(id);
  if (!button) return;
  button->setIcon(QIcon(QStringLiteral(":/ui/pictures/%1.svg").arg(QLatin1String(pictureName))));
  button->setIconSize(QSize(20, 20));
}

void LDialog::SetTooltip(int id, const QString& text) {
  QWidget* c = Item(id);
  if (!c) return;
  c->setToolTip(text);
  auto* button = qobject_cast<QAbstractButton*>(c);
  // A button without text takes each new tooltip as its name; a button with text keeps its name,
  // and other controls take a tooltip only while they have none.
  if (button && button->text().isEmpty()) c->setAccessibleName(text);
  else if (c->accessibleName().isEmpty() && !qobject_cast<QAbstractButton*>(c)) c->setAccessibleName(text);
}

}  // namespace tav
