// The TAPI core: apps, open lines, call handles, request ids and the posting of
// messages. Providers run the calls (Provider.h).
#include "platform/tapi/Tapi.h"

#include "platform/log/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/loop/Loop.h"
#include "platform/tapi/Devices.h"
#include "platform/tapi/Provider.h"
#include "platform/tapi/ProviderTable.h"

namespace tav::tapi {

namespace {

// An app between lineInitialize and lineShutdown. Its messages are posted to loop and handed to
// callback there; with an empty callback they are dropped.
struct App {
  HLINEAPP handle = 0;
  Loop* loop = nullptr;
  LINECALLBACK callback;
};

// A key reported after CONNECTED while the app had not yet asked for keys.
struct HeldDigit {
  char digit = 0;
  DWORD mode = 0;
  // When the key arrived, so that a late delivery still carries the original time.
  DWORD tick = 0;
};

// Keys kept per call until lineMonitorDigits; more are dropped.
constexpr std::size_t kMaxHeldDigits = 32;

// What the core knows of one call. The app names it by handle, the provider by id, and
// OpenLine::ById maps the second to the first. The entry outlives IDLE: it goes when the app
// deallocates it, when its line closes or when its dial fails.
struct Call {
  HCALL handle = 0;
  HLINE line = 0;
  DWORD device = 0;
  DWORD id = 0;  // the provider's name for it
  DWORD state = 0;
  // Bits are only added, so lineGetCallInfo can report states the call has already left.
  DWORD states = 0;  // every state seen
  DWORD privilege = 0;
  DWORD monitorDigits = 0;
  bool digitsAsked = false;  // lineMonitorDigits was called (with any modes)
  std::vector<HeldDigit> heldDigits;
  DWORD monitorMedia = 0;
  DWORD mediaMode = LINEMEDIAMODE_UNKNOWN;
  DWORD origin = LINECALLORIGIN_UNKNOWN;
  CallerId caller;
  // The number an outgoing call dials; for an incoming call the called number is in caller.called.
  std::string called;
};

class OpenLine;

// An asynchronous operation that waits for the provider's Reply. Reply takes it out of the table,
// so each id is answered at most once, and just by the line it belongs to.
struct Request {
  HLINE line = 0;
  HCALL madeCall = 0;  // lineMakeCall: the handle that dies on a failed reply
};

// One slot of the device list. When line is null, error says why. A nonzero open is the handle of
// the line that holds the device, which allows one open line per device.
struct Device {
  DeviceSettings settings;
  std::unique_ptr<ProviderLine> line;
  std::string error;
  HLINE open = 0;
};

// All state of the core, one per process and without a lock, which is why everything must run on
// the loop thread. Objects refer to each other by handle and are looked up again on use, so a
// stale handle is simply not found.
struct State {
  bool loaded = false;
  std::vector<Device> devices;  // by index; missing sections have no line
  std::map<HLINEAPP, App> apps;
  // Held by pointer because the provider keeps the OpenLine's address as its LineEvents from
  // before the entry is stored here.
  std::map<HLINE, std::unique_ptr<OpenLine>> lines;
  std::map<HCALL, Call> calls;
  std::map<DWORD, Request> requests;
  // Set by UseDevices; while it has a value, LoadDevices does not look at the file.
  std::optional<std::vector<DeviceSettings>> override;
  LineConfigDialogHook configHook;
  // One counter for app, line and call handles. It is raised before use, so the first handle is
  // 0x11.
  std::uint32_t nextHandle = 0x10;
  DWORD nextRequest = 1;
  DWORD nextCallId = 1;
};


// Built on first use, so calls made during static initialisation also find it ready.
State& S() {
  static State state;
  return state;
}

std::uint32_t NewHandle() {
  State& s = S();
  // 0 is never handed out: it stands for "none" in Device::open and Request::madeCall.
  if (++s.nextHandle == 0) s.nextHandle = 0x10;
  return s.nextHandle;
}

// Records a pending operation before the provider is called, since the provider may Reply from
// inside that call. The caller must erase it again if the provider returns an error, because no
// Reply follows then.
DWORD NewRequest(HLINE line, HCALL madeCall = 0) {
  State& s = S();
  DWORD id = s.nextRequest;
  // Ids stay in 1 to 0x7FFFFFFF so that they are positive as a LONG: the line functions return
  // either an id or a negative LINEERR_* in the same value. After 0x7FFFFFFF comes 1.
  s.nextRequest = s.nextRequest >= 0x7FFFFFFF ? 1 : s.nextRequest + 1;
  s.requests[id] = Request{line, madeCall};
  return id;
}

// The pointer holds until this very call is erased; adding or removing other calls does not move
// it.
Call* FindCall(HCALL h) {
  auto it = S().calls.find(h);
  return it == S().calls.end() ? nullptr : &it->second;
}

// The core's end of an open line. A provider's report changes the Call at once, but the app's
// message is only posted. A query made by the app can therefore show a newer state than the
// message it is handling.
class OpenLine final : public LineEvents {
 public:
  HLINE handle = 0;
  HLINEAPP app = 0;
  DWORD device = 0;
  DWORD_PTR instance = 0;
  // As given to lineOpen; CallOffered derives the privilege of each incoming call from it.
  DWORD privileges = 0;
  DWORD mediaModes = 0;
  // 0 until lineSetStatusMessages, so no ring messages are posted before the app asks for them.
  DWORD statusMask = 0;
  DWORD numRings = 0;
  // Owned by the Device. Lines are closed before UnloadDevices destroys the devices, so it does
  // not dangle.
  ProviderLine* provider = nullptr;

  // Posts a message for this line; it is dropped when the line has closed (or its
  // call has been deallocated) by then.
  void Send(DWORD hDevice, DWORD msg, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
    auto it = S().apps.find(app);
    if (it == S().apps.end()) return;
    Loop* loop = it->second.loop;
    // Copied to locals so that the task holds values and not this: the OpenLine may be destroyed
    // before the loop runs it.
    const HLINE line = handle;
    const DWORD_PTR inst = instance;
    const HLINEAPP appHandle = app;
    // For these messages hDevice is a call handle. For the others it is the line handle or 0,
    // which the lookup in calls would wrongly reject.
    const bool forCall = msg == LINE_CALLSTATE || msg == LINE_CALLINFO || msg == LINE_MONITORDIGITS ||
                         msg == LINE_MONITORMEDIA || msg == LINE_GENERATE;
    // Posting, not calling, keeps the app's callback from running inside a provider function or
    // inside the line function that triggered the event.
    loop->Post([=] {
      State& s = S();
      if (!s.lines.count(line)) return;
      // A deallocated handle gets no more messages, also none already on their way.
      if (forCall && !s.calls.count(hDevice)) return;
      auto a = s.apps.find(appHandle);
      if (a == s.apps.end() || !a->second.callback) return;
      LINECALLBACK cb = a->second.callback;  // the callback may shut the app down
      cb(hDevice, msg, inst, p1, p2, p3);
    });
  }

