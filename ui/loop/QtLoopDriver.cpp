/*
 * Drives a RealLoop from Qt: each wake-up, by descriptor or by timer, runs it once and arms the
 * timer for its next deadline.
 */
#include "ui/loop/QtLoopDriver.h"

namespace tav {

QtLoopDriver::QtLoopDriver(RealLoop& loop, QObject* parent)
    : QObject(parent), loop_(loop), notifier_(loop.PollFd(), QSocketNotifier::Read) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&notifier_, &QSocketNotifier::activated, this, &QtLoopDriver::Drive);
  connect(&timer_, &QTimer::timeout, this, &QtLoopDriver::Drive);
  // Whatever was posted or armed before the driver existed.
  timer_.start(0);
}

QtLoopDriver::~QtLoopDriver() { notifier_.setEnabled(false); }

void QtLoopDriver::Drive() {
  ++turns_;
  const std::int64_t nextMs = loop_.DriveOnce();
  if (nextMs < 0) {
    timer_.stop();
  } else {
    // Capped at 86,400,000 ms so the 64-bit wait fits an int; waking early only rearms.
    timer_.start(static_cast<int>(std::min<std::int64_t>(nextMs, 24LL * 3600 * 1000)));
  }
}

}  // namespace tav
