/*
 * Runs FTP requests over one libcurl handle, which keeps the control connection open between them.
 * Login creates the handle and tries the login folder; SetDirectory changes the folder that later
 * URLs are built from. Each request goes through Prepare, which resets and refills the options,
 * then adds its own and calls Perform, which records the error and may mark the session as
 * disconnected. After that, requests are refused until a new login. The session has no lock, so
 * its calls must not overlap.
 */
#include "mailbox/FtpSession.h"

#include "platform/log/Log.h"

#include "platform/fs/Fs.h"
#include "store/Folders.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

namespace tav {
namespace {

// FILETIME of 1970-01-01: 100 ns units since 1601.
constexpr std::uint64_t kUnixEpochIn100Ns = 116444736000000000ull;

// Sessions may start on several threads, and libcurl's global setup must run once before the first
// handle is made.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool HasLineBreak(std::string_view s) {
  // The explicit length 3 keeps the zero byte in the set; a plain literal would end before it. A
  // line break would end an FTP command early and turn the rest into another one.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Everything but unreserved characters is %-encoded, so no byte of a name can
// change the URL's structure.
std::string EncodeSegment(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes above 127 give a valid index into kHex: 0xE9 becomes "%E9", a space
  // "%20".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
// Frees the whole command list on each way out of Delete.
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// The callbacks get this object's address as their user pointer, so it must stay in place while a
// request runs.
struct FtpSession::Impl {
  CURL* curl = nullptr;
  std::string hostPort;  // "host:port" for the URL
  std::string user, password;
  bool anonymous = true;
  bool connected = false;
  bool absolute = false;             // dir starts at the root, not the login folder
  std::vector<std::string> dir;      // folder segments
  // Empty until SetPassive is called; until then each request reads the setting afresh.
  std::optional<bool> passive;
  bool tls = false;                  // "ftps://": explicit TLS (AUTH TLS) for control and data
  std::function<bool()> stopping;
  std::string lastReply;
  std::string caFile;  // [settings] ftpcafile, read at each connect

  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }

  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* impl = static_cast<Impl*>(self);
    // A value other than 0 makes curl abort the transfer. That error does not mark the session as
    // disconnected in Perform.
    return impl->stopping && impl->stopping() ? 1 : 0;
  }
  // Claims all bytes as handled, since a smaller count would be a write error to curl. Without a
  // callback curl would write to standard output.
  static size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }
  // Adds the owner's certificates to the system's, as the SMTP client does.
  static CURLcode AddCaFile(CURL*, void* sslCtx, void* self) {
    const std::string& file = static_cast<Impl*>(self)->caFile;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    if (store == nullptr || X509_STORE_load_file(store, file.c_str()) != 1) {
      log::Warning("ftp", "cannot read the certificates of " + file);
      // Fails the connection rather than going on without the owner's certificates.
      return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
  }
  // For FTP the header callback gets the server's replies; the last one explains a
  // failure better than curl's error buffer, which in active mode keeps an early
  // unrelated message.
  static size_t OnReply(char* p, size_t size, size_t n, void* self) {
    // curl's buffer has no terminating zero, so the length must be given.
    std::string line(p, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Reply codes start with 1 to 5; continuation lines of plain text are passed over.
    if (!line.empty() && line[0] >= '1' && line[0] <= '5') static_cast<Impl*>(self)->lastReply = line;
    return size * n;
  }
  // A listing may arrive in several pieces, so each one is appended.
  static size_t ToString(char* p, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, size * n);
    return size * n;
  }

  std::string DirUrl(const std::vector<std::string>& segments, bool abs) const {
    std::string url = "ftp://" + hostPort + "/";
    if (abs) url += "%2F";
    for (const std::string& s : segments) url += EncodeSegment(s) + "/";
    return url;
  }
  std::string DirUrl() const { return DirUrl(dir, absolute); }
  std::string FileUrl(std::string_view name) const { return DirUrl() + EncodeSegment(name); }

  // Options every request has; the handle keeps its connection across resets.
  void Prepare(const std::string& url) {
    // Clears what the last request set, such as an upload, a missing body or a pointer to a freed
    // command list.
    curl_easy_reset(curl);
    lastReply.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    // Keeps curl from using signals for its timeouts, which would not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Impl::OnReply);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(kWaitSeconds));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(kWaitSeconds));
    curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, long(kWaitSeconds) * 1000);
    // Less than one byte a second for kWaitSeconds counts as stalled and ends the transfer with a
    // timeout.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(kWaitSeconds));
    // Progress calls are off by default, and without them the stop test would not be asked.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    // The default for requests whose data is not wanted; Get and ListNames put their own in its
    // place.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::Discard);
    // Each folder is entered on its own (CWD a, CWD b), as a client that changes
    // folder step by step would.
    curl_easy_setopt(curl, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_MULTICWD));
    if (!anonymous) {
      curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    }
    // Nothing goes in the clear once TLS was asked for: a server without it fails.
    if (tls) {
      curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
      if (!caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &Impl::AddCaFile);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, this);
      }
    }
    const bool usePassive = passive.value_or(Read(SettingsFile(), keys::kFtpPassive));
    // Active mode: "-" lets curl pick the local address for the server to connect back to.
    if (!usePassive) curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
  }

  bool Perform(std::string& lastError) {
    const CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) return true;
    lastError = curl_easy_strerror(rc);
    if (!lastReply.empty()) lastError += " (" + lastReply + ")";
    log::Warning("ftp", hostPort + ": " + lastError);
    // After these errors the connection or login cannot be counted on. Others, such as a missing
    // file, leave the session usable for the next request.
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_LOGIN_DENIED || rc == CURLE_COULDNT_RESOLVE_HOST ||
        rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR)
      connected = false;
    return false;
  }
};