  // Finds the call a provider means. Once the app has deallocated it the result is null, and the
  // event functions below then ignore the report.
  Call* ById(DWORD id) {
    for (auto& [h, c] : S().calls) {
      if (c.line == handle && c.id == id) return &c;
    }
    return nullptr;
  }

  DWORD Tick() const {
    auto it = S().apps.find(app);
    // Cut to 32 bits, so a millisecond count starts again from 0 after about 49.7 days.
    return it == S().apps.end() ? 0 : static_cast<DWORD>(it->second.loop->TickMs());
  }

  // Creates the Call for an incoming call and announces it. A line opened with both OWNER and
  // MONITOR gets its calls as owner.
  DWORD CallOffered(const CallerId& caller) override {
    State& s = S();
    const DWORD id = s.nextCallId++;
    // Ids run from 1 to 0x7FFFFFFE and then start again at 1.
    if (s.nextCallId >= 0x7FFFFFFF) s.nextCallId = 1;
    DWORD privilege = 0;
    if (privileges & LINECALLPRIVILEGE_OWNER) {
      privilege = LINECALLPRIVILEGE_OWNER;
    } else if (privileges & LINECALLPRIVILEGE_MONITOR) {
      privilege = LINECALLPRIVILEGE_MONITOR;
    }
    // The provider still gets an id to work with. No Call stands behind it, so ById finds nothing
    // and later reports for it are dropped; Ringing is a line message and still goes through.
    if (privilege == 0) return id;  // the app takes no incoming calls
    Call c;
    c.handle = NewHandle();
    c.line = handle;
    c.device = device;
    c.id = id;
    c.state = LINECALLSTATE_OFFERING;
    c.states = c.state;
    c.privilege = privilege;
    c.origin = LINECALLORIGIN_EXTERNAL | LINECALLORIGIN_INBOUND;
    c.caller = caller;
    // lineOpen stores 0 here for a line opened without OWNER, and such calls show UNKNOWN.
    c.mediaMode = mediaModes ? mediaModes : LINEMEDIAMODE_UNKNOWN;
    s.calls[c.handle] = c;
    // The last parameter tells the app its privilege with the first message of the call; CallState
    // sends 0 there.
    Send(c.handle, LINE_CALLSTATE, LINECALLSTATE_OFFERING, 0, privilege);
    return id;
  }

  void CallerIdChanged(DWORD callId, const CallerId& caller) override {
    Call* c = ById(callId);
    if (!c) return;
    // Replaced as a whole, so a field left empty in the update is empty afterwards. The message
    // carries no text: the app fetches it with lineGetCallInfo.
    c->caller = caller;
    Send(c->handle, LINE_CALLINFO, LINECALLINFOSTATE_CALLERID, 0, 0);
  }

  // Takes over the provider's state without checking the order of states. IDLE does not remove the
  // call; it stays readable until lineDeallocateCall.
  void CallState(DWORD callId, DWORD state, DWORD mode) override {
    Call* c = ById(callId);
    if (!c) return;
    c->state = state;
    c->states |= state;
    // Kept keys are not delivered after the message that ends the connection.
    if (state != LINECALLSTATE_CONNECTED) c->heldDigits.clear();
    Send(c->handle, LINE_CALLSTATE, state, mode, 0);
  }

  void Ringing(DWORD ringCount) override {
    // ringCount is passed on as it is, so the first ring arrives as 0. The 1 before it is the ring
    // mode.
    if (statusMask & LINEDEVSTATE_RINGING) Send(handle, LINE_LINEDEVSTATE, LINEDEVSTATE_RINGING, 1, ringCount);
  }

  // A key is posted when its mode is monitored, held when the app has not yet asked and the call
  // is connected, and otherwise dropped. After lineMonitorDigits with 0 nothing is held any more,
  // since the app has then made its choice.
  void DigitReceived(DWORD callId, char digit, DWORD digitMode) override {
    Call* c = ById(callId);
    if (!c) return;
    if (c->monitorDigits & digitMode) {
      // The cast to unsigned char keeps a char above 0x7F from being sign-extended into the wide
      // parameter.
      Send(c->handle, LINE_MONITORDIGITS, static_cast<unsigned char>(digit), digitMode, Tick());
    } else if (!c->digitsAsked && c->state == LINECALLSTATE_CONNECTED &&
               c->heldDigits.size() < kMaxHeldDigits) {
      // The app turns monitoring on when it handles CONNECTED, which may be well after
      // a key pressed at the answer when the loop is busy.
      c->heldDigits.push_back({digit, digitMode, Tick()});
    }
  }

  void MediaDetected(DWORD callId, DWORD mediaMode) override {
    Call* c = ById(callId);
    // monitorMedia starts at 0, so nothing is reported before lineMonitorMedia.
    if (!c || !(c->monitorMedia & mediaMode)) return;
    Send(c->handle, LINE_MONITORMEDIA, mediaMode, 0, Tick());
  }

  void GenerateFinished(DWORD callId, DWORD termination) override {
    Call* c = ById(callId);
    if (!c) return;
    // The tick is the second parameter here, while the two monitor messages carry it as the third.
    Send(c->handle, LINE_GENERATE, termination, Tick(), 0);
  }

