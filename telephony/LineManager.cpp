/*
 * Setup turns the settings sections into a live set of lines. It tears the old set down, counts
 * the sections in use, falls back on detection when there are none, creates the line objects and
 * pairs them with the sections in rising number. Two lists carry the state: lines_ owns the
 * objects, and closed_ points at those whose open failed, with the values needed to try again.
 * ReopenClosedLines works on closed_ alone, so its pointers must go whenever the lines go.
 */
#include "telephony/LineManager.h"

#include <string>
#include <utility>

#include "platform/ui/Ui.h"
#include "store/Folders.h"
#include "store/Settings.h"
#include "telephony/LTapiLineFactory.h"

namespace tav {

namespace {

constexpr const char* kNoDevicesTitle = "No TAPI Devices";
constexpr const char* kNoDevicesText =
    "No installed TAPI telephony line devices are detected.\r\n\r\n"
    "If you are attempting to use a voice modem this might mean that the modem is not "
    "actually a voice modem, the wrong drivers have been installed for the modem, you are "
    "using Windows NT4 (most voice modems do not work under NT4) or your modem is not 100% "
    "TAPI compliant.\r\n\r\n"
    "If you are attempting to use professional telephony cards (eg. Dialogic) it might mean "
    "you have not installed all required Hardware drivers, TAPI drivers and Wave drivers.";

std::string LineSection(int n) { return "line" + std::to_string(n); }

bool LineInUse(const std::string& file, int n) {
  return GetBool(file, LineSection(n), "use", false);
}

}  // namespace

LineManager::LineManager(LineFactory& lines, SessionFactory& sessions)
    : lineFactory_(lines), sessionFactory_(sessions) {}

LineManager::LineManager(SessionFactory& sessions, Loop* loop)
    : ownedLineFactory_(std::make_unique<LTapiLineFactory>(loop)),
      lineFactory_(*ownedLineFactory_),
      sessionFactory_(sessions) {}

LineManager::~LineManager() { DestroyLines(); }

void LineManager::DestroyLines() {
  // Out of the set first, so nothing reached through Lines() is half destroyed.
  std::vector<std::unique_ptr<LPhoneLine>> old = std::move(lines_);
  // These are raw pointers into the old lines, so they are dropped before the lines are deleted.
  closed_.clear();
  lines_.clear();
  old.clear();
}

int LineManager::CountLinesInUse() const {
  const std::string file = SettingsFile();
  int count = 0;
  for (int n = 0; n < kMaxLines; ++n)
    if (LineInUse(file, n)) ++count;
  return count;
}

int LineManager::DetectLines() {
  if (!lineFactory_.TapiInit()) return 0;
  const std::string file = SettingsFile();
  const int devices = lineFactory_.DeviceCount();
  int written = 0;
  // Device and section numbers run separately. With a data device 0 and voice devices 1 and 2,
  // line0 gets device 1 and line1 gets device 2.
  for (int device = 0; device < devices && written < kMaxLines; ++device) {
    if (!lineFactory_.IsVoiceLine(device)) continue;
    const std::string section = LineSection(written);
    SetBool(file, section, "use", true);
    SetInt(file, section, "device", device);
    SetString(file, section, "name", "Line " + std::to_string(written + 1));
    SetBool(file, section, "ogmoverride", false);
    ++written;
  }
  return written;
}

void LineManager::Setup() {
  const std::string file = SettingsFile();
  SetBool(file, "state", "restart", false);
  DestroyLines();
  // A rebuild follows a change of the lines, which may be a change of the devices.
  lineFactory_.ReloadDevices();

  int count = CountLinesInUse();
  if (count == 0) count = DetectLines();
  if (count == 0) {
    ui::MessageBox(kNoDevicesText, kNoDevicesTitle, ui::Buttons::Ok, ui::Icon::Exclamation);
    return;
  }

  std::vector<std::unique_ptr<LPhoneLine>> created;
  created.reserve(count);
  for (int i = 0; i < count; ++i)
    if (auto line = lineFactory_.CreateLine()) created.push_back(std::move(line));

  const int endOfCallMode = GetInt(file, "settings", "endofcalldetectmode", 0);
  std::size_t next = 0;
  // Sections in use may have gaps: with line0 and line3 in use, created[0] takes section 0 and
  // created[1] takes section 3, whose session number and default device are also 3. Testing next
  // covers a factory that returned fewer lines than were counted.
  for (int n = 0; n < kMaxLines && next < created.size(); ++n) {
    if (!LineInUse(file, n)) continue;
    LPhoneLine* line = created[next++].get();
    // The handler is in place before the line is opened, so a ring that follows the opening at
    // once finds its session.
    line->SetAnswerHandler(sessionFactory_.CreateSession(n).release());
    // A line that cannot be opened stays in the set and never rings until
    // ReopenClosedLines opens it.
    const int device = GetInt(file, LineSection(n), "device", n);
    if (!lineFactory_.OpenLine(*line, device, endOfCallMode)) closed_.push_back({line, device, endOfCallMode});
  }
  // Moving the vector leaves the line objects where they are, so the pointers in closed_ stay
  // valid.
  lines_ = std::move(created);
}

int LineManager::ReopenClosedLines() {
  std::vector<Closed> still;
  for (const Closed& c : closed_) {
    if (!lineFactory_.OpenLine(*c.line, c.device, c.endOfCallMode)) still.push_back(c);
  }
  closed_ = std::move(still);
  return ClosedCount();
}

}  // namespace tav
