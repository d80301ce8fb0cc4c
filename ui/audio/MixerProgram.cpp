/*
 * Searches afresh on each call, keeping no result, so a mixer installed while the program runs is
 * found the next time; a failed launch is logged.
 */
#include "ui/audio/MixerProgram.h"

#include <QProcess>
#include <QStandardPaths>

#include "platform/log/Log.h"

namespace tav {

std::string MixerProgram() {
  return QStandardPaths::findExecutable(QStringLiteral("pavucontrol")).toStdString();
}

bool RunRecordMixer() {
  const std::string program = MixerProgram();
  if (program.empty()) return false;
  // Tab 2 is pavucontrol's "Recording".
  if (!QProcess::startDetached(QString::fromStdString(program), {QStringLiteral("--tab=2")})) {
    log::Info("ui", "cannot start " + program);
    return false;
  }
  return true;
}

}  // namespace tav
