/*
 * Checks the two user interfaces that need no screen: HeadlessUi logs a message box to stderr and
 * answers at once, while ScriptedUi takes its answers from a queue and records what was shown.
 * Both run a progress task within the RunProgress call and hand back its result, or 0 when the
 * task is refused. The free functions go through one shared current interface, and a test that
 * installs a local object there must set it back to null before that object is destroyed.
 */
#include "platform/ui/Ui.h"

#include <gtest/gtest.h>

namespace tav::ui {
namespace {

// Default buttons count from 0 in the order of the set, so 2 in YesNoCancel is Cancel. An index
// outside the set falls back to the first button: Ok with 2 gives Ok, and AbortRetryIgnore with -1
// gives Abort.
TEST(HeadlessUi, LogsTheBoxAndAnswersWithTheDefaultButton) {
  struct Case {
    Buttons buttons;
    int defaultButton;
    Answer answer;
  } cases[] = {
      {Buttons::Ok, 0, Answer::Ok},
      {Buttons::Ok, 2, Answer::Ok},
      {Buttons::OkCancel, 0, Answer::Ok},
      {Buttons::OkCancel, 1, Answer::Cancel},
      {Buttons::YesNo, 0, Answer::Yes},
      {Buttons::YesNo, 1, Answer::No},
      {Buttons::YesNoCancel, 0, Answer::Yes},
      {Buttons::YesNoCancel, 2, Answer::Cancel},
      {Buttons::RetryCancel, 0, Answer::Retry},
      {Buttons::AbortRetryIgnore, 0, Answer::Abort},
      {Buttons::AbortRetryIgnore, 2, Answer::Ignore},
      {Buttons::AbortRetryIgnore, -1, Answer::Abort},
  };
  HeadlessUi ui;
  for (const auto& c : cases) {
    MessageBoxRequest r{"Do you want to continue?", "Confirm Stop", c.buttons, Icon::Question,
                        c.defaultButton};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ui.MessageBox(r), c.answer) << static_cast<int>(c.buttons) << "/" << c.defaultButton;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[Confirm Stop] Do you want to continue?\n");
  }
}

TEST(HeadlessUi, IsTheDefaultAndRunsProgressTasksUncancelled) {
  SetCurrent(nullptr);
  Ui& ui = Current();
  EXPECT_NE(dynamic_cast<HeadlessUi*>(&ui), nullptr);
  int calls = 0;
  // Starts at -1 so that the 0 expected later can only come from the refused inner call.
  int nested = -1;
  int result = ui.RunProgress("Saving", "Saving the program", [&](Progress& p) {
    p.SetText("step", 0);
    p.SetProgress(0.5);
    while (!p.IsCancelled() && calls < 10) ++calls;
    nested = ui.RunProgress("Again", "", [](Progress&) { return 7; });
    return 42;
  });
  EXPECT_EQ(result, 42);
  EXPECT_EQ(calls, 10);
  EXPECT_EQ(nested, 0);  // one progress task at a time
  // The refusal ends with the outer task; the same call now runs and returns its 7.
  EXPECT_EQ(ui.RunProgress("Again", "", [](Progress&) { return 7; }), 7);
}

TEST(ScriptedUi, AnswersFromTheQueueThenWithTheDefault) {
  ScriptedUi scripted;
  SetCurrent(&scripted);
  scripted.PushAnswer(Answer::No);
  scripted.PushAnswer(Answer::Cancel);
  EXPECT_EQ(MessageBox("first", "T1", Buttons::YesNoCancel, Icon::Question), Answer::No);
  EXPECT_EQ(MessageBox("second", "T2", Buttons::YesNoCancel), Answer::Cancel);
  // The queue is empty by now, so the first button of RetryCancel decides.
  EXPECT_EQ(MessageBox("third", "T3", Buttons::RetryCancel), Answer::Retry);
  // Reset before the checks, because a failing ASSERT leaves the test at once and would keep a
  // pointer to the destroyed object.
  SetCurrent(nullptr);

  ASSERT_EQ(scripted.Shown().size(), 3u);
  EXPECT_EQ(scripted.Shown()[0].text, "first");
  EXPECT_EQ(scripted.Shown()[0].title, "T1");
  EXPECT_EQ(scripted.Shown()[0].buttons, Buttons::YesNoCancel);
  EXPECT_EQ(scripted.Shown()[0].icon, Icon::Question);
  EXPECT_EQ(scripted.Shown()[2].title, "T3");
  scripted.Clear();
  EXPECT_TRUE(scripted.Shown().empty());
}

// A task that works in steps and stops when cancelled, as the long tasks do.
int StepTask(Progress& p, int* steps) {
  // Cancellation is checked once per step, before the step reports anything, so steps ends as the
  // number of steps completed.
  for (*steps = 0; *steps < 100; ++*steps) {
    if (p.IsCancelled()) return 0;
    p.SetText("step " + std::to_string(*steps), *steps % 2);
    p.SetProgress(*steps / 100.0);
  }
  p.SetText("ignored", 2);
  return 1;
}

TEST(ScriptedUi, CancelsAProgressTaskAfterNChecks) {
  ScriptedUi ui;
  int steps = 0;
  ui.CancelProgressAfter(3);
  EXPECT_EQ(ui.RunProgress("Loading", "Loading the program", [&](Progress& p) {
    int r = StepTask(p, &steps);
    p.SetText("after cancel", 0);  // the box is gone
    return r;
  }), 0);
  // The third check is the one that reports the cancel. Steps 0 and 1 pass theirs and are
  // recorded, the third check comes with steps at 2, and the last fraction set is 1 / 100.
  EXPECT_EQ(steps, 2);
  ASSERT_EQ(ui.Progresses().size(), 1u);
  const auto& rec = ui.Progresses()[0];
  EXPECT_EQ(rec.title, "Loading");
  EXPECT_EQ(rec.text, "Loading the program");
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"0:step 0", "1:step 1"}));
  EXPECT_DOUBLE_EQ(rec.lastFraction, 0.01);

  // The setting is for one task only.
  EXPECT_EQ(ui.RunProgress("Loading", "", [&](Progress& p) { return StepTask(p, &steps); }), 1);
  EXPECT_EQ(steps, 100);
  EXPECT_EQ(ui.Progresses()[1].lines.size(), 100u);
  EXPECT_DOUBLE_EQ(ui.Progresses()[1].lastFraction, 0.99);

  // Closed before it starts: the task does not run.
  ui.CancelProgressAfter(0);
  bool ran = false;
  EXPECT_EQ(ui.RunProgress("Loading", "", [&](Progress&) { ran = true; return 5; }), 0);
  EXPECT_FALSE(ran);

  // One task at a time.
  int nested = -1;
  EXPECT_EQ(ui.RunProgress("Outer", "", [&](Progress&) {
    nested = ui.RunProgress("Inner", "", [](Progress&) { return 9; });
    return 3;
  }), 3);
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(ui.Progresses().back().title, "Outer");
}

}  // namespace
}  // namespace tav::ui