  // Ends a pending request and posts its result. An unknown id, a second Reply or one from another
  // line has no effect.
  void Reply(DWORD requestId, LONG result) override {
    State& s = S();
    auto it = s.requests.find(requestId);
    if (it == s.requests.end() || it->second.line != handle) return;
    // Copied because the erase below destroys the request.
    const HCALL made = it->second.madeCall;
    s.requests.erase(it);
    if (result != 0 && made) {
      // The dial never started: the handle dies with it.
      if (Call* c = FindCall(made)) {
        // Copied because erasing the call destroys *c.
        const DWORD id = c->id;
        s.calls.erase(made);
        // The app cannot deallocate this handle any more, so the provider is told here to free
        // what it keeps for the call.
        provider->Deallocate(id);
      }
    }
    // Sent with handle 0, so Send does not tie it to a call and it arrives although the handle may
    // just have died. The app matches it by requestId.
    Send(0, LINE_REPLY, requestId, static_cast<DWORD>(result), 0);
  }
};

OpenLine* FindLine(HLINE h) {
  auto it = S().lines.find(h);
  return it == S().lines.end() ? nullptr : it->second.get();
}

// Destroys every ProviderLine, so no line may still be open. With loaded cleared, the next
// lineInitialize builds the list afresh.
void UnloadDevices() {
  State& s = S();
  s.devices.clear();
  s.loaded = false;
}

// Builds the device table from the first source that has a list: UseDevices, then telephony.ini,
// then the providers' defaults. An existing file without devices counts as a list, so it gives no
// devices and not the defaults.
void LoadDevices(Loop& loop) {
  State& s = S();
  s.devices.clear();
  std::optional<std::vector<DeviceSettings>> list = s.override;
  if (!list) list = ReadDeviceList(TelephonyConfigFile());
  if (!list) {
    // A fresh installation: what the providers offer by default.
    list.emplace();
    for (const auto& p : Providers().All()) {
      for (DeviceSettings d : p->DefaultDevices()) {
        // Numbered across providers: two devices from the first and one from the next become
        // device0, device1 and device2.
        d.index = static_cast<int>(list->size());
        d.section = "device" + std::to_string(d.index);
        d.provider = p->Name();
        list->push_back(std::move(d));
      }
    }
  }
  // The table reaches to the highest index and is not packed, so a device id always equals the
  // number in the section name. device0 and device3 alone give 4 slots, with 1 and 2 as gaps.
  int count = 0;
  for (const auto& d : *list) {
    // Checked here too because a list given to UseDevices has not passed through ReadDeviceList.
    if (d.index >= 0 && d.index < kMaxDevices) count = std::max(count, d.index + 1);
  }
  s.devices.resize(static_cast<std::size_t>(count));
  // Stands for gaps; the loop below clears it for each device in the list.
  for (auto& d : s.devices) d.error = "no such device";
  for (const auto& d : *list) {
    if (d.index < 0 || d.index >= kMaxDevices) continue;
    Device& dev = s.devices[static_cast<std::size_t>(d.index)];
    dev.settings = d;
    // A list that names an index twice leaves the later entry in the slot.
    dev.line.reset();
    dev.error.clear();
    if (d.provider.empty()) {
      dev.error = d.section + ": no provider";
    } else if (auto p = FindProvider(d.provider); !p) {
      dev.error = d.section + ": unknown provider '" + d.provider + "'";
    } else {
      std::string error;
      dev.line = p->CreateLine(d, loop, error);
      // A device that fails keeps its slot with a null line, so the others keep their ids and
      // opening this one gives LINEERR_NODRIVER.
      if (!dev.line) dev.error = d.section + ": " + (error.empty() ? "not usable" : error);
    }
    if (!dev.error.empty()) log::Warning("telephony", dev.error);
  }
  s.loaded = true;
}

// Also returns gaps and failed devices, so check line before using it. The pointer is valid until
// the devices are loaded or unloaded again.
Device* FindDevice(DWORD id) {
  State& s = S();
  if (id >= s.devices.size()) return nullptr;
  return &s.devices[id];
}

// Copies text into the variable part of a structure; sets size and offset when it fits.
class VarWriter {
 public:
  // fixed is the size of the structure itself, behind which the variable part begins. used_ counts
  // what was written, needed_ what everything would have taken.
  VarWriter(void* base, DWORD total, DWORD fixed) : base_(static_cast<char*>(base)), total_(total), used_(fixed), needed_(fixed) {}
  // With total 120 and fixed 100, a text of 9 characters takes 10 bytes at offset 100. One of 15
  // characters then needs 16, which would end at 126: it is left out with size and offset 0, while
  // needed_ becomes 126.
  void Text(const std::string& text, DWORD& size, DWORD& offset) {
    // The terminating zero is stored and counted in the size.
    const DWORD n = static_cast<DWORD>(text.size() + 1);
    // Added before the check for room, so that the app learns the full size and can call again
    // with a larger buffer.
    needed_ += n;
    size = 0;
    offset = 0;
    if (used_ + n > total_) return;
    std::memcpy(base_ + used_, text.c_str(), n);
    size = n;
    offset = used_;
    used_ += n;
  }
  // Like Text, but without a terminator. The offset is not aligned, so read the data back with
  // memcpy as VarStringDword does.
  void Bytes(const void* data, DWORD n, DWORD& size, DWORD& offset) {
    needed_ += n;
    size = 0;
    offset = 0;
    if (used_ + n > total_) return;
    std::memcpy(base_ + used_, data, n);
    size = n;
    offset = used_;
    used_ += n;
  }
  DWORD Used() const { return used_; }
  DWORD Needed() const { return needed_; }

