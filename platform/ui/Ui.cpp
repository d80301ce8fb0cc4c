/*
 * Sends core code's questions to one process-wide Ui and implements two that need no display. The
 * free MessageBox and ChooseFile pass a request to Current(), which falls back to a headless
 * instance while no pointer is stored. HeadlessUi answers a box at once through DefaultAnswer,
 * while ScriptedUi records the request and takes queued answers from the front, using
 * DefaultAnswer when no box answer is queued. Both run a progress task synchronously on the
 * calling thread, and a running flag refuses a nested one.
 */
#include "platform/ui/Ui.h"

#include <atomic>
#include <cstdio>

namespace tav::ui {

namespace {

// Null means the default Ui. Only the pointer is atomic, so a Ui set here must stay alive until
// another one, or null, replaces it.
std::atomic<Ui*> g_current{nullptr};

HeadlessUi& DefaultUi() {
  static HeadlessUi headless;
  return headless;
}

// A progress that is never cancelled and shows nothing.
class SilentProgress final : public Progress {
 public:
  void SetText(std::string_view, int) override {}
  void SetProgress(double) override {}
  bool IsCancelled() override { return false; }
};

// Records into the ScriptedUi's record and turns cancelled from the n-th call on.
class ScriptedProgress final : public Progress {
 public:
  // Holds the vector and an index instead of a reference to the record, because Clear() called
  // from the task empties the vector; the index checks then drop later writes.
  ScriptedProgress(std::vector<ScriptedUi::ProgressRecord>& records, std::size_t index,
                   int cancelAfter)
      : records_(records), index_(index), cancelAfter_(cancelAfter) {}

  void SetText(std::string_view text, int line) override {
    // Like the real box: other lines, and calls once it is gone, do nothing.
    if (cancelled_ || (line != 0 && line != 1) || index_ >= records_.size()) return;
    records_[index_].lines.push_back(std::to_string(line) + ":" + std::string(text));
  }
  void SetProgress(double fraction) override {
    if (!cancelled_ && index_ < records_.size()) records_[index_].lastFraction = fraction;
  }
  // Counts calls and latches the result: with cancelAfter 3 the first two calls return false, the
  // third and later ones true. A negative value never cancels.
  bool IsCancelled() override {
    ++calls_;
    if (cancelAfter_ >= 0 && calls_ >= cancelAfter_) cancelled_ = true;
    return cancelled_;
  }

 private:
  std::vector<ScriptedUi::ProgressRecord>& records_;
  std::size_t index_;
  int cancelAfter_;
  int calls_ = 0;
  bool cancelled_ = false;
};

}  // namespace

Ui& Current() {
  // Loaded once, so the null test and the dereference use the same pointer even if SetCurrent runs
  // in between.
  Ui* ui = g_current.load();
  return ui ? *ui : DefaultUi();
}

void SetCurrent(Ui* ui) { g_current.store(ui); }

Answer MessageBox(std::string_view text, std::string_view title, Buttons buttons, Icon icon) {
  MessageBoxRequest request;
  request.text = std::string(text);
  request.title = std::string(title);
  request.buttons = buttons;
  request.icon = icon;
  return Current().MessageBox(request);
}

std::string ChooseFile(const FileDialogRequest& request) { return Current().ChooseFile(request); }

Answer DefaultAnswer(const MessageBoxRequest& request) {
  std::vector<Answer> order;
  switch (request.buttons) {
    case Buttons::Ok: order = {Answer::Ok}; break;
    case Buttons::OkCancel: order = {Answer::Ok, Answer::Cancel}; break;
    case Buttons::YesNo: order = {Answer::Yes, Answer::No}; break;
    case Buttons::YesNoCancel: order = {Answer::Yes, Answer::No, Answer::Cancel}; break;
    case Buttons::RetryCancel: order = {Answer::Retry, Answer::Cancel}; break;
    case Buttons::AbortRetryIgnore: order = {Answer::Abort, Answer::Retry, Answer::Ignore}; break;
  }
  if (order.empty()) return Answer::Ok;
  const int i = request.defaultButton;
  // With AbortRetryIgnore, defaultButton 2 gives Ignore, while 3 or -1 falls back to Abort.
  return (i >= 0 && static_cast<std::size_t>(i) < order.size()) ? order[static_cast<std::size_t>(i)]
                                                                 : order.front();
}

Answer HeadlessUi::MessageBox(const MessageBoxRequest& request) {
  std::fprintf(stderr, "[%s] %s\n", request.title.c_str(), request.text.c_str());
  return DefaultAnswer(request);
}

int HeadlessUi::RunProgress(std::string_view, std::string_view,
                            const std::function<int(Progress&)>& task) {
  if (running_ || !task) return 0;
  running_ = true;
  SilentProgress progress;
  int result = 0;
  try {
    result = task(progress);
  } catch (...) {
    // Without this reset, a task that throws would make every later call return 0 without running.
    running_ = false;
    throw;
  }
  running_ = false;
  return result;
}

void ScriptedUi::PushAnswer(Answer answer) { answers_.push_back(answer); }

void ScriptedUi::PushFileAnswer(std::string path) { fileAnswers_.push_back(std::move(path)); }

std::string ScriptedUi::ChooseFile(const FileDialogRequest& request) {
  fileDialogs_.push_back(request);
  if (fileAnswers_.empty()) return {};
  std::string a = std::move(fileAnswers_.front());
  fileAnswers_.erase(fileAnswers_.begin());
  return a;
}

void ScriptedUi::CancelProgressAfter(int calls) { cancelAfter_ = calls; }

// Leaves running_ alone, so calling this from inside a task does not let a second one start.
void ScriptedUi::Clear() {
  shown_.clear();
  answers_.clear();
  progresses_.clear();
  fileDialogs_.clear();
  fileAnswers_.clear();
  cancelAfter_ = -1;
}

Answer ScriptedUi::MessageBox(const MessageBoxRequest& request) {
  shown_.push_back(request);
  if (answers_.empty()) return DefaultAnswer(request);
  Answer a = answers_.front();
  answers_.erase(answers_.begin());
  return a;
}

int ScriptedUi::RunProgress(std::string_view title, std::string_view text,
                            const std::function<int(Progress&)>& task) {
  if (running_ || !task) return 0;
  // Taken after the running_ check, so a refused nested call does not use up the setting meant for
  // the next task.
  const int cancelAfter = cancelAfter_;
  cancelAfter_ = -1;  // only for this task
  progresses_.push_back(ProgressRecord{std::string(title), std::string(text), {}, 0});
  // Cancelled before the task could start, as when the box is closed at once.
  if (cancelAfter == 0) return 0;
  running_ = true;
  ScriptedProgress progress(progresses_, progresses_.size() - 1, cancelAfter);
  int result = 0;
  try {
    result = task(progress);
  } catch (...) {
    running_ = false;
    throw;
  }
  running_ = false;
  return result;
}

}  // namespace tav::ui
