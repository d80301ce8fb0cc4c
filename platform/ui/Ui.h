// How core code asks the owner something: a message box with a fixed text and title,
// or a long task run in a progress box with Cancel. The Qt front end, the headless
// runner and the tests each implement Ui; core code calls ui::Current().
//
// Loop thread only: a progress task runs on the loop thread, and IsCancelled() keeps
// the loop turning (timers, telephony, engine reports) while it runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tav::ui {

enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class Icon { None, Information, Question, Exclamation, Error };
// Values as the Windows message box returns them, so stored answers stay comparable.
enum class Answer { Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

struct MessageBoxRequest {
  std::string text;
  std::string title;
  Buttons buttons = Buttons::Ok;
  Icon icon = Icon::None;
  int defaultButton = 0;  // 0 first, 1 second, 2 third
};

// An open or save file dialog, or a folder picker.
struct FileDialogRequest {
  enum class Kind { Open, Save, Folder };
  Kind kind = Kind::Open;
  std::string title;
  std::string folder;         // where it opens; empty: the current folder
  std::string fileName;       // proposed name (Save), or the file first selected (Open)
  std::string filter;         // "WAV Files (*.wav);;All Files (*)"; empty: all files
  std::string defaultSuffix;  // added to a typed name without one ("wav")
};

class Progress {
 public:
  virtual ~Progress() = default;
  // line 0 is the first text line, 1 the second; other lines do nothing.
  virtual void SetText(std::string_view text, int line) = 0;
  // Moves the bar to fraction x 100 (truncated), fraction 0..1.
  virtual void SetProgress(double fraction) = 0;
  // True once the owner cancelled (or the box is gone). Keeps the loop turning.
  virtual bool IsCancelled() = 0;
};

class Ui {
 public:
  virtual ~Ui() = default;
  virtual Answer MessageBox(const MessageBoxRequest& request) = 0;
  // Shows a progress box titled title with text, runs task in it and returns the
  // task's result; returns 0 without running it when the box cannot be shown or a
  // progress task is already running.
  virtual int RunProgress(std::string_view title, std::string_view text,
                          const std::function<int(Progress&)>& task) = 0;
  // The chosen path, or empty when the owner cancelled (or there is no display).
  virtual std::string ChooseFile(const FileDialogRequest& /*request*/) { return {}; }
  // The program's own window to read and edit a text file, captioned title, for when
  // no desktop program opens it; false when there is none (no display) or the file
  // cannot be read.
  virtual bool EditTextFile(const std::string& /*path*/, std::string_view /*title*/) { return false; }
};

// The process-wide Ui; a HeadlessUi until something else is set. Not owned.
Ui& Current();
void SetCurrent(Ui* ui);

Answer MessageBox(std::string_view text, std::string_view title, Buttons buttons = Buttons::Ok,
                  Icon icon = Icon::None);
std::string ChooseFile(const FileDialogRequest& request);

// The answer of the box's default button: its defaultButton-th button (the first when
// out of range) of Ok; Ok Cancel; Yes No; Yes No Cancel; Retry Cancel; Abort Retry Ignore.
Answer DefaultAnswer(const MessageBoxRequest& request);

// No display: logs each box to stderr as "[title] text" and answers with the box's
// default button (Ok, Yes, Retry ... or the given default); progress tasks run with a
// Progress that is never cancelled and logs nothing.
class HeadlessUi final : public Ui {
 public:
  Answer MessageBox(const MessageBoxRequest& request) override;
  int RunProgress(std::string_view title, std::string_view text,
                  const std::function<int(Progress&)>& task) override;

 private:
  bool running_ = false;
};

// For tests: keeps every box shown and answers from a queue (then with the default);
// a progress task can be cancelled after a given number of IsCancelled calls.
class ScriptedUi final : public Ui {
 public:
  struct ProgressRecord {
    std::string title;
    std::string text;
    std::vector<std::string> lines;  // every SetText, "0:text" / "1:text"
    double lastFraction = 0;
  };

  void PushAnswer(Answer answer);
  // The next file dialog's answer (empty: cancelled); without one, dialogs cancel.
  void PushFileAnswer(std::string path);
  const std::vector<FileDialogRequest>& FileDialogs() const { return fileDialogs_; }
  // The next progress task reports cancelled from the n-th IsCancelled call on
  // (n = 1: the first call; 0: closed before the task starts, which then does not run
  // and gives 0); -1 never. Once cancelled, SetText and SetProgress record nothing,
  // as with a box that is gone.
  void CancelProgressAfter(int calls);

  const std::vector<MessageBoxRequest>& Shown() const { return shown_; }
  const std::vector<ProgressRecord>& Progresses() const { return progresses_; }
  // Forgets the boxes, progress records, queued answers and the cancel setting.
  void Clear();

  Answer MessageBox(const MessageBoxRequest& request) override;
  int RunProgress(std::string_view title, std::string_view text,
                  const std::function<int(Progress&)>& task) override;
  std::string ChooseFile(const FileDialogRequest& request) override;

 private:
  std::vector<FileDialogRequest> fileDialogs_;
  std::vector<std::string> fileAnswers_;
  std::vector<MessageBoxRequest> shown_;
  std::vector<Answer> answers_;
  std::vector<ProgressRecord> progresses_;
  int cancelAfter_ = -1;
  bool running_ = false;
};

}  // namespace tav::ui