 private:
  char* base_;
  DWORD total_;
  DWORD used_;
  DWORD needed_;
};

// Prepares a structure of the app for filling. The app must have set dwTotalSize; if that is
// smaller than the fixed part, or s is null, nothing is written.
template <class T>
bool ClearFixed(T* s) {
  if (!s) return false;
  if (s->dwTotalSize < sizeof(T)) return false;
  // Saved over the memset, since VarWriter takes the buffer's real size from it afterwards.
  const DWORD total = s->dwTotalSize;
  std::memset(static_cast<void*>(s), 0, sizeof(T));
  s->dwTotalSize = total;
  return true;
}

// Ownership belongs to the call, not the line: lineSetCallPrivilege can change it later.
bool IsOwner(const Call& c) { return (c.privilege & LINECALLPRIVILEGE_OWNER) != 0; }

// Several callers use the result without a null check. They rely on CloseLineInternal removing a
// line's calls together with the line, so keep that pairing.
ProviderLine* ProviderOf(const Call& c) {
  OpenLine* l = FindLine(c.line);
  return l ? l->provider : nullptr;
}

// Shared by lineClose and lineShutdown. Calls and requests go first, so whatever the provider
// reports from inside Close finds no call or request to act on. The OpenLine goes last because the
// provider may use it until Close returns.
void CloseLineInternal(HLINE h) {
  State& s = S();
  OpenLine* l = FindLine(h);
  if (!l) return;
  ProviderLine* provider = l->provider;
  const DWORD device = l->device;
  std::erase_if(s.calls, [&](const auto& kv) { return kv.second.line == h; });
  std::erase_if(s.requests, [&](const auto& kv) { return kv.second.line == h; });
  // Frees the device for the next lineOpen.
  if (Device* d = FindDevice(device)) d->open = 0;
  provider->Close();
  s.lines.erase(h);
}

}  // namespace

// For logs and messages: the symbolic name, "0" for success, and eight hex digits for a value not
// in the table.
std::string LineErrorName(LONG result) {
  static const std::pair<LONG, const char*> kNames[] = {
      {LINEERR_ALLOCATED, "LINEERR_ALLOCATED"},
      {LINEERR_BADDEVICEID, "LINEERR_BADDEVICEID"},
      {LINEERR_BEARERMODEUNAVAIL, "LINEERR_BEARERMODEUNAVAIL"},
      {LINEERR_CALLUNAVAIL, "LINEERR_CALLUNAVAIL"},
      {LINEERR_INCOMPATIBLEAPIVERSION, "LINEERR_INCOMPATIBLEAPIVERSION"},
      {LINEERR_INCOMPATIBLEEXTVERSION, "LINEERR_INCOMPATIBLEEXTVERSION"},
      {LINEERR_INIFILECORRUPT, "LINEERR_INIFILECORRUPT"},
      {LINEERR_INUSE, "LINEERR_INUSE"},
      {LINEERR_INVALADDRESS, "LINEERR_INVALADDRESS"},
      {LINEERR_INVALADDRESSID, "LINEERR_INVALADDRESSID"},
      {LINEERR_INVALADDRESSMODE, "LINEERR_INVALADDRESSMODE"},
      {LINEERR_INVALAPPHANDLE, "LINEERR_INVALAPPHANDLE"},
      {LINEERR_INVALBEARERMODE, "LINEERR_INVALBEARERMODE"},
      {LINEERR_INVALCALLHANDLE, "LINEERR_INVALCALLHANDLE"},
      {LINEERR_INVALCALLPARAMS, "LINEERR_INVALCALLPARAMS"},
      {LINEERR_INVALCALLPRIVILEGE, "LINEERR_INVALCALLPRIVILEGE"},
      {LINEERR_INVALCALLSELECT, "LINEERR_INVALCALLSELECT"},
      {LINEERR_INVALCALLSTATE, "LINEERR_INVALCALLSTATE"},
      {LINEERR_INVALDEVICECLASS, "LINEERR_INVALDEVICECLASS"},
      {LINEERR_INVALDIGITMODE, "LINEERR_INVALDIGITMODE"},
      {LINEERR_INVALDIGITS, "LINEERR_INVALDIGITS"},
      {LINEERR_INVALLINEHANDLE, "LINEERR_INVALLINEHANDLE"},
      {LINEERR_INVALMEDIAMODE, "LINEERR_INVALMEDIAMODE"},
      {LINEERR_INVALPARAM, "LINEERR_INVALPARAM"},
      {LINEERR_INVALPOINTER, "LINEERR_INVALPOINTER"},
      {LINEERR_INVALPRIVSELECT, "LINEERR_INVALPRIVSELECT"},
      {LINEERR_INVALTONEMODE, "LINEERR_INVALTONEMODE"},
      {LINEERR_NODEVICE, "LINEERR_NODEVICE"},
      {LINEERR_NODRIVER, "LINEERR_NODRIVER"},
      {LINEERR_NOMEM, "LINEERR_NOMEM"},
      {LINEERR_NOTOWNER, "LINEERR_NOTOWNER"},
      {LINEERR_OPERATIONFAILED, "LINEERR_OPERATIONFAILED"},
      {LINEERR_OPERATIONUNAVAIL, "LINEERR_OPERATIONUNAVAIL"},
      {LINEERR_RESOURCEUNAVAIL, "LINEERR_RESOURCEUNAVAIL"},
      {LINEERR_STRUCTURETOOSMALL, "LINEERR_STRUCTURETOOSMALL"},
      {LINEERR_TARGETNOTFOUND, "LINEERR_TARGETNOTFOUND"},
      {LINEERR_TARGETSELF, "LINEERR_TARGETSELF"},
      {LINEERR_UNINITIALIZED, "LINEERR_UNINITIALIZED"},
  };
  if (result == 0) return "0";
  for (const auto& [v, n] : kNames) {
    if (v == result) return n;
  }
  // The longest text is "0x" with eight digits and the terminator, 11 bytes.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(result));
  return buf;
}

// Takes a single state; an OR of several, such as Call::states, matches no case.
std::string CallStateName(DWORD state) {
  switch (state) {
    case LINECALLSTATE_IDLE: return "IDLE";
    case LINECALLSTATE_OFFERING: return "OFFERING";
    case LINECALLSTATE_ACCEPTED: return "ACCEPTED";
    case LINECALLSTATE_DIALTONE: return "DIALTONE";
    case LINECALLSTATE_DIALING: return "DIALING";
    case LINECALLSTATE_RINGBACK: return "RINGBACK";
    case LINECALLSTATE_BUSY: return "BUSY";
    case LINECALLSTATE_SPECIALINFO: return "SPECIALINFO";
    case LINECALLSTATE_CONNECTED: return "CONNECTED";
    case LINECALLSTATE_PROCEEDING: return "PROCEEDING";
    case LINECALLSTATE_ONHOLD: return "ONHOLD";
    case LINECALLSTATE_CONFERENCED: return "CONFERENCED";
    case LINECALLSTATE_DISCONNECTED: return "DISCONNECTED";
    case LINECALLSTATE_UNKNOWN: return "UNKNOWN";
    default: return "0x" + std::to_string(state);
  }
}

// Reads a text field of any structure that starts with total, needed and used size. The view
// points into that structure and is valid only as long as it is. A field that does not lie inside
// the filled part gives an empty view.
std::string_view FieldText(const void* structure, DWORD size, DWORD offset) {
  if (!structure || size == 0) return {};
  const DWORD* head = static_cast<const DWORD*>(structure);
  const DWORD total = head[0];
  const DWORD used = head[2];
  const DWORD limit = std::min(total, used);
  // Written as a subtraction because offset + size could wrap around. With limit 120 and offset
  // 110, a size of 10 fits and 20 does not.
  if (offset >= limit || size > limit - offset) return {};
  const char* p = static_cast<const char*>(structure) + offset;
  std::size_t n = 0;
  while (n < size && p[n] != '\0') ++n;
  // Ends at the first zero, so the terminator counted in size is not part of the text.
  return {p, n};
}

// Reads back the id that lineGetID stores. On false, *value is left as it was.
bool VarStringDword(const VARSTRING* s, DWORD* value) {
  if (!s || !value || s->dwStringSize < sizeof(DWORD)) return false;
  const DWORD limit = std::min(s->dwTotalSize, s->dwUsedSize);
  if (s->dwStringOffset >= limit || sizeof(DWORD) > limit - s->dwStringOffset) return false;
  // memcpy because the offset need not be aligned for a DWORD.
  std::memcpy(value, reinterpret_cast<const char*>(s) + s->dwStringOffset, sizeof(DWORD));
  return true;
}

// Registers an app and reports the number of device slots. That number is the highest index plus
// one, so it can include gaps and devices without a line; the app finds these through
// lineGetDevCaps.
LONG lineInitialize(HLINEAPP* lphLineApp, Loop* loop, LINECALLBACK callback, const char* appName,
                    DWORD* lpdwNumDevs) {
  (void)appName;
  if (!lphLineApp || !lpdwNumDevs) return LINEERR_INVALPOINTER;
  // A null loop means the one running on the calling thread.
  if (!loop) loop = Loop::Current();
  if (!loop) return LINEERR_UNINITIALIZED;
  State& s = S();
  // Only the first app loads the devices. Later apps share them, together with the loop the
  // provider lines were created with.
  if (!s.loaded || s.apps.empty()) LoadDevices(*loop);
  App app;
  app.handle = NewHandle();
  app.loop = loop;
  app.callback = std::move(callback);
  *lphLineApp = app.handle;
  s.apps[app.handle] = std::move(app);
  *lpdwNumDevs = static_cast<DWORD>(s.devices.size());
  return 0;
}

LONG lineShutdown(HLINEAPP hLineApp) {
  State& s = S();
  if (!s.apps.count(hLineApp)) return LINEERR_INVALAPPHANDLE;
  // Collected first because CloseLineInternal erases from s.lines, which must not happen while
  // iterating over it.
  std::vector<HLINE> mine;
  for (const auto& [h, l] : s.lines) {
    if (l->app == hLineApp) mine.push_back(h);
  }
  for (HLINE h : mine) CloseLineInternal(h);
  s.apps.erase(hLineApp);
  // The last app takes the devices with it, so a changed telephony.ini is read at the next
  // lineInitialize.
  if (s.apps.empty()) UnloadDevices();
  return 0;
}

LONG lineNegotiateAPIVersion(HLINEAPP hLineApp, DWORD deviceID, DWORD apiLowVersion,
                             DWORD apiHighVersion, DWORD* lpdwAPIVersion,
                             LINEEXTENSIONID* lpExtensionID) {
  State& s = S();
  if (!s.apps.count(hLineApp)) return LINEERR_INVALAPPHANDLE;
  if (deviceID >= s.devices.size()) return LINEERR_BADDEVICEID;
  if (!lpdwAPIVersion) return LINEERR_INVALPOINTER;
  // One version is spoken, so the app's range must contain it. On failure *lpdwAPIVersion is not
  // written.
  if (apiLowVersion > TAPI_VERSION_1_4 || apiHighVersion < TAPI_VERSION_1_4) {
    return LINEERR_INCOMPATIBLEAPIVERSION;
  }
  *lpdwAPIVersion = TAPI_VERSION_1_4;
  if (lpExtensionID) *lpExtensionID = LINEEXTENSIONID{};
  return 0;
}

LONG lineGetDevCaps(HLINEAPP hLineApp, DWORD deviceID, DWORD apiVersion, DWORD extVersion,
                    LINEDEVCAPS* caps) {
  (void)extVersion;
  State& s = S();
  if (!s.apps.count(hLineApp)) return LINEERR_INVALAPPHANDLE;
  Device* d = FindDevice(deviceID);
  if (!d) return LINEERR_BADDEVICEID;
  if (apiVersion != TAPI_VERSION_1_4) return LINEERR_INCOMPATIBLEAPIVERSION;
  if (!caps) return LINEERR_INVALPOINTER;
  // An empty section marks a gap in the numbering (NODEVICE); a section whose provider made no
  // line gives NODRIVER.
  if (!d->line) return d->settings.section.empty() ? LINEERR_NODEVICE : LINEERR_NODRIVER;
  if (!ClearFixed(caps)) return LINEERR_STRUCTURETOOSMALL;
  VarWriter w(caps, caps->dwTotalSize, sizeof(LINEDEVCAPS));
  // A text that does not fit is left out and the call still returns 0. The app sees it from
  // dwNeededSize being larger than dwTotalSize.
  w.Text(d->line->ProviderInfo(), caps->dwProviderInfoSize, caps->dwProviderInfoOffset);
  w.Text(d->line->LineName(), caps->dwLineNameSize, caps->dwLineNameOffset);
  caps->dwPermanentLineID = deviceID;
  caps->dwStringFormat = STRINGFORMAT_ASCII;
  caps->dwAddressModes = LINEADDRESSMODE_ADDRESSID;
  caps->dwNumAddresses = 1;
  caps->dwBearerModes = LINEBEARERMODE_VOICE;
  // Besides the two texts this is the only capability asked of the provider; the others are the
  // same for each device.
  caps->dwMediaModes = d->line->MediaModes();
  caps->dwGenerateToneModes = LINETONEMODE_BEEP;
  caps->dwGenerateDigitModes = LINEDIGITMODE_DTMF;
  caps->dwMonitorDigitModes = LINEDIGITMODE_DTMF;
  caps->dwMaxNumActiveCalls = 1;
  caps->dwLineStates = LINEDEVSTATE_RINGING;
  caps->dwUsedSize = w.Used();
  caps->dwNeededSize = w.Needed();
  return 0;
}

// Opens a device for an app. Nothing is recorded in the tables until the provider has accepted, so
// each early return leaves the device free.
LONG lineOpen(HLINEAPP hLineApp, DWORD deviceID, HLINE* lphLine, DWORD apiVersion,
              DWORD extVersion, DWORD_PTR callbackInstance, DWORD privileges, DWORD mediaModes,
              const LINECALLPARAMS* callParams) {
  (void)extVersion, (void)callParams;
  State& s = S();
  if (!s.apps.count(hLineApp)) return LINEERR_INVALAPPHANDLE;
  if (!lphLine) return LINEERR_INVALPOINTER;
  Device* d = FindDevice(deviceID);
  if (!d) return LINEERR_BADDEVICEID;
  if (apiVersion != TAPI_VERSION_1_4) return LINEERR_INCOMPATIBLEAPIVERSION;
  if (!d->line) return d->settings.section.empty() ? LINEERR_NODEVICE : LINEERR_NODRIVER;
  const DWORD known = LINECALLPRIVILEGE_NONE | LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER;
  // NONE stands alone, while MONITOR and OWNER may be combined.
  if (privileges == 0 || (privileges & ~known) ||
      ((privileges & LINECALLPRIVILEGE_NONE) && privileges != LINECALLPRIVILEGE_NONE)) {
    return LINEERR_INVALPRIVSELECT;
  }
  if (privileges & LINECALLPRIVILEGE_OWNER) {
    // An owner must name at least one media mode, and each must be one the line has: asking for
    // voice and fax on a voice-only line is refused as a whole.
    if (mediaModes == 0 || (mediaModes & ~d->line->MediaModes())) return LINEERR_INVALMEDIAMODE;
  } else {
    mediaModes = 0;
  }
  if (d->open) return LINEERR_ALLOCATED;
  auto line = std::make_unique<OpenLine>();
  line->handle = NewHandle();
  line->app = hLineApp;
  line->device = deviceID;
  line->instance = callbackInstance;
  line->privileges = privileges;
  line->mediaModes = mediaModes;
  line->provider = d->line.get();
  // The provider keeps this pointer until Close. If it refuses, the unique_ptr destroys the
  // OpenLine on return.
  const LONG r = d->line->Open(line.get(), privileges, mediaModes);
  if (r != 0) return r;
  d->open = line->handle;
  *lphLine = line->handle;
  s.lines[line->handle] = std::move(line);
  return 0;
}

// The line's calls and requests vanish with it. No IDLE or LINE_REPLY follows for them, and
// messages still queued are dropped by the check in Send.
LONG lineClose(HLINE hLine) {
  if (!FindLine(hLine)) return LINEERR_INVALLINEHANDLE;
  CloseLineInternal(hLine);
  return 0;
}

LONG lineSetStatusMessages(HLINE hLine, DWORD lineStates, DWORD addressStates) {
  (void)addressStates;
  OpenLine* l = FindLine(hLine);
  if (!l) return LINEERR_INVALLINEHANDLE;
  // Replaces the earlier mask, so 0 turns the messages off again.
  l->statusMask = lineStates;
  return 0;
}

LONG lineSetNumRings(HLINE hLine, DWORD addressID, DWORD numRings) {
  OpenLine* l = FindLine(hLine);
  if (!l) return LINEERR_INVALLINEHANDLE;
  // A line has one address, number 0, as dwNumAddresses in lineGetDevCaps says.
  if (addressID != 0) return LINEERR_INVALADDRESSID;
  l->numRings = numRings;
  return 0;
}

// Lists the handles of all calls of the line that are not IDLE, also those the app has already
// been told about.
LONG lineGetNewCalls(HLINE hLine, DWORD addressID, DWORD select, LINECALLLIST* list) {
  OpenLine* l = FindLine(hLine);
  if (!l) return LINEERR_INVALLINEHANDLE;
  if (select != LINECALLSELECT_LINE && select != LINECALLSELECT_ADDRESS) return LINEERR_INVALCALLSELECT;
  if (select == LINECALLSELECT_ADDRESS && addressID != 0) return LINEERR_INVALADDRESSID;
  if (!list) return LINEERR_INVALPOINTER;
  if (!ClearFixed(list)) return LINEERR_STRUCTURETOOSMALL;
  std::vector<HCALL> handles;
  for (const auto& [h, c] : S().calls) {
    if (c.line == hLine && c.state != LINECALLSTATE_IDLE) handles.push_back(h);
  }
  DWORD needed = sizeof(LINECALLLIST) + static_cast<DWORD>(handles.size() * sizeof(HCALL));
  list->dwNeededSize = needed;
  list->dwUsedSize = sizeof(LINECALLLIST);
  // All handles or none. When the buffer is too small the entry count stays 0, dwNeededSize gives
  // the size to come back with, and the result is still 0.
  if (needed <= list->dwTotalSize) {
    list->dwCallsNumEntries = static_cast<DWORD>(handles.size());
    list->dwCallsSize = static_cast<DWORD>(handles.size() * sizeof(HCALL));
    list->dwCallsOffset = sizeof(LINECALLLIST);
    // data() of an empty vector may be null, which memcpy must not be given even for 0 bytes.
    if (!handles.empty()) {
      std::memcpy(reinterpret_cast<char*>(list) + sizeof(LINECALLLIST), handles.data(), list->dwCallsSize);
    }
    list->dwUsedSize = needed;
  }
  return 0;
}

// Starts an outgoing call and returns a request id. The handle is valid at once, but the dial is
// confirmed only by LINE_REPLY; if that carries an error, Reply has already removed the call.
LONG lineMakeCall(HLINE hLine, HCALL* lphCall, const char* destAddress, DWORD countryCode,
                  const LINECALLPARAMS* callParams) {
  (void)countryCode;
  State& s = S();
  OpenLine* l = FindLine(hLine);
  if (!l) return LINEERR_INVALLINEHANDLE;
  if (!lphCall) return LINEERR_INVALPOINTER;
  // callParams counts only when its dwTotalSize covers the whole structure and a media mode is
  // set; otherwise the call is made as interactive voice.
  if (callParams && callParams->dwTotalSize >= sizeof(LINECALLPARAMS) && callParams->dwMediaMode &&
      (callParams->dwMediaMode & ~l->provider->MediaModes())) {
    return LINEERR_INVALMEDIAMODE;
  }
  for (const auto& [h, c] : s.calls) {
    // One call per line at a time. A call that is IDLE but not yet deallocated does not block a
    // new one.
    if (c.line == hLine && c.state != LINECALLSTATE_IDLE) return LINEERR_CALLUNAVAIL;
  }
  Call c;
  c.handle = NewHandle();
  c.line = hLine;
  c.device = l->device;
  c.id = s.nextCallId++;
  if (s.nextCallId >= 0x7FFFFFFF) s.nextCallId = 1;
  // No state until the provider reports one. As 0 is not IDLE, the line already counts as busy.
  c.state = 0;
  // Whoever dials owns the call, whatever privilege the line was opened with.
  c.privilege = LINECALLPRIVILEGE_OWNER;
  c.origin = LINECALLORIGIN_OUTBOUND;
  c.mediaMode = callParams && callParams->dwTotalSize >= sizeof(LINECALLPARAMS) && callParams->dwMediaMode
                    ? callParams->dwMediaMode
                    : LINEMEDIAMODE_INTERACTIVEVOICE;
  c.called = destAddress ? destAddress : "";
  const HCALL handle = c.handle;
  const DWORD id = c.id;
  // Call and request must be in the tables before MakeCall runs: a Reply from inside it looks up
  // both.
  s.calls[handle] = c;
  const DWORD request = NewRequest(hLine, handle);
  const LONG r = l->provider->MakeCall(request, id, destAddress ? destAddress : "");
  // Refused at once, so no Reply will come and both entries are taken back. *lphCall is not
  // written.
  if (r != 0) {
    s.requests.erase(request);
    s.calls.erase(handle);
    return r;
  }
  *lphCall = handle;
  return static_cast<LONG>(request);
}

// Gives the wave device of a call as a binary DWORD in a VARSTRING. The call is named directly, or
// found through its line.
LONG lineGetID(HLINE hLine, DWORD addressID, HCALL hCall, DWORD select, VARSTRING* deviceID,
               const char* deviceClass) {
  (void)addressID;
  if (!deviceID) return LINEERR_INVALPOINTER;
  if (!deviceClass) return LINEERR_INVALDEVICECLASS;
  std::string cls(deviceClass);
  // Makes the class name case-insensitive. tolower is undefined for negative values, hence the
  // unsigned char.
  for (char& ch : cls) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (cls != "wave/out" && cls != "wave/in") return LINEERR_INVALDEVICECLASS;
  const Call* call = nullptr;
  if (select == LINECALLSELECT_CALL) {
    call = FindCall(hCall);
    if (!call) return LINEERR_INVALCALLHANDLE;
  } else if (select == LINECALLSELECT_LINE || select == LINECALLSELECT_ADDRESS) {
    if (!FindLine(hLine)) return LINEERR_INVALLINEHANDLE;
    for (const auto& [h, c] : S().calls) {
      if (c.line == hLine && c.state != LINECALLSTATE_IDLE) call = &c;
    }
    // The wave devices belong to a call, so a line without a live one has no id to give.
    if (!call) return LINEERR_OPERATIONUNAVAIL;
  } else {
    return LINEERR_INVALCALLSELECT;
  }
  ProviderLine* p = ProviderOf(*call);
  if (!p) return LINEERR_INVALCALLHANDLE;
  int wave = 0;
  // Asked before ClearFixed, so an error from the provider leaves the app's structure as it was.
  const LONG r = p->GetWaveId(call->id, cls == "wave/out", wave);
  if (r != 0) return r;
  if (!ClearFixed(deviceID)) return LINEERR_STRUCTURETOOSMALL;
  VarWriter w(deviceID, deviceID->dwTotalSize, sizeof(VARSTRING));
  const DWORD value = static_cast<DWORD>(wave);
  // If only the fixed part fits, the size stays 0, dwNeededSize tells how much is missing, and
  // VarStringDword returns false for the result.
  w.Bytes(&value, sizeof value, deviceID->dwStringSize, deviceID->dwStringOffset);
  deviceID->dwStringFormat = STRINGFORMAT_BINARY;
  deviceID->dwUsedSize = w.Used();
  deviceID->dwNeededSize = w.Needed();
  return 0;
}

// Asks the provider to take an offered call. The state does not change here but when the provider
// reports CONNECTED.
LONG lineAnswer(HCALL hCall, const char* userUserInfo, DWORD size) {
  (void)userUserInfo, (void)size;
  Call* c = FindCall(hCall);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (!IsOwner(*c)) return LINEERR_NOTOWNER;
  // This is the state the provider last reported. If the caller has just hung up, this fails even
  // though the app has not yet handled that message.
  if (c->state != LINECALLSTATE_OFFERING && c->state != LINECALLSTATE_ACCEPTED) {
    return LINEERR_INVALCALLSTATE;
  }
  const HLINE line = c->line;
  const DWORD id = c->id;
  const DWORD request = NewRequest(line);
  const LONG r = ProviderOf(*c)->Answer(request, id);
  if (r != 0) {
    // An error returned at once means no Reply, so the request would otherwise stay in the table.
    S().requests.erase(request);
    return r;
  }
  return static_cast<LONG>(request);
}

LONG lineDrop(HCALL hCall, const char* userUserInfo, DWORD size) {
  (void)userUserInfo, (void)size;
  Call* c = FindCall(hCall);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (!IsOwner(*c)) return LINEERR_NOTOWNER;
  // All other states are allowed, DISCONNECTED included, since dropping is how the app clears a
  // call the far end has left. The call becomes IDLE when the provider reports it.
  if (c->state == LINECALLSTATE_IDLE) return LINEERR_INVALCALLSTATE;
  const DWORD request = NewRequest(c->line);
  const LONG r = ProviderOf(*c)->Drop(request, c->id);
  if (r != 0) {
    S().requests.erase(request);
    return r;
  }
  return static_cast<LONG>(request);
}

// Forgets a call in whatever state it is, for owners and monitors alike. Its queued messages are
// dropped by Send, which no longer finds the handle.
LONG lineDeallocateCall(HCALL hCall) {
  Call* c = FindCall(hCall);
  if (!c) return LINEERR_INVALCALLHANDLE;
  ProviderLine* p = ProviderOf(*c);
  const DWORD id = c->id;
  // Removes only a pending lineMakeCall, whose reply would name a dead handle. A reply still due
  // for lineAnswer or lineDrop reaches the app as usual.
  std::erase_if(S().requests, [&](const auto& kv) { return kv.second.madeCall == hCall; });
  // Erased before the provider is told, so events it reports from inside Deallocate are ignored. c
  // is invalid from here on.
  S().calls.erase(hCall);
  if (p) p->Deallocate(id);
  return 0;
}

LONG lineSetCallPrivilege(HCALL hCall, DWORD callPrivilege) {
  Call* c = FindCall(hCall);
  if (!c) return LINEERR_INVALCALLHANDLE;
  // Exactly one of the two: OWNER | MONITOR is refused.
  if (callPrivilege != LINECALLPRIVILEGE_OWNER && callPrivilege != LINECALLPRIVILEGE_MONITOR) {
    return LINEERR_INVALCALLPRIVILEGE;
  }
  c->privilege = callPrivilege;
  return 0;
}

LONG lineGetCallInfo(HCALL hCall, LINECALLINFO* info) {
  Call* c = FindCall(hCall);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (!info) return LINEERR_INVALPOINTER;
  if (!ClearFixed(info)) return LINEERR_STRUCTURETOOSMALL;
  VarWriter w(info, info->dwTotalSize, sizeof(LINECALLINFO));
  info->hLine = c->line;
  info->dwLineDeviceID = c->device;
  info->dwAddressID = 0;
  info->dwBearerMode = LINEBEARERMODE_VOICE;
  info->dwMediaMode = c->mediaMode;
  // The app's handle, not Call::id, which is used only between core and provider.
  info->dwCallID = c->handle;
  info->dwCallStates = c->states;
  info->dwMonitorDigitModes = c->monitorDigits;
  info->dwMonitorMediaModes = c->monitorMedia;
  info->dwOrigin = c->origin;
  // A call belongs to one app, which is either its owner or its monitor, so the two counts always
  // add up to 1.
  info->dwNumOwners = IsOwner(*c) ? 1 : 0;
  info->dwNumMonitors = IsOwner(*c) ? 0 : 1;
  info->dwCallerIDFlags = c->caller.flags;
  // Number and name are copied only when their flag is set; otherwise size and offset stay 0 from
  // ClearFixed.
  if (c->caller.flags & LINECALLPARTYID_ADDRESS) {
    w.Text(c->caller.number, info->dwCallerIDSize, info->dwCallerIDOffset);
  }
  if (c->caller.flags & LINECALLPARTYID_NAME) {
    w.Text(c->caller.name, info->dwCallerIDNameSize, info->dwCallerIDNameOffset);
  }
  // An outgoing call knows the number it dialled, an incoming one what the provider gave in
  // CallerId.
  const std::string& called = c->origin == LINECALLORIGIN_OUTBOUND ? c->called : c->caller.called;
  info->dwCalledIDFlags = called.empty() ? LINECALLPARTYID_UNKNOWN : LINECALLPARTYID_ADDRESS;
  if (!called.empty()) w.Text(called, info->dwCalledIDSize, info->dwCalledIDOffset);
  // Must follow the last Text call, since the sizes grow with each one.
  info->dwUsedSize = w.Used();
  info->dwNeededSize = w.Needed();
  return 0;
}

// Sends keys on a call. This is no request: 0 means started, and the end comes as LINE_GENERATE.
LONG lineGenerateDigits(HCALL hCall, DWORD digitMode, const char* digits, DWORD duration) {
  Call* c = FindCall(hCall);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (!IsOwner(*c)) return LINEERR_NOTOWNER;
  if (digitMode != LINEDIGITMODE_DTMF && digitMode != LINEDIGITMODE_PULSE) return LINEERR_INVALDIGITMODE;
  std::string_view text = digits ? digits : "";
  // The whole string is checked first, so "12x" sends nothing at all. A null or empty string
  // passes and goes to the provider.
  for (char ch : text) {
    const bool ok = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'D') || (ch >= 'a' && ch <= 'd') ||
                    ch == '*' || ch == '#' || ch == '!' || ch == ',';
    if (!ok) return LINEERR_INVALDIGITS;
  }
  return ProviderOf(*c)->GenerateDigits(c->id, digitMode, text, duration);
}