FtpSession::FtpSession() : impl_(std::make_unique<Impl>()) {}
FtpSession::~FtpSession() { Close(); }

void FtpSession::SetStopTest(std::function<bool()> stopping) { impl_->stopping = std::move(stopping); }
void FtpSession::SetPassive(bool passive) { impl_->passive = passive; }
bool FtpSession::IsConnected() const { return impl_->connected; }

bool FtpSession::IsSafeRemoteName(std::string_view name) {
  // The length 5 includes the zero byte. Slashes are refused so that a name cannot lead into
  // another folder.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("\r\n\0/\\", 5)) == std::string_view::npos;
}

bool FtpSession::ConnectAnonymous(std::string_view server) { return Login(server, "", "", true); }

bool FtpSession::Connect(std::string_view server, std::string_view user, std::string_view password) {
  // With an empty user name the password is not sent.
  return Login(server, user, password, user.empty());
}

bool FtpSession::Login(std::string_view server, std::string_view user, std::string_view password,
                       bool anonymous) {
  // The old session ends first, so a failed login leaves none open. Close keeps the stop test and
  // the passive choice, which may therefore be set before connecting.
  Close();
  GlobalInit();
  // "host", "host:port", "[v6]:port"; nothing that could carry a path or a login.
  std::string s(server);
  bool tls = false;
  if (s.rfind("ftp://", 0) == 0) s.erase(0, 6);
  else if (s.rfind("ftps://", 0) == 0) {
    s.erase(0, 7);
    tls = true;
  }
  while (!s.empty() && s.back() == '/') s.pop_back();
  if (s.empty() || s.find_first_of(std::string_view("/@?#\\ \r\n\t\0", 10)) != std::string::npos) {
    lastError_ = "invalid server name";
    return false;
  }
  if (HasLineBreak(user) || HasLineBreak(password)) {
    lastError_ = "user name or password holds a line break";
    return false;
  }
  impl_->curl = curl_easy_init();
  if (!impl_->curl) {
    lastError_ = "cannot start libcurl";
    return false;
  }
  impl_->hostPort = s;
  impl_->user = user;
  impl_->password = password;
  impl_->anonymous = anonymous;
  impl_->tls = tls;
  impl_->caFile = tls ? Read(SettingsFile(), keys::kFtpCaFile) : std::string();
  impl_->absolute = false;
  impl_->dir.clear();
  // Logging in and listing nothing: the login folder itself, without a body.
  impl_->Prepare(impl_->DirUrl());
  curl_easy_setopt(impl_->curl, CURLOPT_NOBODY, 1L);
  // Set before the request because Perform can only clear it.
  impl_->connected = true;
  if (!impl_->Perform(lastError_)) {
    // Close leaves lastError_ alone, so the reason can still be read.
    Close();
    return false;
  }
  return true;
}

