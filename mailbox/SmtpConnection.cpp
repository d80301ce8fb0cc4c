/*
 * Carries SMTP bytes over a non-blocking socket, with or without TLS. Each operation first tries
 * its call and goes to WaitFor when the socket is not ready, which is where stop requests and the
 * idle limit take effect. The order is Open, Connect, StartTls if wanted, then Send and ReadReply
 * in turn; Close resets everything, so the object can be opened again. Received bytes pass from
 * Fill through in_ to the reply reader.
 */
#include "mailbox/SmtpConnection.h"

#include "platform/log/Log.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tav {

// Either pointer can be null when StartTls gave up halfway, so the destructor frees what exists.
struct SmtpConnection::Tls {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  ~Tls() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }
};

namespace {

// Logs the oldest queued OpenSSL error and then empties the queue, because SSL_get_error also
// looks at it and a stale entry could make a later call seem failed.
void LogTlsError(std::string_view what) {
  char text[256];
  const unsigned long e = ERR_get_error();
  ERR_error_string_n(e, text, sizeof text);
  log::Warning("smtp", std::string(what) + ": " + (e ? text : "no detail"));
  ERR_clear_error();
}

// OpenSSL writes to the socket without MSG_NOSIGNAL: a server that went away must not
// raise SIGPIPE for the whole process (tavctl does not ignore it). The signal is held
// for this thread while OpenSSL works on the socket, and one it raised is taken off
// again.
class HoldSigpipe {
 public:
  HoldSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE pending before the hold is not ours, so the destructor must leave it in place.
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~HoldSigpipe() {
    sigset_t pending;
    sigpending(&pending);
    if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec zero{0, 0};
      // The zero timeout takes the signal without waiting. This must come before the old mask
      // returns, or the signal would be delivered at that moment.
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  HoldSigpipe(const HoldSigpipe&) = delete;
  HoldSigpipe& operator=(const HoldSigpipe&) = delete;

 private:
  sigset_t pipe_, old_;
  bool wasPending_ = false;
};

}  // namespace

SmtpConnection::SmtpConnection(MailObserver& observer, const SmtpTiming& timing)
    : observer_(observer), timing_(timing) {}

SmtpConnection::~SmtpConnection() { Close(); }

// Starts by closing, so one object can try several addresses in turn.
bool SmtpConnection::Open(const addrinfo& address) {
  Close();
  fd_ = ::socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  return fd_ >= 0;
}

// Waits for the given poll events in ticks. With the default timing, 400 ticks of 50 ms make 20 s.
// An interrupted poll uses up one tick.
SmtpConnection::Wait SmtpConnection::WaitFor(short events) {
  for (int tick = 0; tick < timing_.maxIdleTicks; ++tick) {
    if (observer_.ShouldStop()) return Wait::Stopped;
    pollfd p{fd_, events, 0};
    const int r = ::poll(&p, 1, timing_.tickMs);
    // An error flag together with a wanted event still counts as Ready, as does a bare hang-up:
    // the caller's next socket call then finds out what happened.
    if (r > 0) return (p.revents & (POLLERR | POLLNVAL)) && !(p.revents & events) ? Wait::Failed
                                                                                   : Wait::Ready;
    if (r < 0 && errno != EINTR) return Wait::Failed;
  }
  return Wait::TimedOut;
}

bool SmtpConnection::Connect(const addrinfo& address) {
  if (fd_ < 0) return false;
  if (::connect(fd_, address.ai_addr, address.ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;
  if (WaitFor(POLLOUT) != Wait::Ready) return false;
  int err = 0;
  // Being writable says just that the attempt has ended; SO_ERROR tells whether it succeeded or,
  // for instance, was refused.
  socklen_t len = sizeof err;
  return ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

bool SmtpConnection::StartTls(const std::string& host, const std::string& caFile) {
  if (fd_ < 0) return false;
  // Anything the server sent before the handshake is not covered by it.
  in_.clear();
  inPos_ = 0;
  reader_ = {};
  // From here on Send and Fill go through TLS. After a false return tls_ stays set, and the caller
  // must close the connection rather than go on in plain text.
  tls_ = std::make_unique<Tls>();
  tls_->ctx = SSL_CTX_new(TLS_client_method());
  if (!tls_->ctx) return LogTlsError("context"), false;
  SSL_CTX_set_min_proto_version(tls_->ctx, TLS1_2_VERSION);
  // Makes the handshake itself fail when the certificate does not verify.
  SSL_CTX_set_verify(tls_->ctx, SSL_VERIFY_PEER, nullptr);
  // Only logged, since caFile may still supply the root; with no trusted root at all the handshake
  // fails later.
  if (SSL_CTX_set_default_verify_paths(tls_->ctx) != 1) LogTlsError("system trust store");
  // The file adds to the system store and does not replace it. One that cannot be loaded ends the
  // attempt.
  if (!caFile.empty() && SSL_CTX_load_verify_locations(tls_->ctx, caFile.c_str(), nullptr) != 1) {
    LogTlsError("smtpcafile " + caFile);
    return false;
  }
  tls_->ssl = SSL_new(tls_->ctx);
  if (!tls_->ssl || SSL_set_fd(tls_->ssl, fd_) != 1) return LogTlsError("session"), false;
  unsigned char ip[16];
  const bool isIp = inet_pton(AF_INET, host.c_str(), ip) == 1 || inet_pton(AF_INET6, host.c_str(), ip) == 1;
  X509_VERIFY_PARAM* param = SSL_get0_param(tls_->ssl);
  if (isIp) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(tls_->ssl, host.c_str());
    // A wildcard must fill a whole label: "*" can match "mail", but "m*" cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(tls_->ssl, host.c_str());
  }
  // SSL_connect is called again after each wait until it finishes, as one handshake takes several
  // reads and writes.
  for (;;) {
    int r;
    {
      HoldSigpipe hold;
      // The inner block ends the hold before the wait, so SIGPIPE is blocked just for the OpenSSL
      // call.
      r = SSL_connect(tls_->ssl);
    }
    if (r == 1) return true;
    const int e = SSL_get_error(tls_->ssl, r);
    short events = 0;
    if (e == SSL_ERROR_WANT_READ) events = POLLIN;
    else if (e == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0) {
      // Separates a refused certificate from other handshake failures, so the log can name the
      // reason.
      const long verify = SSL_get_verify_result(tls_->ssl);
      if (verify != X509_V_OK)
        log::Printf(log::Level::kWarning, "smtp", "certificate of %s not accepted: %s", host.c_str(),
                    X509_verify_cert_error_string(verify));
      LogTlsError("handshake with " + host);
      return false;
    }
    if (WaitFor(events) != Wait::Ready) return false;
  }
}

// Returns true once the socket or OpenSSL has taken every byte, which does not mean the server has
// read them. An empty view succeeds at once.
bool SmtpConnection::Send(std::string_view bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    ssize_t n;
    short events = POLLOUT;
    if (tls_) {
      HoldSigpipe hold;
      // SSL_write takes an int length, so each call is capped at 1,048,576 bytes; 3,000,000 bytes
      // need three writes.
      const int r = SSL_write(tls_->ssl, bytes.data(), int(std::min<std::size_t>(bytes.size(), 1 << 20)));
      if (r > 0) {
        n = r;
      } else {
        const int e = SSL_get_error(tls_->ssl, r);
        // TLS may have to read before it can write, so the wait follows what OpenSSL asks for.
        if (e == SSL_ERROR_WANT_READ) events = POLLIN;
        else if (e != SSL_ERROR_WANT_WRITE) return false;
        // bytes stays unchanged, so the next round repeats the write with the same pointer and
        // length, as OpenSSL requires by default.
        n = -1;
      }
    } else {
      n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    }
    if (n > 0) {
      // A short write drops just the part that was taken; the loop sends the rest.
      bytes.remove_prefix(std::size_t(n));
      continue;
    }
    if (WaitFor(events) != Wait::Ready) return false;
  }
  return true;
}

// Replaces in_ rather than appending, so it may be called only when every byte in it has been
// used.
bool SmtpConnection::Fill() {
  char buf[4096];
  for (;;) {
    short events = POLLIN;
    ssize_t n;
    if (tls_) {
      HoldSigpipe hold;  // a read may write (key updates)
      const int r = SSL_read(tls_->ssl, buf, sizeof buf);
      if (r > 0) {
        n = r;
      } else {
        const int e = SSL_get_error(tls_->ssl, r);
        if (e == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        else if (e != SSL_ERROR_WANT_READ) return false;
        n = -1;
      }
    } else {
      n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero means the server closed its side.
      if (n == 0) return false;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    }
    if (n > 0) {
      in_.assign(buf, std::size_t(n));
      inPos_ = 0;
      return true;
    }
    // The idle count starts again after every byte: each Fill waits anew.
    if (WaitFor(events) != Wait::Ready) return false;
  }
}

// Feeds the reader byte by byte until a reply is whole. Bytes after it stay in in_ for the next
// call, so two replies arriving in one chunk are returned by two calls without another read.
int SmtpConnection::ReadReply(SmtpReply* reply) {
  if (fd_ < 0) return 0;
  for (;;) {
    if (inPos_ >= in_.size() && !Fill()) return 0;
    while (inPos_ < in_.size()) {
      if (auto r = reader_.Feed(in_[inPos_++])) {
        // Copied first, because the reply may be moved out on the next line.
        const int code = r->code;
        if (reply) *reply = std::move(*r);
        return code;
      }
    }
  }
}

// May be called repeatedly. The TLS goodbye goes first because it still needs the open socket.
void SmtpConnection::Close() {
  if (tls_ && tls_->ssl) {
    HoldSigpipe hold;
    SSL_shutdown(tls_->ssl);  // one try; the socket is non-blocking
  }
  tls_.reset();
  if (fd_ >= 0) ::close(fd_);
  // Marks the socket as gone, so a second Close cannot hit a descriptor number that has since been
  // reused.
  fd_ = -1;
  in_.clear();
  inPos_ = 0;
  // Drops a half-read reply, which would otherwise run into the first reply of the next
  // connection.
  reader_ = {};
}

}  // namespace tav
