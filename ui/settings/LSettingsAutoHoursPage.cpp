/*
 * Loads the [autohours] keys into the page and writes them back, driven by tables: kTimes pairs
 * each time field with its key, and kDuring and kAfter each tie four radio buttons, a greeting
 * list and a ring count to theirs. OnInitDialog and OnOK loop over the same tables, so what is
 * loaded and what is saved cannot drift apart. The greeting list helper also serves the line
 * properties dialog.
 */
#include "ui/settings/LSettingsAutoHoursPage.h"

#include <QComboBox>
#include <QLineEdit>

#include "engine/logic/OgmKeys.h"
#include "platform/fs/Fs.h"
#include "store/Folders.h"
#include "store/Keys.h"
#include "ui/main/Help.h"
#include "ui_LSettingsAutoHoursPage.h"

namespace tav {

namespace {

const DialogTemplate kForm = TAV_DIALOG_TEMPLATE(LSettingsAutoHoursPage);

QString Q(const std::string& s) { return QString::fromStdString(s); }

// One group of four radio buttons with its OGM list and ring count: the ids in the
// order of the modes 0 to 3.
struct ModeGroup {
  // The index in this array is the stored mode number, so reordering the ids changes what is
  // saved. Mode 1 goes with the greeting list and mode 3 with the ring count, as UpdateControls
  // shows.
  int radios[4];
  int ogm, rings;
  // Saved when no radio button is checked, which happens when the stored mode lies outside 0 to 3
  // and the owner picks none.
  int modeWhenNone;
  IntKey mode;
  TextKey ogmKey;
  IntKey ringsKey;
};
const ModeGroup kDuring{{115, 116, 118, 124}, 117, 125, 2, keys::kAutohoursDuringMode, keys::kAutohoursDuringOgm,
                        keys::kAutohoursDuringRings};
const ModeGroup kAfter{{120, 121, 123, 126}, 122, 127, 0, keys::kAutohoursAfterMode, keys::kAutohoursAfterOgm,
                       keys::kAutohoursAfterRings};

struct TimeField {
  int id;
  TimeOfDayKey key;
};
const TimeField kTimes[] = {{103, keys::kAutohoursWeekdayOpen}, {105, keys::kAutohoursWeekdayClose},
                            {107, keys::kAutohoursSatOpen},     {109, keys::kAutohoursSatClose},
                            {111, keys::kAutohoursSunOpen},     {113, keys::kAutohoursSunClose}};

}  // namespace

const DialogTemplate& AutoHoursPageForm() { return kForm; }

int PickEntry(const QComboBox& c, const QString& want, int none) {
  // The whole list is searched for an equal name before a prefix counts, so the order of the
  // entries cannot hide an exact match.
  for (int i = 0; i < c.count(); ++i)
    if (c.itemText(i).compare(want, Qt::CaseInsensitive) == 0) return i;
  for (int i = 0; i < c.count(); ++i)
    if (c.itemText(i).startsWith(want, Qt::CaseInsensitive)) return i;
  return none;
}

QStringList AnsweringOgmNames() {
  QStringList names;
  for (const fs::FindEntry& e : fs::FindFiles(TheFolders().ogms + "*.ini")) {
    // A name of four characters or fewer has nothing before ".ini"; "Welcome.ini" has 11
    // characters and gives the first 7.
    if (e.isDirectory || e.name.size() <= 4) continue;
    if (!Read(TheFolders().ogms + e.name, engine::ogmkeys::kAnswer)) continue;
    names << Q(e.name.substr(0, e.name.size() - 4));
  }
  return names;
}

void FillAnswerOgmList(QComboBox* combo, const std::string& stored) {
  if (!combo) return;
  combo->clear();
  combo->addItems(AnsweringOgmNames());
  const QString want = Q(stored);
  int pick = PickEntry(*combo, want, -1);
  if (pick < 0 && !want.isEmpty()) {
    combo->addItem(want);
    pick = combo->count() - 1;
  }
  combo->setCurrentIndex(pick);
}

void LSettingsAutoHoursPage::OnInitDialog() {
  const std::string file = SettingsFile();
  SetCheck(kEnabled, Read(file, keys::kAutohoursEnabled));
  for (const TimeField& t : kTimes)
    if (auto* e = Control<QLineEdit>(t.id)) e->setText(Q(FormatTimeOfDay(Read(file, t.key))));
  for (const ModeGroup* g : {&kDuring, &kAfter}) {
    const int mode = Read(file, g->mode);
    for (int m = 0; m < 4; ++m) SetCheck(g->radios[m], m == mode);
    FillAnswerOgmList(Control<QComboBox>(g->ogm), Read(file, g->ogmKey));
    if (auto* e = Control<QLineEdit>(g->rings)) e->setText(QString::number(Read(file, g->ringsKey)));
  }
}

void LSettingsAutoHoursPage::UpdateControls() {
  const bool on = IsChecked(kEnabled);
  // This range also takes in the greeting lists and ring counts, so the narrower rules below must
  // run after it.
  for (int id = 102; id <= 127; ++id) EnableControl(id, on);
  for (const ModeGroup* g : {&kDuring, &kAfter}) {
    EnableControl(g->ogm, on && IsChecked(g->radios[1]));
    EnableControl(g->rings, on && IsChecked(g->radios[3]));
  }
}

bool LSettingsAutoHoursPage::OnOK() {
  const std::string file = SettingsFile();
  const auto text = [this](int id) {
    auto* e = Control<QLineEdit>(id);
    return e ? e->text().toStdString() : std::string();
  };
  Write(file, keys::kAutohoursEnabled, IsChecked(kEnabled));
  for (const TimeField& t : kTimes) Write(file, t.key, ParseTimeOfDay(text(t.id)));
  for (const ModeGroup* g : {&kDuring, &kAfter}) {
    // The highest selected mode wins; none selected gives the group's own default.
    int mode = g->modeWhenNone;
    for (int m = 3; m >= 0; --m)
      if (IsChecked(g->radios[m])) {
        mode = m;
        break;
      }
    Write(file, g->mode, mode);
    auto* c = Control<QComboBox>(g->ogm);
    // Saved whatever the mode is, so a disabled list keeps its greeting for when mode 1 is chosen
    // again.
    Write(file, g->ogmKey, c ? c->currentText().toStdString() : std::string());
    Write(file, g->ringsKey, ParseInt(text(g->rings)));
  }
  return true;
}

void LSettingsAutoHoursPage::OnHelp() { help::OpenTopic(kHelpTopic); }

}  // namespace tav
