// Our small TAPI: the version 1.4 line functions the TAPI line device uses, with
// TAPI's names, constants and numeric values, backed by the providers of
// Provider.h (SIP lines, virtual lines for tests and the command-line tool).
//
// The model is TAPI's:
//   - lineInitialize registers a callback; lineOpen opens a device (index 0 ..
//     numDevs - 1) with a callback instance that comes back with every message of
//     that line and its calls (the line object).
//   - Messages (LINE_CALLSTATE, LINE_LINEDEVSTATE, LINE_MONITORDIGITS,
//     LINE_MONITORMEDIA, LINE_GENERATE, LINE_REPLY) are always posted to the loop
//     given at initialisation and never delivered from inside a line* call, as
//     TAPI's callback form delivers them through the message loop.
//   - Asynchronous functions (lineAnswer, lineDrop, lineMakeCall,
//     lineBlindTransfer) return a positive request id or a negative LINEERR_*;
//     the request's result comes as LINE_REPLY (dwParam1 = request id, dwParam2 =
//     0 or a LINEERR_*). The other functions are synchronous and return 0 or a
//     LINEERR_*.
//   - Variable-size structures (LINEDEVCAPS, LINECALLINFO, LINECALLLIST,
//     VARSTRING) work as in TAPI: the caller sets dwTotalSize to its buffer's size;
//     the function fills what fits and sets dwNeededSize; text fields are given as
//     size (with the terminating zero) and offset from the start of the structure.
//     UTF-8 text.
//   - After lineClose, lineShutdown or lineDeallocateCall no message for that line or
//     call reaches the app, also none that was already on its way.
//   - LINE_LINEDEVSTATE is sent only for the states asked for with
//     lineSetStatusMessages; LINE_MONITORDIGITS and LINE_MONITORMEDIA only after
//     lineMonitorDigits / lineMonitorMedia on the call.
//
// Tavlorn's additions, marked TAV:
//   - LINEDISCONNECTMODE_TAVNOTONE in dwParam2 of LINE_CALLSTATE DISCONNECTED or
//     BUSY: the far end's end was reported the moment it happened (a SIP BYE, the
//     virtual caller's hang-up), so the audio before it carries no exchange tone.
//     Without the bit, the report may trail seconds of busy or reorder tone (a
//     modem line, a disconnect or busy report from the exchange).
//   - lineGetID for "wave/out" and "wave/in" gives the call's line media device
//     ids of platform/wave (negative ids, see WaveTypes.h) as a DWORD; the low byte
//     is the signed 8-bit id the engines keep.
//   - lineInitialize takes the loop to deliver on (null: Loop::Current()) in place
//     of the module instance.
//   - lineConfigDialog calls a hook that the user interface sets.
//   - Keys received from CONNECTED until the first lineMonitorDigits on the call
//     are kept (up to 32) and come as LINE_MONITORDIGITS, with the tick they were
//     received at, when it asks for their mode; none after the call left CONNECTED,
//     none when the first lineMonitorDigits turns monitoring off.
//
// Devices come from telephony.ini (TelephonyConfigFile()): section "device%d" is
// device %d; key "provider" names its provider, the other keys are its settings.
// They are loaded at the first lineInitialize and kept until the last lineShutdown.
//
// Threads: everything on the loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tav {
class Loop;
}

