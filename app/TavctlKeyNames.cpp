/*
 * Decides whether a section and key belong to the kind of INI file found at a path. IsUnknownKey
 * lowers the case of its input, picks the kind from the file's name, message number or folder, and
 * searches the matching constant table. OGM properties need a further step, because their action
 * keys are composed of parts and are taken apart rather than listed. A path of no recognised kind
 * is never reported. The tables are constant, so calls share no changing state.
 */
#include "app/TavctlKeyNames.h"

#include "mailbox/MessageFiles.h"
#include "platform/text/Ascii.h"
#include "store/Folders.h"

#include <string_view>
#include <vector>

namespace tav::tavctl {
namespace {

// Names and keys must be written in lower case in these tables: the input is lowered first and
// then compared exactly, so an entry spelt "MaxRecTime" would never match.
struct SectionKeys {
  std::string_view section;  // "line" and "account"/"device" take a number after them
  std::vector<std::string_view> keys;
};

// settings.ini (store/Keys.h, and the mail and FTP settings of mailbox/).
const SectionKeys kSettingsKeys[] = {
    {"settings", {"nrings", "tollsaver", "ogm", "maxaccessattempts", "audiohighpass",
                  "audiocompressorthres", "audiogain", "maxrectime", "recthres", "fax", "faxdial",
                  "deletefiledays", "endofcalldetectmode", "cidflash", "openwindow", "userid", "ivrfile",
                  "ivrfiledir", "ivrmodified", "notespopup", "mbx", "wavimportdir", "preferredspeaker",
                  "playdevice", "playvolume", "callsimrec", "callsimplay", "announcedevice",
                  "announcevolume", "sendemail", "saveaspath", "ftppassive"}},
    {"state", {"on", "newmessages", "callsequenceno", "unforwardedmessages", "restart"}},
    {"autohours", {"enabled", "weekdayopen", "weekdayclose", "satopen", "satclose", "sunopen",
                   "sunclose", "duringmode", "aftermode", "duringogm", "afterogm", "duringrings",
                   "afterrings"}},
    {"transfer", {"blindprefix", "blindsuffix", "blindtapi", "confirmedprefix", "confirmedsuffix",
                  "confirmedcomplete", "confirmedreject", "confirmedrepeat", "useconferencecall"}},
    {"email", {"usemapi", "mailhost", "fromemail", "subject", "smtpport", "smtpsecurity", "smtpuser",
               "smtppass", "smtpcafile", "sendmail"}},
    {"remote", {"nextcheck", "mode", "server", "folder", "autocheck", "autocheckinterval", "filedate"}},
    {"player", {"device", "volume", "threshold"}},
    {"recorder", {"autotrim", "vor", "samplerate", "channels", "device", "inputchannel"}},
    {"line", {"use", "device", "name", "ogmoverride", "ogm", "cidflash"}},
};

// Accepted in numbered account sections, and in numbered device sections as a second choice after
// kDeviceKeys. A key in both lists, such as "ringinterval", does no harm.
const std::vector<std::string_view> kAccountKeys = {
    "identity", "displayname", "registrar", "outboundproxy", "authuser", "password", "listenaddress",
    "listenport", "transport", "mediaaddress", "rtpportmin", "rtpportmax", "ringinterval",
    "registerexpires", "faxtarget", "allowfrom", "resolvconf"};
// A device section may also hold its account's keys, and the virtual provider's.
const std::vector<std::string_view> kDeviceKeys = {
    "provider", "account", "name", "refusecombinedmodes", "transfer", "handoff", "waveout",
    "wavein", "outgoing", "ringinterval", "mediamodes", "answerafter"};

// Holds the fixed names only. Composed keys such as "press1go" are left to KnownOgmKey, so a new
// action detail goes into kActionSuffixes and not here.
const SectionKeys kOgmKeys[] = {
    {"ivr", {"answer", "wait", "repeat", "playcomplete", "type", "varname", "maxdigits", "varlimit",
             "varlimitmin", "varlimitmax", "varlimitlistenabled", "varlimitlistexclude",
             "varlimitlistisfile", "varlimitlist", "varlimitlistfile", "playex", "playexfile",
             "readnumber", "readnumbervar", "readnumbertype", "log", "logname", "logline",
             "announcecall", "announceplay", "open", "openfile", "openplugin"}},
    {"datetime", {"enabled", "commence", "expire", "todstart", "todend", "weekdays", "failmode", "failogm"}},
    {"cid", {"enabled", "cid", "cidscanmode", "mode", "ogm"}},
};
// Action keys of [ivr] and the details an action reads after its key's name
// ("press1go", "press1recfile", "press1transferfailgo").
const std::vector<std::string_view> kActionSuffixes = {
    "go", "playfile", "transfer", "transferfail", "recfile", "maxtime", "mbx", "mbxmessage", "recalc",
    "reccat", "recstop", "silencedetect"};

const SectionKeys kMailboxKeys[] = {
    {"mbx", {"callscreen", "remoteaccess", "accesscode", "sendemail", "emailaddress", "sendemailaudio",
             "sendemaildelete", "sendftp", "ftpserver", "ftpuser", "ftppass", "ftpdir", "forwardtel",
             "forwardnumber", "maxforwardattempts", "forwardfailwaitmins", "forwardrepeat", "msgno",
             "unsentmessages", "unforwardedmessages", "forwardattempts", "forwardedattempttime"}},
};
const SectionKeys kMessageKeys[] = {
    {"message", {"mailboxname", "read", "cid", "callername", "date", "time", "sentemail", "sentftp",
                 "compressed"}},
};

bool In(const std::vector<std::string_view>& list, std::string_view word) {
  for (std::string_view w : list) {
    if (w == word) return true;
  }
  return false;
}

// "line12" is "line" with a number.
bool NumberedSection(std::string_view section, std::string_view stem) {
  // The number is required and may hold nothing but digits: "line12" passes, while "line" and
  // "line1a" do not. Its size is not limited.
  if (!section.starts_with(stem) || section.size() == stem.size()) return false;
  for (char c : section.substr(stem.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

template <std::size_t N>
bool Known(const SectionKeys (&table)[N], std::string_view section, std::string_view key) {
  for (const SectionKeys& s : table) {
    // "line" is the one table entry that stands for a numbered family: it matches "line3" but not
    // a bare "line". The other entries must equal the section.
    const bool match = s.section == "line" ? NumberedSection(section, "line") : section == s.section;
    if (match && In(s.keys, key)) return true;
  }
  return false;
}

// Tries the fixed table first, then reads the key as a stem followed by any number of action
// suffixes. For "press1transferfailgo" the stem "press1" leaves "transferfailgo", then
// "transferfail" comes off, then "go", and the empty rest means the key is known. "press1x" fails
// because no suffix starts with "x".
bool KnownOgmKey(std::string_view section, std::string_view key) {
  if (Known(kOgmKeys, section, key)) return true;
  if (section != "ivr") return false;
  std::string_view rest;
  // 12 is the length of "playcomplete". In the "press" case the size test must come before key[5]
  // is read, since a bare "press" has no character there. The key character is one of the twelve
  // on a telephone keypad, and a stem with nothing after it is accepted.
  if (key.starts_with("playcomplete")) {
    rest = key.substr(12);
  } else if (key.starts_with("press") && key.size() > 5 &&
             std::string_view("0123456789*#").find(key[5]) != std::string_view::npos) {
    rest = key.substr(6);
  } else {
    return false;
  }
  // The longest suffix first, so "transferfail" is not taken for "transfer" + "fail".
  while (!rest.empty()) {
    // The whole list is searched for the longest match, so the order of kActionSuffixes does not
    // matter. Zero means nothing fitted; otherwise at least one character is removed, which ends
    // the loop.
    std::size_t best = 0;
    for (std::string_view s : kActionSuffixes) {
      if (rest.starts_with(s) && s.size() > best) best = s.size();
    }
    if (best == 0) return false;
    rest.remove_prefix(best);
  }
  return true;
}

}  // namespace

bool IsUnknownKey(const std::string& path, const std::string& sectionIn, const std::string& keyIn) {
  // Sections and keys are matched without regard to case, as the INI reader does.
  const std::string section = text::AsciiLower(sectionIn), key = text::AsciiLower(keyIn);
  const std::string lowerPath = text::AsciiLower(path);
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is taken as the
  // name.
  const std::string name = lowerPath.substr(lowerPath.rfind('/') + 1);
  // The two fixed names are tested first, so a settings.ini is judged by its own table in
  // whichever folder it lies.
  if (name == "settings.ini") return !Known(kSettingsKeys, section, key);
  if (name == "telephony.ini") {
    if (NumberedSection(section, "account")) return !In(kAccountKeys, key);
    if (NumberedSection(section, "device")) return !In(kDeviceKeys, key) && !In(kAccountKeys, key);
    // Sections of telephony.ini other than numbered accounts and devices have no known keys.
    return true;
  }
  if (name.ends_with(".mbx")) return !Known(kMailboxKeys, section, key);
  // The message test comes before the OGM one, so an INI file with a message number is never
  // judged by the OGM table.
  if (name.ends_with(".ini") && MessageNumberOf(path)) return !Known(kMessageKeys, section, key);
  const std::string ogms = text::AsciiLower(TheFolders().ogms);
  // An empty folder name must be ruled out, as every path starts with an empty string. The search
  // for a further slash keeps out subfolders and counts on the folder ending in one: with
  // "/d/ogms/", the path "/d/ogms/a.ini" passes and "/d/ogms/x/a.ini" does not.
  if (name.ends_with(".ini") && !ogms.empty() && lowerPath.starts_with(ogms) &&
      lowerPath.find('/', ogms.size()) == std::string::npos) {
    return !KnownOgmKey(section, key);
  }
  return false;
}

}  // namespace tav::tavctl