LONG lineGenerateTone(HCALL hCall, DWORD toneMode, DWORD duration, DWORD numTones,
                      const LINEGENERATETONE* tones) {
  (void)numTones, (void)tones;
  Call* c = FindCall(hCall);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (!IsOwner(*c)) return LINEERR_NOTOWNER;
  const DWORD known = LINETONEMODE_CUSTOM | LINETONEMODE_RINGBACK | LINETONEMODE_BUSY |
                      LINETONEMODE_BEEP | LINETONEMODE_BILLING;
  // Mode 0 passes this test on purpose: providers take it as the order to stop a running
  // generation.
  if (toneMode & ~known) return LINEERR_INVALTONEMODE;
  return ProviderOf(*c)->GenerateTone(c->id, toneMode, duration);
}

// Sets which keys are reported and delivers those held since the call was connected.
LONG lineMonitorDigits(HCALL hCall, DWORD digitModes) {
  Call* c = FindCall(hCall);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (digitModes & ~(LINEDIGITMODE_PULSE | LINEDIGITMODE_DTMF | LINEDIGITMODE_DTMFEND)) {
    return LINEERR_INVALDIGITMODE;
  }
  c->monitorDigits = digitModes;
  // Set for 0 as well, so DigitReceived stops holding keys once the app has decided.
  c->digitsAsked = true;
  std::vector<HeldDigit> held;
  // Empties the store in any case; held keys of a mode not asked for are discarded.
  held.swap(c->heldDigits);
  if (OpenLine* l = FindLine(c->line)) {
    for (const HeldDigit& d : held) {
      if (d.mode & digitModes) {
        // Sent in the order received and with their own times: keys pressed at ticks 1000 and 1200
        // arrive so even when monitoring starts at 1500.
        l->Send(c->handle, LINE_MONITORDIGITS, static_cast<unsigned char>(d.digit), d.mode, d.tick);
      }
    }
  }
  // SetMonitoring takes both masks together, so the media mask is passed along unchanged.
  ProviderOf(*c)->SetMonitoring(c->id, c->monitorDigits, c->monitorMedia);
  return 0;
}

