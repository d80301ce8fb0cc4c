#include "ui/format/LWaveFormatDlg.h"

#include <QComboBox>
#include <QLabel>

#include <algorithm>
#include <cstdio>

#include "audio/wav/MessageFormat.h"
#include "platform/log/Log.h"
#include "platform/ui/Ui.h"
#include "ui_LWaveFormatDlg.h"

namespace tav {

namespace {

const DialogTemplate kForm = TAV_DIALOG_TEMPLATE(LWaveFormatDlg);

QString Q(const std::string& s) { return QString::fromStdString(s); }

// PCM needs no codec: the WAV writer writes it at any rate.
std::vector<acm::FormatChoice> PcmChoices(int channels) {
  std::vector<acm::FormatChoice> out;
  for (std::uint32_t rate : {8000u, 11025u, 22050u, 44100u})
    for (std::uint16_t bits : {8, 16})
      for (std::uint16_t ch : {1, 2}) {
        if (channels != 0 && ch != channels) continue;
        const acm::WaveFormat f = acm::WaveFormat::Pcm(rate, ch, bits);
        out.push_back({f, acm::FormatName(f), acm::FormatTagName(acm::kTagPcm)});
      }
  return out;
}

// "IMA ADPCM, 8.000 kHz, 4 Bit, Mono" shows as "8.000 kHz, 4 Bit, Mono" under its format.
QString AttributeText(const acm::FormatChoice& c) {
  std::string text = c.name;
  if (text.starts_with(c.tagName + ", ")) text.erase(0, c.tagName.size() + 2);
  return Q(text);
}

}  // namespace

bool FormatCanBeWritten(const acm::WaveFormat& format) {
  if (format.formatTag == acm::kTagPcm) {
    return format.channels >= 1 && format.samplesPerSec >= 1 &&
           (format.bitsPerSample == 8 || format.bitsPerSample == 16 || format.bitsPerSample == 32);
  }
  return acm::ConverterExists(format);
}

LWaveFormatDlg::LWaveFormatDlg(acm::WaveFormat current, int channels) : chosen_(std::move(current)) {
  if (channels != 0) chosen_.channels = static_cast<std::uint16_t>(channels);
  choices_ = PcmChoices(channels);
  for (acm::FormatChoice& c : acm::EncodableFormats(channels)) choices_.push_back(std::move(c));
  // The current choice is shown selected even when this machine cannot write it
  // (a format file brought from elsewhere).
  if (std::none_of(choices_.begin(), choices_.end(), [&](const acm::FormatChoice& c) { return c.format == chosen_; })) {
    choices_.push_back({chosen_, acm::FormatName(chosen_), acm::FormatTagName(chosen_.EffectiveTag())});
  }
  for (const acm::FormatChoice& c : choices_)
    if (std::find(tags_.begin(), tags_.end(), c.tagName) == tags_.end()) tags_.push_back(c.tagName);
}

int LWaveFormatDlg::Run(QWidget* owner) { return DoModal(owner, kForm); }

void LWaveFormatDlg::OnInitDialog() {
  auto* formats = Control<QComboBox>(kFormat);
  if (!formats) return;
  for (const std::string& t : tags_) formats->addItem(Q(t));
  const std::string tag = acm::FormatTagName(chosen_.EffectiveTag());
  formats->setCurrentIndex(std::max(0, formats->findText(Q(tag))));
  FillAttributes(&chosen_);
}

void LWaveFormatDlg::FillAttributes(const acm::WaveFormat* select) {
  auto* formats = Control<QComboBox>(kFormat);
  auto* attributes = Control<QComboBox>(kAttributes);
  if (!formats || !attributes) return;
  const std::string tag = formats->currentText().toStdString();
  attributes->clear();
  shown_.clear();
  int selected = 0;
  for (int i = 0; i < static_cast<int>(choices_.size()); ++i) {
    if (choices_[i].tagName != tag) continue;
    if (select && choices_[i].format == *select) selected = static_cast<int>(shown_.size());
    shown_.push_back(i);
    attributes->addItem(AttributeText(choices_[i]));
  }
  attributes->setCurrentIndex(shown_.empty() ? -1 : selected);
  ShowSize();
}

void LWaveFormatDlg::ShowSize() {
  auto* size = Control<QLabel>(kSize);
  if (!size) return;
  const acm::FormatChoice* c = Selected();
  if (!c) {
    size->clear();
    return;
  }
  // What the owner chooses by: the size of a minute of message.
  const double kb = c->format.avgBytesPerSec * 60.0 / 1024.0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f KB per minute of message", kb);
  size->setText(QString::fromLatin1(buf));
}

const acm::FormatChoice* LWaveFormatDlg::Selected() const {
  auto* attributes = Control<QComboBox>(kAttributes);
  const int i = attributes ? attributes->currentIndex() : -1;
  if (i < 0 || i >= static_cast<int>(shown_.size())) return nullptr;
  return &choices_[static_cast<std::size_t>(shown_[static_cast<std::size_t>(i)])];
}

void LWaveFormatDlg::OnCommand(int id, int code) {
  if (code != kSelChange) return;
  if (id == kFormat) FillAttributes(nullptr);
  if (id == kAttributes) ShowSize();
}

bool LWaveFormatDlg::OnOK() {
  const acm::FormatChoice* c = Selected();
  if (!c) return false;
  chosen_ = c->format;
  return true;
}

bool ChooseWaveFormat(QWidget* owner, acm::WaveFormat& format, int channels) {
  acm::WaveFormat shown = format;
  for (;;) {
    LWaveFormatDlg dlg(shown, channels);
    if (dlg.Run(owner) != 1) return false;
    if (FormatCanBeWritten(dlg.Chosen())) {
      format = dlg.Chosen();
      return true;
    }
    ui::MessageBox("The requested format is not available because the required CODEC is not installed on this computer.",
                   "Format Not Available", ui::Buttons::Ok, ui::Icon::Exclamation);
    shown = dlg.Chosen();
  }
}

bool ChooseMessageFormat(QWidget* owner, const std::string& wffPath) {
  acm::WaveFormat format = ReadMessageFormat(wffPath);
  if (!ChooseWaveFormat(owner, format, 0)) return false;
  if (WriteMessageFormat(wffPath, format)) {
    log::Info("settings", "message format: " + acm::FormatName(format));
    return true;
  }
  ui::MessageBox("The compression format could not be saved in " + wffPath + ".", "Select Wave File Format",
                 ui::Buttons::Ok, ui::Icon::Exclamation);
  return false;
}

}  // namespace tav
