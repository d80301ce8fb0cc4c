#include "telephony/LPhoneLine.h"

#include <cstring>
#include <string>
#include <utility>

namespace tav {

ListenLimits NormaliseListen(int silenceTime10k, std::int8_t thresholdDb, int maxTime10k) {
  ListenLimits limits{silenceTime10k, thresholdDb, maxTime10k, maxTime10k < 1};
  if (silenceTime10k < 1) {
    limits.silenceTime10k = kListenNoSilenceTime10k;
    limits.thresholdDb = kListenNoSilenceThresholdDb;
  }
  return limits;
}

namespace {

// Copies text into a 32-byte buffer: up to the first NUL, without control characters
// (C0, DEL and the C1 range U+0080 to U+009F: a line break in a number or name would
// split a log line, an INI value, a mail header or a file name), at most 31 bytes, and
// never half of a UTF-8 sequence (names come from the network as UTF-8).
void CopyCallerText(char (&buffer)[LPhoneLine::kCallerTextBytes], std::string_view raw) {
  std::string clean;
  for (std::size_t i = 0; i < raw.size() && raw[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xC2 && i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(raw[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    clean += raw[i];
  }
  const std::string_view text = clean;
  std::size_t n = text.size();
  if (n > LPhoneLine::kCallerTextBytes - 1) {
    n = LPhoneLine::kCallerTextBytes - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

// Marks a delivery in progress; the outermost one deletes the handlers dropped meanwhile,
// so no handler is deleted while one of its own events is still on the stack.
class LPhoneLine::Delivery {
 public:
  explicit Delivery(LPhoneLine& line) : line_(line) { ++line_.deliveryDepth_; }
  ~Delivery() {
    if (--line_.deliveryDepth_ > 0) return;
    ++line_.deliveryDepth_;  // a handler's destructor may use the line
    while (!line_.doomed_.empty()) {
      LCallHandler* handler = line_.doomed_.back();
      line_.doomed_.pop_back();
      delete handler;
    }
    --line_.deliveryDepth_;
  }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

 private:
  LPhoneLine& line_;
};

LPhoneLine::LPhoneLine() = default;

LPhoneLine::~LPhoneLine() {
  ReleaseHandlers();
  for (LCallHandler* handler : doomed_) delete handler;
}

void LPhoneLine::Beep() {}
void LPhoneLine::HandOffToFax() {}

void LPhoneLine::SetCallerNumber(std::string_view number) { CopyCallerText(callerNumber_, number); }
void LPhoneLine::SetCallerName(std::string_view name) { CopyCallerText(callerName_, name); }

// Callers hold a Delivery of their own; only one further out means a handler may
// still be running.
void LPhoneLine::Dispose(LCallHandler* handler) {
  if (!handler) return;
  if (deliveryDepth_ > 1)
    doomed_.push_back(handler);
  else
    delete handler;
}

void LPhoneLine::ReleaseHandlers() {
  Delivery delivery(*this);
  LCallHandler* current = std::exchange(currentHandler_, nullptr);
  LCallHandler* answer = std::exchange(answerHandler_, nullptr);
  if (current != answer) Dispose(current);
  Dispose(answer);
}

void LPhoneLine::SetAnswerHandler(LCallHandler* handler) {
  Delivery delivery(*this);
  LCallHandler* old = std::exchange(answerHandler_, handler);
  if (handler) handler->line = this;
  // A handler still in its call keeps it; it goes when that call ends.
  if (old && old != handler && old != currentHandler_) Dispose(old);
}

bool LPhoneLine::DeliverRing(int count) {
  Delivery delivery(*this);
  if (!answerHandler_) return false;
  return answerHandler_->OnRing(count);
}

void LPhoneLine::BeginCall() {
  Delivery delivery(*this);
  LCallHandler* old = currentHandler_;
  if (old && old != answerHandler_) {
    // Detached first: nothing raised while it ends still belongs to its call.
    currentHandler_ = nullptr;
    old->OnCallEnded();
    Dispose(old);
  }
  currentHandler_ = answerHandler_;
  if (currentHandler_) currentHandler_->OnConnected();
}

void LPhoneLine::EndCall() {
  Delivery delivery(*this);
  LCallHandler* handler = currentHandler_;
  if (!handler) return;
  // Detached before the event, so a HangUp from inside OnCallEnded cannot end the
  // call a second time.
  currentHandler_ = nullptr;
  handler->OnCallEnded();
  if (handler != answerHandler_) Dispose(handler);
}

void LPhoneLine::RaiseDigit(char ch) {
  Delivery delivery(*this);
  if (currentHandler_) currentHandler_->OnDigit(ch);
}

void LPhoneLine::RaiseDigitsGenerated() {
  Delivery delivery(*this);
  if (currentHandler_) currentHandler_->OnDigitsGenerated();
}

void LPhoneLine::RaisePlayDone() {
  Delivery delivery(*this);
  if (currentHandler_) currentHandler_->OnPlayDone();
}

void LPhoneLine::RaiseListenDone() {
  Delivery delivery(*this);
  if (currentHandler_) currentHandler_->OnListenDone();
}

void LPhoneLine::RaiseRecordDone() {
  Delivery delivery(*this);
  if (currentHandler_) currentHandler_->OnRecordDone();
}

void LPhoneLine::RaiseRecordProgress(std::uint32_t value) {
  Delivery delivery(*this);
  if (currentHandler_) currentHandler_->OnRecordProgress(value);
}

void LPhoneLine::RaiseRecordLevel(std::int8_t levelDb) {
  Delivery delivery(*this);
  if (currentHandler_) currentHandler_->OnRecordLevel(levelDb);
}

void LPhoneLine::RaisePlayProgress(std::uint32_t value) {
  Delivery delivery(*this);
  if (currentHandler_) currentHandler_->OnPlayProgress(value);
}

void LPhoneLine::RaisePlayLevel(std::int8_t levelDb) {
  Delivery delivery(*this);
  if (currentHandler_)
    currentHandler_->OnPlayLevel(levelDb);
  else
    HangUp();  // the player still runs after the call ended: make sure it stops
}

void LPhoneLine::RaiseFaxTone() {
  Delivery delivery(*this);
  if (currentHandler_) currentHandler_->OnFaxTone();
}

void LPhoneLine::RaiseRemoteHangUp() {
  Delivery delivery(*this);
  if (currentHandler_) currentHandler_->OnRemoteHangUp();
}

}  // namespace tav
