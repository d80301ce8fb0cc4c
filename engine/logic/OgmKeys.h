// The keys of an OGM's properties file ("OGMs/<name>.ini") with their types and
// defaults, for Read(file, key) of store/Keys.h. Action detail keys are formed from
// the action key's own name and a suffix (ActionDetailKey).
#pragma once

#include "store/Keys.h"

#include <string>
#include <string_view>

namespace tav::engine::ogmkeys {

inline constexpr std::string_view kIvr = "ivr";
inline constexpr std::string_view kDateTime = "datetime";
inline constexpr std::string_view kCid = "cid";

// [ivr]
inline constexpr BoolKey kAnswer{kIvr, "answer", true};
inline constexpr IntKey kWait{kIvr, "wait", 6};  // seconds
inline constexpr IntKey kRepeat{kIvr, "repeat", 0};
inline constexpr TextKey kPlayComplete{kIvr, "playcomplete", ""};
inline constexpr TextKey kType{kIvr, "type", ""};  // "enternumber" (any case): number entry
inline constexpr std::string_view kTypeEnterNumber = "enternumber";
// Number entry.
inline constexpr TextKey kVarName{kIvr, "varname", "number"};  // substituted
inline constexpr IntKey kMaxDigits{kIvr, "maxdigits", 4};
inline constexpr BoolKey kVarLimit{kIvr, "varlimit", false};
inline constexpr IntKey kVarLimitMin{kIvr, "varlimitmin", 0};
inline constexpr IntKey kVarLimitMax{kIvr, "varlimitmax", 10000};
inline constexpr BoolKey kVarLimitListEnabled{kIvr, "varlimitlistenabled", false};
inline constexpr BoolKey kVarLimitListExclude{kIvr, "varlimitlistexclude", false};
inline constexpr BoolKey kVarLimitListIsFile{kIvr, "varlimitlistisfile", false};
inline constexpr TextKey kVarLimitList{kIvr, "varlimitlist", ""};
inline constexpr TextKey kVarLimitListFile{kIvr, "varlimitlistfile", ""};  // substituted
// Audio.
inline constexpr BoolKey kPlayEx{kIvr, "playex", false};
inline constexpr TextKey kPlayExFile{kIvr, "playexfile", ""};  // default: the OGM's .wav
inline constexpr BoolKey kReadNumber{kIvr, "readnumber", false};
inline constexpr TextKey kReadNumberVar{kIvr, "readnumbervar", ""};
inline constexpr IntKey kReadNumberType{kIvr, "readnumbertype", 0};
// Entry of the OGM.
inline constexpr BoolKey kLog{kIvr, "log", false};
inline constexpr TextKey kLogName{kIvr, "logname", ""};
inline constexpr TextKey kLogLine{kIvr, "logline", "%date%,%time%,%linename%,%cid%"};
inline constexpr BoolKey kAnnounceCall{kIvr, "announcecall", false};
inline constexpr TextKey kAnnouncePlay{kIvr, "announceplay", ""};
inline constexpr BoolKey kOpen{kIvr, "open", false};
inline constexpr TextKey kOpenFile{kIvr, "openfile", ""};
inline constexpr BoolKey kOpenPlugin{kIvr, "openplugin", false};

// [datetime]
inline constexpr BoolKey kScheduleEnabled{kDateTime, "enabled", false};
inline constexpr DateTimeKey kCommence{kDateTime, "commence", 0};
inline constexpr DateTimeKey kExpire{kDateTime, "expire", 0};
inline constexpr TimeOfDayKey kTodStart{kDateTime, "todstart", 0};
inline constexpr TimeOfDayKey kTodEnd{kDateTime, "todend", 86400};
inline constexpr IntKey kWeekdays{kDateTime, "weekdays", 127};  // bit 0 Sunday .. bit 6 Saturday
inline constexpr IntKey kFailMode{kDateTime, "failmode", 0};     // 0 ignore, 1 go to failogm, 2 refuse
inline constexpr TextKey kFailOgm{kDateTime, "failogm", ""};     // substituted

// [cid]
inline constexpr BoolKey kCidEnabled{kCid, "enabled", false};
inline constexpr TextKey kCidPattern{kCid, "cid", ""};
// 0 starts with, 1 contains, 2 does not start with, 3 does not contain.
inline constexpr IntKey kCidScanMode{kCid, "cidscanmode", 0};
inline constexpr IntKey kCidMode{kCid, "mode", 0};  // 0 accept, 1 go to ogm, 2 refuse
inline constexpr TextKey kCidOgm{kCid, "ogm", ""};  // substituted

// The detail key of an action key: ActionDetailKey("press1", "recstop") is
// "press1recstop".
inline std::string ActionDetailKey(std::string_view actionKey, std::string_view suffix) {
  return std::string(actionKey) + std::string(suffix);
}

}  // namespace tav::engine::ogmkeys
