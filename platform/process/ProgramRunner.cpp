#include "platform/process/ProgramRunner.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "platform/process/CommandLine.h"
#include "platform/thread/LThread.h"

namespace tav::process {

namespace {
constexpr int kPollMs = 20;  // how often the reader looks at its stop event
}

// Owns the pipe's read end and the buffer; the thread uses nothing else.
class ProgramRunner::Reader : public LThread {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  ~Reader() override {
    StopThread(-1);
    CloseFd();
  }

  bool Ready() const { return ready_.load(std::memory_order_acquire); }
  std::string Text() const { return Ready() ? std::string(buffer_) : std::string(); }

 protected:
  void Run() override {
    while (!StopRequested()) {
      pollfd p{fd_, POLLIN, 0};
      const int r = ::poll(&p, 1, kPollMs);
      if (r <= 0) continue;
      ssize_t n = ::read(fd_, buffer_, kOutputBytes - 1);
      if (n < 0) n = 0;
      buffer_[n] = '\0';
      CloseFd();
      ready_.store(true, std::memory_order_release);
      return;
    }
  }

 private:
  void CloseFd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_;
  char buffer_[kOutputBytes] = {};
  std::atomic<bool> ready_{false};
};

ProgramRunner::ProgramRunner() = default;

ProgramRunner::~ProgramRunner() {
  if (reader_ && !reader_->StopThread(50)) reader_->StopThread(5000);
  // A reader still running here is waited for by its destructor; it polls its stop
  // event every 20 ms, so that wait is short.
  reader_.reset();
}

void ProgramRunner::StopReader(int timeoutMs) {
  if (!reader_) return;
  reader_->StopThread(timeoutMs);
  reader_.reset();
}

bool ProgramRunner::Start(std::string_view commandLine, bool plugin) {
  StopReader(50);
  running_ = false;
  const std::vector<std::string> args = SplitCommandLine(commandLine);
  StartOptions options;
  options.captureStdout = plugin;
  options.ownSession = plugin;
  Started started = StartProgram(args, options);
  if (!started.ok) return false;
  lastPid_ = started.pid;
  if (!plugin) return true;
  reader_ = std::make_unique<Reader>(started.stdoutFd);
  running_ = true;
  reader_->StartThread(LThread::Priority::Lowest);
  return true;
}

bool ProgramRunner::OutputReady() const { return reader_ && reader_->Ready(); }

std::string ProgramRunner::Output() const { return reader_ ? reader_->Text() : std::string(); }

}  // namespace tav::process