bool FtpSession::SetDirectory(std::string_view dir) {
  if (!impl_->connected) return false;
  if (HasLineBreak(dir)) {
    lastError_ = "folder name holds a line break";
    return false;
  }
  // Works on copies, so a folder the server refuses leaves the current one as it was.
  std::vector<std::string> segments = impl_->dir;
  bool absolute = impl_->absolute;
  // From folder "a", "b/c" leads to a, b, c, while "/x" drops "a" and starts at the root. Empty
  // parts, as in "b//c", are skipped.
  if (!dir.empty() && dir.front() == '/') {
    absolute = true;
    segments.clear();
  }
  std::size_t i = 0;
  while (i < dir.size()) {
    std::size_t j = dir.find('/', i);
    if (j == std::string_view::npos) j = dir.size();
    if (j > i) segments.emplace_back(dir.substr(i, j - i));
    i = j + 1;
  }
  // Already there, so no request is sent.
  if (segments == impl_->dir && absolute == impl_->absolute) return true;
  impl_->Prepare(impl_->DirUrl(segments, absolute));
  curl_easy_setopt(impl_->curl, CURLOPT_NOBODY, 1L);
  if (!impl_->Perform(lastError_)) return false;
  impl_->dir = std::move(segments);
  impl_->absolute = absolute;
  return true;
}

bool FtpSession::Put(const std::string& localPath, std::string_view remoteName) {
  if (!impl_->connected || !IsSafeRemoteName(remoteName)) {
    lastError_ = impl_->connected ? "unsafe remote name" : "not connected";
    return false;
  }
  std::unique_ptr<std::FILE, FileCloser> file(fs::OpenFile(localPath, "rb"));
  if (!file) {
    lastError_ = "cannot open " + localPath;
    return false;
  }
  impl_->Prepare(impl_->FileUrl(remoteName));
  curl_easy_setopt(impl_->curl, CURLOPT_UPLOAD, 1L);
  // No read function is set, so curl uses fread on this FILE, which must stay open until Perform
  // returns.
  curl_easy_setopt(impl_->curl, CURLOPT_READDATA, file.get());
  curl_easy_setopt(impl_->curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(fs::FileSize(localPath)));
  return impl_->Perform(lastError_);
}

bool FtpSession::Get(std::string_view remoteName, const std::string& localPath) {
  if (!impl_->connected || !IsSafeRemoteName(remoteName)) {
    lastError_ = impl_->connected ? "unsafe remote name" : "not connected";
    return false;
  }
  std::unique_ptr<std::FILE, FileCloser> file(fs::OpenFile(localPath, "wb"));
  if (!file) {
    lastError_ = "cannot write " + localPath;
    return false;
  }
  impl_->Prepare(impl_->FileUrl(remoteName));
  // Prepare had set Discard; null brings back curl's own fwrite, which needs the FILE given next.
  curl_easy_setopt(impl_->curl, CURLOPT_WRITEFUNCTION, nullptr);  // fwrite
  curl_easy_setopt(impl_->curl, CURLOPT_WRITEDATA, file.get());
  const bool ok = impl_->Perform(lastError_);
  // Closed by hand to see errors that show up when the last buffer is written, such as a full
  // disk. release keeps the deleter from closing it a second time.
  const bool closed = std::fclose(file.release()) == 0;
  if (!ok || !closed) {
    // Removes the partial download, so a file at localPath after the call is a complete one.
    fs::DeleteFile(localPath);
    return false;
  }
  return true;
}