LONG lineMonitorMedia(HCALL hCall, DWORD mediaModes) {
  Call* c = FindCall(hCall);
  if (!c) return LINEERR_INVALCALLHANDLE;
  // Replaces the earlier mask; 0 ends the reports. MediaDetected filters by it whatever the
  // provider does with SetMonitoring.
  c->monitorMedia = mediaModes;
  ProviderOf(*c)->SetMonitoring(c->id, c->monitorDigits, c->monitorMedia);
  return 0;
}

LONG lineSetMediaMode(HCALL hCall, DWORD mediaModes) {
  Call* c = FindCall(hCall);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (!IsOwner(*c)) return LINEERR_NOTOWNER;
  if (mediaModes == 0) return LINEERR_INVALMEDIAMODE;
  const LONG r = ProviderOf(*c)->SetMediaMode(c->id, mediaModes);
  // Kept only when the provider agrees, so lineGetCallInfo goes on showing the old mode after a
  // refusal.
  if (r == 0) c->mediaMode = mediaModes;
  return r;
}

// Passes a connected call on to another number. A refusal known at once is the return value, a
// later one comes with LINE_REPLY and leaves the call connected.
LONG lineBlindTransfer(HCALL hCall, const char* destAddress, DWORD countryCode) {
  (void)countryCode;
  Call* c = FindCall(hCall);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (!IsOwner(*c)) return LINEERR_NOTOWNER;
  if (!destAddress || !*destAddress) return LINEERR_INVALADDRESS;
  if (c->state != LINECALLSTATE_CONNECTED) return LINEERR_INVALCALLSTATE;
  const DWORD request = NewRequest(c->line);
  const LONG r = ProviderOf(*c)->BlindTransfer(request, c->id, destAddress);
  if (r != 0) {
    S().requests.erase(request);
    return r;
  }
  return static_cast<LONG>(request);
}