namespace tav::tapi {

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using DWORD_PTR = std::uintptr_t;
using HLINEAPP = std::uint32_t;
using HLINE = std::uint32_t;
using HCALL = std::uint32_t;

// hDevice: the call handle for call messages, the line handle for line messages,
// 0 for LINE_REPLY. dwInstance: the callback instance given to lineOpen.
using LINECALLBACK = std::function<void(DWORD hDevice, DWORD dwMessage, DWORD_PTR dwInstance,
                                        DWORD_PTR dwParam1, DWORD_PTR dwParam2,
                                        DWORD_PTR dwParam3)>;

inline constexpr DWORD TAPI_VERSION_1_4 = 0x00010004;

// Messages.
inline constexpr DWORD LINE_ADDRESSSTATE = 0;
inline constexpr DWORD LINE_CALLINFO = 1;       // p1 LINECALLINFOSTATE_* that changed
inline constexpr DWORD LINE_CALLSTATE = 2;      // p1 state, p2 mode, p3 privilege (new handle) or 0
inline constexpr DWORD LINE_CLOSE = 3;
inline constexpr DWORD LINE_DEVSPECIFIC = 4;
inline constexpr DWORD LINE_DEVSPECIFICFEATURE = 5;
inline constexpr DWORD LINE_GATHERDIGITS = 6;
inline constexpr DWORD LINE_GENERATE = 7;       // p1 LINEGENERATETERM_*, p2 tick
inline constexpr DWORD LINE_LINEDEVSTATE = 8;   // p1 LINEDEVSTATE_*, RINGING: p2 ring mode, p3 ring count
inline constexpr DWORD LINE_MONITORDIGITS = 9;  // p1 digit (low byte), p2 LINEDIGITMODE_*, p3 tick
inline constexpr DWORD LINE_MONITORMEDIA = 10;  // p1 LINEMEDIAMODE_*, p3 tick
inline constexpr DWORD LINE_MONITORTONE = 11;
inline constexpr DWORD LINE_REPLY = 12;         // p1 request id, p2 result
inline constexpr DWORD LINE_REQUEST = 13;

inline constexpr DWORD LINECALLSTATE_IDLE = 0x00000001;
inline constexpr DWORD LINECALLSTATE_OFFERING = 0x00000002;
inline constexpr DWORD LINECALLSTATE_ACCEPTED = 0x00000004;
inline constexpr DWORD LINECALLSTATE_DIALTONE = 0x00000008;
inline constexpr DWORD LINECALLSTATE_DIALING = 0x00000010;
inline constexpr DWORD LINECALLSTATE_RINGBACK = 0x00000020;
inline constexpr DWORD LINECALLSTATE_BUSY = 0x00000040;
inline constexpr DWORD LINECALLSTATE_SPECIALINFO = 0x00000080;
inline constexpr DWORD LINECALLSTATE_CONNECTED = 0x00000100;
inline constexpr DWORD LINECALLSTATE_PROCEEDING = 0x00000200;
inline constexpr DWORD LINECALLSTATE_ONHOLD = 0x00000400;
inline constexpr DWORD LINECALLSTATE_CONFERENCED = 0x00000800;
inline constexpr DWORD LINECALLSTATE_ONHOLDPENDCONF = 0x00001000;
inline constexpr DWORD LINECALLSTATE_ONHOLDPENDTRANSFER = 0x00002000;
inline constexpr DWORD LINECALLSTATE_DISCONNECTED = 0x00004000;
inline constexpr DWORD LINECALLSTATE_UNKNOWN = 0x00008000;

inline constexpr DWORD LINEDISCONNECTMODE_NORMAL = 0x00000001;
inline constexpr DWORD LINEDISCONNECTMODE_UNKNOWN = 0x00000002;
inline constexpr DWORD LINEDISCONNECTMODE_REJECT = 0x00000004;
inline constexpr DWORD LINEDISCONNECTMODE_PICKUP = 0x00000008;
inline constexpr DWORD LINEDISCONNECTMODE_FORWARDED = 0x00000010;
inline constexpr DWORD LINEDISCONNECTMODE_BUSY = 0x00000020;
inline constexpr DWORD LINEDISCONNECTMODE_NOANSWER = 0x00000040;
inline constexpr DWORD LINEDISCONNECTMODE_BADADDRESS = 0x00000080;
inline constexpr DWORD LINEDISCONNECTMODE_UNREACHABLE = 0x00000100;
inline constexpr DWORD LINEDISCONNECTMODE_CONGESTION = 0x00000200;
inline constexpr DWORD LINEDISCONNECTMODE_INCOMPATIBLE = 0x00000400;
inline constexpr DWORD LINEDISCONNECTMODE_UNAVAIL = 0x00000800;
inline constexpr DWORD LINEDISCONNECTMODE_NODIALTONE = 0x00001000;
// TAV: with DISCONNECTED or BUSY, the audio before the report carries no exchange tone.
inline constexpr DWORD LINEDISCONNECTMODE_TAVNOTONE = 0x80000000;

inline constexpr DWORD LINEBUSYMODE_STATION = 0x00000001;
inline constexpr DWORD LINEBUSYMODE_TRUNK = 0x00000002;
inline constexpr DWORD LINEBUSYMODE_UNKNOWN = 0x00000004;
inline constexpr DWORD LINEBUSYMODE_UNAVAIL = 0x00000008;

inline constexpr DWORD LINEMEDIAMODE_UNKNOWN = 0x00000002;
inline constexpr DWORD LINEMEDIAMODE_INTERACTIVEVOICE = 0x00000004;
inline constexpr DWORD LINEMEDIAMODE_AUTOMATEDVOICE = 0x00000008;
inline constexpr DWORD LINEMEDIAMODE_DATAMODEM = 0x00000010;
inline constexpr DWORD LINEMEDIAMODE_G3FAX = 0x00000020;
inline constexpr DWORD LINEMEDIAMODE_TDD = 0x00000040;
inline constexpr DWORD LINEMEDIAMODE_G4FAX = 0x00000080;

inline constexpr DWORD LINECALLPRIVILEGE_NONE = 0x00000001;
inline constexpr DWORD LINECALLPRIVILEGE_MONITOR = 0x00000002;
inline constexpr DWORD LINECALLPRIVILEGE_OWNER = 0x00000004;

inline constexpr DWORD LINECALLPARTYID_BLOCKED = 0x00000001;
inline constexpr DWORD LINECALLPARTYID_OUTOFAREA = 0x00000002;
inline constexpr DWORD LINECALLPARTYID_NAME = 0x00000004;
inline constexpr DWORD LINECALLPARTYID_ADDRESS = 0x00000008;
inline constexpr DWORD LINECALLPARTYID_PARTIAL = 0x00000010;
inline constexpr DWORD LINECALLPARTYID_UNKNOWN = 0x00000020;
inline constexpr DWORD LINECALLPARTYID_UNAVAIL = 0x00000040;

inline constexpr DWORD LINEDEVSTATE_OTHER = 0x00000001;
inline constexpr DWORD LINEDEVSTATE_RINGING = 0x00000002;
inline constexpr DWORD LINEDEVSTATE_CONNECTED = 0x00000004;
inline constexpr DWORD LINEDEVSTATE_DISCONNECTED = 0x00000008;
inline constexpr DWORD LINEDEVSTATE_INSERVICE = 0x00000020;
inline constexpr DWORD LINEDEVSTATE_OUTOFSERVICE = 0x00000040;
inline constexpr DWORD LINEDEVSTATE_OPEN = 0x00000100;
inline constexpr DWORD LINEDEVSTATE_CLOSE = 0x00000200;

inline constexpr DWORD LINEDIGITMODE_PULSE = 0x00000001;
inline constexpr DWORD LINEDIGITMODE_DTMF = 0x00000002;
inline constexpr DWORD LINEDIGITMODE_DTMFEND = 0x00000004;

inline constexpr DWORD LINETONEMODE_CUSTOM = 0x00000001;
inline constexpr DWORD LINETONEMODE_RINGBACK = 0x00000002;
inline constexpr DWORD LINETONEMODE_BUSY = 0x00000004;
inline constexpr DWORD LINETONEMODE_BEEP = 0x00000008;
inline constexpr DWORD LINETONEMODE_BILLING = 0x00000010;

inline constexpr DWORD LINEGENERATETERM_DONE = 0x00000001;
inline constexpr DWORD LINEGENERATETERM_CANCEL = 0x00000002;

inline constexpr DWORD LINECALLINFOSTATE_CALLERID = 0x00008000;  // LINE_CALLINFO p1

inline constexpr DWORD LINEBEARERMODE_VOICE = 0x00000001;
inline constexpr DWORD LINEBEARERMODE_SPEECH = 0x00000002;

inline constexpr DWORD LINECALLPARAMFLAGS_SECURE = 0x00000001;
inline constexpr DWORD LINECALLPARAMFLAGS_IDLE = 0x00000002;
inline constexpr DWORD LINECALLPARAMFLAGS_BLOCKID = 0x00000004;

inline constexpr DWORD LINEADDRESSMODE_ADDRESSID = 0x00000001;
inline constexpr DWORD LINEADDRESSMODE_DIALABLEADDR = 0x00000002;

inline constexpr DWORD LINECALLSELECT_LINE = 0x00000001;
inline constexpr DWORD LINECALLSELECT_ADDRESS = 0x00000002;
inline constexpr DWORD LINECALLSELECT_CALL = 0x00000004;

inline constexpr DWORD LINECALLORIGIN_OUTBOUND = 0x00000001;
inline constexpr DWORD LINECALLORIGIN_INTERNAL = 0x00000002;
inline constexpr DWORD LINECALLORIGIN_EXTERNAL = 0x00000004;
inline constexpr DWORD LINECALLORIGIN_UNKNOWN = 0x00000010;
inline constexpr DWORD LINECALLORIGIN_INBOUND = 0x00000080;

inline constexpr DWORD STRINGFORMAT_ASCII = 0x00000001;
inline constexpr DWORD STRINGFORMAT_BINARY = 0x00000004;

// Errors (LONG results).
inline constexpr LONG LINEERR_ALLOCATED = static_cast<LONG>(0x80000001);
inline constexpr LONG LINEERR_BADDEVICEID = static_cast<LONG>(0x80000002);
inline constexpr LONG LINEERR_BEARERMODEUNAVAIL = static_cast<LONG>(0x80000003);
inline constexpr LONG LINEERR_CALLUNAVAIL = static_cast<LONG>(0x80000005);
inline constexpr LONG LINEERR_INCOMPATIBLEAPIVERSION = static_cast<LONG>(0x8000000C);
inline constexpr LONG LINEERR_INCOMPATIBLEEXTVERSION = static_cast<LONG>(0x8000000D);
inline constexpr LONG LINEERR_INIFILECORRUPT = static_cast<LONG>(0x8000000E);
inline constexpr LONG LINEERR_INUSE = static_cast<LONG>(0x8000000F);
inline constexpr LONG LINEERR_INVALADDRESS = static_cast<LONG>(0x80000010);
inline constexpr LONG LINEERR_INVALADDRESSID = static_cast<LONG>(0x80000011);
inline constexpr LONG LINEERR_INVALADDRESSMODE = static_cast<LONG>(0x80000012);
inline constexpr LONG LINEERR_INVALAPPHANDLE = static_cast<LONG>(0x80000014);
inline constexpr LONG LINEERR_INVALBEARERMODE = static_cast<LONG>(0x80000016);
inline constexpr LONG LINEERR_INVALCALLHANDLE = static_cast<LONG>(0x80000018);
inline constexpr LONG LINEERR_INVALCALLPARAMS = static_cast<LONG>(0x80000019);
inline constexpr LONG LINEERR_INVALCALLPRIVILEGE = static_cast<LONG>(0x8000001A);
inline constexpr LONG LINEERR_INVALCALLSELECT = static_cast<LONG>(0x8000001B);
inline constexpr LONG LINEERR_INVALCALLSTATE = static_cast<LONG>(0x8000001C);
inline constexpr LONG LINEERR_INVALDEVICECLASS = static_cast<LONG>(0x80000023);
inline constexpr LONG LINEERR_INVALDIGITMODE = static_cast<LONG>(0x80000027);
inline constexpr LONG LINEERR_INVALDIGITS = static_cast<LONG>(0x80000028);
inline constexpr LONG LINEERR_INVALLINEHANDLE = static_cast<LONG>(0x8000002B);
inline constexpr LONG LINEERR_INVALMEDIAMODE = static_cast<LONG>(0x8000002F);
inline constexpr LONG LINEERR_INVALPARAM = static_cast<LONG>(0x80000032);
inline constexpr LONG LINEERR_INVALPOINTER = static_cast<LONG>(0x80000035);
inline constexpr LONG LINEERR_INVALPRIVSELECT = static_cast<LONG>(0x80000036);
inline constexpr LONG LINEERR_INVALTONEMODE = static_cast<LONG>(0x8000003E);
inline constexpr LONG LINEERR_NODEVICE = static_cast<LONG>(0x80000042);
inline constexpr LONG LINEERR_NODRIVER = static_cast<LONG>(0x80000043);
inline constexpr LONG LINEERR_NOMEM = static_cast<LONG>(0x80000044);
inline constexpr LONG LINEERR_NOTOWNER = static_cast<LONG>(0x80000046);
inline constexpr LONG LINEERR_OPERATIONFAILED = static_cast<LONG>(0x80000048);
inline constexpr LONG LINEERR_OPERATIONUNAVAIL = static_cast<LONG>(0x80000049);
inline constexpr LONG LINEERR_RESOURCEUNAVAIL = static_cast<LONG>(0x8000004B);
inline constexpr LONG LINEERR_STRUCTURETOOSMALL = static_cast<LONG>(0x8000004D);
inline constexpr LONG LINEERR_TARGETNOTFOUND = static_cast<LONG>(0x8000004E);
inline constexpr LONG LINEERR_TARGETSELF = static_cast<LONG>(0x8000004F);
inline constexpr LONG LINEERR_UNINITIALIZED = static_cast<LONG>(0x80000050);

// "LINEERR_INVALMEDIAMODE" for logs and transcripts; "0" for 0, the number otherwise.
std::string LineErrorName(LONG result);
// "CONNECTED", "DISCONNECTED" ... for LINECALLSTATE_* values.
std::string CallStateName(DWORD state);

struct LINEEXTENSIONID {
  DWORD dwExtensionID0 = 0, dwExtensionID1 = 0, dwExtensionID2 = 0, dwExtensionID3 = 0;
};

struct LINEDEVCAPS {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwProviderInfoSize;  // text: the provider's name and settings summary
  DWORD dwProviderInfoOffset;
  DWORD dwPermanentLineID;
  DWORD dwLineNameSize;      // text: the line's name
  DWORD dwLineNameOffset;
  DWORD dwStringFormat;      // STRINGFORMAT_ASCII (UTF-8 text)
  DWORD dwAddressModes;
  DWORD dwNumAddresses;
  DWORD dwBearerModes;
  DWORD dwMediaModes;        // LINEMEDIAMODE_* the line supports
  DWORD dwGenerateToneModes;
  DWORD dwGenerateDigitModes;
  DWORD dwMonitorDigitModes;
  DWORD dwMaxNumActiveCalls;
  DWORD dwLineStates;
};

struct LINECALLINFO {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  HLINE hLine;
  DWORD dwLineDeviceID;
  DWORD dwAddressID;
  DWORD dwBearerMode;
  DWORD dwMediaMode;
  DWORD dwCallID;
  DWORD dwCallStates;
  DWORD dwMonitorDigitModes;
  DWORD dwMonitorMediaModes;
  DWORD dwOrigin;            // LINECALLORIGIN_*
  DWORD dwNumOwners;
  DWORD dwNumMonitors;
  DWORD dwCallerIDFlags;     // LINECALLPARTYID_*
  DWORD dwCallerIDSize;
  DWORD dwCallerIDOffset;
  DWORD dwCallerIDNameSize;
  DWORD dwCallerIDNameOffset;
  DWORD dwCalledIDFlags;
  DWORD dwCalledIDSize;
  DWORD dwCalledIDOffset;
  DWORD dwCalledIDNameSize;
  DWORD dwCalledIDNameOffset;
};

// Fields read by lineMakeCall and lineOpen (TAPI's structure has more; a larger
// dwTotalSize is fine).
struct LINECALLPARAMS {
  DWORD dwTotalSize;
  DWORD dwBearerMode;
  DWORD dwMinRate;
  DWORD dwMaxRate;
  DWORD dwMediaMode;
  DWORD dwCallParamFlags;
  DWORD dwAddressMode;
  DWORD dwAddressID;
};

struct LINECALLLIST {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwCallsNumEntries;
  DWORD dwCallsSize;
  DWORD dwCallsOffset;  // HCALL array
};

struct VARSTRING {
  DWORD dwTotalSize;
  DWORD dwNeededSize;
  DWORD dwUsedSize;
  DWORD dwStringFormat;
  DWORD dwStringSize;
  DWORD dwStringOffset;
};

struct LINEGENERATETONE {
  DWORD dwFrequency;
  DWORD dwCadenceOn;
  DWORD dwCadenceOff;
  DWORD dwVolume;
};

// Reads a text field (size and offset as in the structure) of a filled structure;
// empty when the field is missing or lies outside dwUsedSize. Stops at the zero.
std::string_view FieldText(const void* structure, DWORD size, DWORD offset);
// The DWORD of a VARSTRING filled by lineGetID (STRINGFORMAT_BINARY); false if none.
bool VarStringDword(const VARSTRING* s, DWORD* value);

// ---- Initialisation -------------------------------------------------------

// Loads the devices (first initialisation), registers the callback. loop null:
// Loop::Current(). *numDevs: the number of device indices.
LONG lineInitialize(HLINEAPP* lphLineApp, Loop* loop, LINECALLBACK callback,
                    const char* appName, DWORD* lpdwNumDevs);
// Closes the app's lines (dropping their calls) and forgets its messages on the way.
LONG lineShutdown(HLINEAPP hLineApp);
// Only 1.4 is offered: 0 and *apiVersion = 0x10004 when low <= 0x10004 <= high.
LONG lineNegotiateAPIVersion(HLINEAPP hLineApp, DWORD deviceID, DWORD apiLowVersion,
                             DWORD apiHighVersion, DWORD* lpdwAPIVersion,
                             LINEEXTENSIONID* lpExtensionID);
LONG lineGetDevCaps(HLINEAPP hLineApp, DWORD deviceID, DWORD apiVersion, DWORD extVersion,
                    LINEDEVCAPS* lpLineDevCaps);

// ---- Lines -------------------------------------------------------------------

// privileges: LINECALLPRIVILEGE_NONE, MONITOR, OWNER or MONITOR | OWNER.
// mediaModes with OWNER: the media modes the app takes calls of; a combination the
// device does not support gives LINEERR_INVALMEDIAMODE. One open per device at a
// time (LINEERR_ALLOCATED). callParams is ignored (may be null).
LONG lineOpen(HLINEAPP hLineApp, DWORD deviceID, HLINE* lphLine, DWORD apiVersion,
              DWORD extVersion, DWORD_PTR callbackInstance, DWORD privileges,
              DWORD mediaModes, const LINECALLPARAMS* callParams);
// Drops the line's calls; their handles become invalid; no more messages.
LONG lineClose(HLINE hLine);
LONG lineSetStatusMessages(HLINE hLine, DWORD lineStates, DWORD addressStates);
LONG lineSetNumRings(HLINE hLine, DWORD addressID, DWORD numRings);
// Handles of the line's current calls, given with MONITOR privilege when new.
LONG lineGetNewCalls(HLINE hLine, DWORD addressID, DWORD select, LINECALLLIST* lpCallList);
// Asynchronous. *lphCall is valid at once; when LINE_REPLY reports an error the
// handle is dead (no deallocation needed). destAddress null or empty: a call with
// no number (not supported by the providers: LINEERR_INVALADDRESS in the reply).
LONG lineMakeCall(HLINE hLine, HCALL* lphCall, const char* destAddress, DWORD countryCode,
                  const LINECALLPARAMS* callParams);
// "wave/out", "wave/in" with LINECALLSELECT_CALL: the call's line media device id.
LONG lineGetID(HLINE hLine, DWORD addressID, HCALL hCall, DWORD select, VARSTRING* deviceID,
               const char* deviceClass);

// ---- Calls -------------------------------------------------------------------

LONG lineAnswer(HCALL hCall, const char* userUserInfo, DWORD size);  // asynchronous
LONG lineDrop(HCALL hCall, const char* userUserInfo, DWORD size);    // asynchronous
// The handle is forgotten; a call that is not idle and has no other owner ends.
LONG lineDeallocateCall(HCALL hCall);
LONG lineSetCallPrivilege(HCALL hCall, DWORD callPrivilege);
LONG lineGetCallInfo(HCALL hCall, LINECALLINFO* lpCallInfo);
// digits: '0'-'9', 'A'-'D', '*', '#', '!' (hook flash), ',' (pause). duration 0:
// the provider's default. LINE_GENERATE when all are sent (or cancelled by a later
// generation on the call, with LINEGENERATETERM_CANCEL).
LONG lineGenerateDigits(HCALL hCall, DWORD digitMode, const char* digits, DWORD duration);
// toneMode 0 cancels a running generation. LINE_GENERATE at the end.
LONG lineGenerateTone(HCALL hCall, DWORD toneMode, DWORD duration, DWORD numTones,
                      const LINEGENERATETONE* tones);
// 0 stops. The first call also delivers the keys kept since CONNECTED (see TAV above).
LONG lineMonitorDigits(HCALL hCall, DWORD digitModes);
LONG lineMonitorMedia(HCALL hCall, DWORD mediaModes);   // 0 stops
LONG lineSetMediaMode(HCALL hCall, DWORD mediaModes);
LONG lineBlindTransfer(HCALL hCall, const char* destAddress, DWORD countryCode);  // asynchronous
// Synchronous: 0 when another application took the call (this app keeps its
// handle, with the privilege it had, until it lowers and deallocates it);
// LINEERR_TARGETNOTFOUND when none takes calls of mediaMode. fileName must be null
// (the highest-priority application for the media mode).
LONG lineHandoff(HCALL hCall, const char* fileName, DWORD mediaMode);

// ---- Configuration -------------------------------------------------------------

// Calls the hook with the device's index; without a hook LINEERR_OPERATIONUNAVAIL.
LONG lineConfigDialog(DWORD deviceID, void* ownerWindow, const char* deviceClass);
using LineConfigDialogHook = std::function<LONG(DWORD deviceID, void* ownerWindow,
                                                std::string_view deviceClass)>;
void SetLineConfigDialogHook(LineConfigDialogHook hook);

// Path of telephony.ini: beside registry.ini, the user's file when it exists, else
// the system's when that exists, else the user's (where a new one is written).
std::string TelephonyConfigFile();

}  // namespace tav::tapi