bool FtpSession::Delete(std::string_view remoteName) {
  if (!impl_->connected || !IsSafeRemoteName(remoteName)) {
    lastError_ = impl_->connected ? "unsafe remote name" : "not connected";
    return false;
  }
  // DELE runs after curl has entered the folder; the checks above keep the name a
  // single component on one command line.
  std::unique_ptr<curl_slist, SlistFree> cmds(curl_slist_append(nullptr, ("DELE " + std::string(remoteName)).c_str()));
  impl_->Prepare(impl_->DirUrl());
  curl_easy_setopt(impl_->curl, CURLOPT_NOBODY, 1L);
  // curl does not copy the list, so cmds must live until Perform has returned.
  curl_easy_setopt(impl_->curl, CURLOPT_POSTQUOTE, cmds.get());
  return impl_->Perform(lastError_);
}

// Returns 0 when the request fails or the server gives no date.
std::uint32_t FtpSession::RemoteFileTime(std::string_view remoteName) {
  if (!impl_->connected || !IsSafeRemoteName(remoteName)) return 0;
  impl_->Prepare(impl_->FileUrl(remoteName));
  curl_easy_setopt(impl_->curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(impl_->curl, CURLOPT_FILETIME, 1L);
  if (!impl_->Perform(lastError_)) return 0;
  curl_off_t t = -1;
  if (curl_easy_getinfo(impl_->curl, CURLINFO_FILETIME_T, &t) != CURLE_OK || t < 0) return 0;
  // Turns Unix seconds into 100 ns units since 1601 and keeps the upper 32 bits: 1700000000 gives
  // 31070023. One step is about 429 seconds, so dates closer than that can give the same value.
  const std::uint64_t ft = kUnixEpochIn100Ns + std::uint64_t(t) * 10000000ull;
  return std::uint32_t(ft >> 32);
}

bool FtpSession::ListNames(std::vector<std::string>& names) {
  // Emptied first, so a failed listing does not leave old names behind.
  names.clear();
  if (!impl_->connected) return false;
  std::string listing;
  impl_->Prepare(impl_->DirUrl());
  // Asks for bare names instead of full listing lines, whose layout differs between servers.
  curl_easy_setopt(impl_->curl, CURLOPT_DIRLISTONLY, 1L);
  curl_easy_setopt(impl_->curl, CURLOPT_WRITEFUNCTION, &Impl::ToString);
  curl_easy_setopt(impl_->curl, CURLOPT_WRITEDATA, &listing);
  if (!impl_->Perform(lastError_)) return false;
  std::size_t i = 0;
  while (i < listing.size()) {
    std::size_t j = listing.find('\n', i);
    // The last line may lack its line end. "in/a.wav\r\nb.wav" gives "a.wav" and "b.wav".
    if (j == std::string::npos) j = listing.size();
    std::string name = listing.substr(i, j - i);
    if (!name.empty() && name.back() == '\r') name.pop_back();
    // Some servers list "folder/name" for NLST of a folder.
    if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (!name.empty()) names.push_back(std::move(name));
    i = j + 1;
  }
  return true;
}

// May be called again or without a login, as Login and the destructor do.
void FtpSession::Close() {
  if (impl_->curl) curl_easy_cleanup(impl_->curl);
  impl_->curl = nullptr;
  impl_->connected = false;
  // clear alone would leave the characters in the buffer, so they are overwritten first.
  impl_->password.assign(impl_->password.size(), '\0');
  impl_->password.clear();
  impl_->dir.clear();
  impl_->absolute = false;
}

}  // namespace tav
