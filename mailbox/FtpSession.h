// An FTP client session over libcurl: one easy handle (so one control connection)
// reused for every operation until Close. Transfers are binary. Active mode by
// default ("PORT" on the control connection's own address); [settings] `ftppassive`
// true switches to passive mode, which most servers behind NAT need.
//
// Server texts are "host", "host:port" or "[v6addr]:port" (port 21 by default), with
// an optional "ftp://"; "ftps://" asks for explicit TLS (AUTH TLS on the control
// connection, protected data connections, the certificate checked against the
// system's authorities), and fails rather than fall back to plain FTP.
// Remote names are one path component: a name with CR, LF, NUL, '/' or '\', or "."
// and "..", is refused, so a mailbox name cannot change the command or the folder.
// User names and passwords with line breaks are refused the same way; neither is
// ever logged.
//
// Every operation is bounded: connecting and each server reply wait at most
// kWaitSeconds, a transfer that moves no byte for kWaitSeconds fails, and the stop
// test (if set) is polled while curl works, ending the operation early.
//
// Thread rules: one session belongs to one thread at a time (the worker's).
#pragma once

#include "store/Keys.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

namespace keys {
inline constexpr BoolKey kFtpPassive{kSettings, "ftppassive", false};
// A PEM file of certificates trusted for "ftps://" servers besides the system's.
inline constexpr TextKey kFtpCaFile{kSettings, "ftpcafile", ""};
}  // namespace keys

class FtpSession {
 public:
  static constexpr int kWaitSeconds = 20;

  FtpSession();
  ~FtpSession();
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // Polled during every operation; true ends it (the operation fails).
  void SetStopTest(std::function<bool()> stopping);
  // Overrides [settings] `ftppassive` for this session (tests, tavctl).
  void SetPassive(bool passive);

  // Closes the previous connection, then logs in; true when the server accepted.
  bool ConnectAnonymous(std::string_view server);
  bool Connect(std::string_view server, std::string_view user, std::string_view password);
  bool IsConnected() const;

  // Changes the folder later operations work in: "/a/b" from the root, "a/b" from the
  // current one (the login folder at first). True when the server has that folder.
  bool SetDirectory(std::string_view dir);
  bool Put(const std::string& localPath, std::string_view remoteName);
  // Overwrites localPath; on failure a partial download is removed.
  bool Get(std::string_view remoteName, const std::string& localPath);
  bool Delete(std::string_view remoteName);
  // Upper 32 bits of the file's last-write time in 100 ns units since 1601 (as the
  // update check stores it); 0 when nothing is found.
  std::uint32_t RemoteFileTime(std::string_view remoteName);
  // Names in the current folder (NLST), in the server's order; false on failure.
  bool ListNames(std::vector<std::string>& names);

  void Close();

  // The reason of the last failure (curl's text, or ours); never holds a password.
  const std::string& LastError() const { return lastError_; }

  // True when name may be sent as one remote path component.
  static bool IsSafeRemoteName(std::string_view name);

 private:
  struct Impl;
  bool Login(std::string_view server, std::string_view user, std::string_view password,
             bool anonymous);
  std::unique_ptr<Impl> impl_;
  std::string lastError_;
};

}  // namespace tav
