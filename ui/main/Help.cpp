/*
 * Finds the manual, maps topic numbers to its pages and opens them. Nothing is cached: each call
 * searches the candidate folders again in order, and the first one holding an index.html wins.
 */
#include "ui/main/Help.h"

#include <cstdlib>

#include "platform/fs/Fs.h"
#include "platform/log/Log.h"
#include "platform/shell/Shell.h"
#include "platform/ui/Ui.h"
#include "store/Folders.h"

namespace tav::help {

std::string Folder() {
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("TAVLORN_HELP_DIR"); env && *env) candidates.push_back(env);
  if (const std::string program = ProgramFolder(); !program.empty())
    candidates.push_back(program + "../share/tavlorn/help");
#ifdef TAV_HELP_SOURCE_DIR
  candidates.push_back(TAV_HELP_SOURCE_DIR);
#endif
  for (std::string c : candidates) {
    if (!c.ends_with('/')) c += '/';
    if (fs::IsFile(c + "index.html")) return c;
  }
  return {};
}

std::string TopicPath(int topic) {
  const std::string folder = Folder();
  if (folder.empty()) return {};
  // Topic 108 looks for topic-108.html; if that page does not exist, the contents page is
  // returned, so an unknown number still opens the manual.
  if (topic != kContents) {
    const std::string page = folder + "topic-" + std::to_string(topic) + ".html";
    if (fs::IsFile(page)) return page;
  }
  return folder + "index.html";
}

void OpenTopic(int topic) {
  const std::string page = TopicPath(topic);
  if (page.empty()) {
    log::Error("help", "the manual is not installed");
    ui::MessageBox("The manual is not installed.", "Help", ui::Buttons::Ok, ui::Icon::Exclamation);
    return;
  }
  // The page is captured by value because the verdict may arrive after this function has returned.
  shell::OpenDocument(page, [page](const shell::Outcome& opened) {
    if (!opened.ok)
      ui::MessageBox("The manual cannot be shown: " + opened.why + ".\n\nIt is the file " + page +
                         ", which any web browser can open.",
                     "Help", ui::Buttons::Ok, ui::Icon::Exclamation);
  });
}

}  // namespace tav::help