LONG lineHandoff(HCALL hCall, const char* fileName, DWORD mediaMode) {
  Call* c = FindCall(hCall);
  if (!c) return LINEERR_INVALCALLHANDLE;
  if (!IsOwner(*c)) return LINEERR_NOTOWNER;
  if (fileName && *fileName) return LINEERR_TARGETNOTFOUND;  // no named applications here
  // Exactly one mode: a single bit such as 8 gives 8 & 7 = 0, while two bits such as 12 give 12 &
  // 11 = 8 and are refused.
  if (mediaMode == 0 || (mediaMode & (mediaMode - 1))) return LINEERR_INVALMEDIAMODE;
  // Answered directly without a request id. The handle stays in the table until the app
  // deallocates it.
  return ProviderOf(*c)->Handoff(c->id, mediaMode);
}

LONG lineConfigDialog(DWORD deviceID, void* ownerWindow, const char* deviceClass) {
  State& s = S();
  // Before the devices are loaded there is no list to check against, so the hook may then get an
  // id that has no device.
  if (s.loaded && deviceID >= s.devices.size()) return LINEERR_BADDEVICEID;
  if (!s.configHook) return LINEERR_OPERATIONUNAVAIL;
  return s.configHook(deviceID, ownerWindow, deviceClass ? deviceClass : "");
}

// An empty hook takes the dialog away again: lineConfigDialog then returns
// LINEERR_OPERATIONUNAVAIL.
void SetLineConfigDialogHook(LineConfigDialogHook hook) { S().configHook = std::move(hook); }

// ---- Devices.h -------------------------------------------------------------------

void UseDevices(std::optional<std::vector<DeviceSettings>> devices) {
  // LoadDevices copies this list, so it serves each later loading until it is replaced.
  S().override = std::move(devices);
}

ProviderLine* DeviceLine(DWORD deviceID) {
  Device* d = FindDevice(deviceID);
  // Gaps and failed devices give null as well; DeviceError tells the reason.
  return d ? d->line.get() : nullptr;
}

std::string DeviceError(DWORD deviceID) {
  Device* d = FindDevice(deviceID);
  // The same text LoadDevices puts into gaps, so an id past the end of the table reads no
  // differently.
  if (!d) return "no such device";
  return d->error;
}

std::optional<DeviceSettings> DeviceConfig(DWORD deviceID) {
  Device* d = FindDevice(deviceID);
  // LoadDevices leaves the settings of a gap at their defaults, with an empty section.
  if (!d || d->settings.section.empty()) return std::nullopt;
  return d->settings;
}

}  // namespace tav::tapi
