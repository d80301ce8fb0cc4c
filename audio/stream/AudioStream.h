// Audio moves through the system as streams of one internal sample format: a signed
// 32-bit integer equal to the 16-bit PCM value times 16, so 16-bit full scale is
// +-0x7FFF0. Values beyond that are legal inside a chain; a limiter brings them back
// before a device or file. Frames are interleaved by channel; positions and lengths
// are in frames.
//
// Sources are pulled (Read), sinks are pushed (Write). Both are reference-counted and
// passed around by handle (Ref): copying a handle adds a reference, dropping it
// removes one, and the object deletes itself at zero. Streams are not thread-safe:
// one thread uses a stream at a time (see the playback engine for the hand-over).
//
// Failure is a flag, never an exception: an invalid source reads as silence, an
// invalid sink drops what it is given but still counts frames.
#pragma once

#include <cstdint>
#include <utility>

namespace tav {

// Internal full scale of 16-bit audio, and of 8-bit audio (see the sample conversions).
inline constexpr std::int32_t kPeak16 = 0x7FFF0;
inline constexpr std::int32_t kPeak8 = 0x3F800;
// A peak that stands for "no known limit".
inline constexpr std::int32_t kPeakUnknown = 2097152;  // 2^21

inline constexpr std::uint8_t kStreamInvalid = 0x01;

// An intrusive reference-counted handle. T has AddRef() and Release().
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes over one reference that the caller already holds (a new object starts at 0,
  // so Adopt(new X) gives a handle holding the only reference).
  static Ref Adopt(T* p) {
    Ref r;
    r.p_ = p;
    if (p) p->AddRef();
    return r;
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ref(const Ref<U>& o) : p_(o.get()) {
    if (p_) p_->AddRef();
  }
  ~Ref() { reset(); }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

template <class T, class... Args>
Ref<T> MakeRef(Args&&... args) {
  return Ref<T>::Adopt(new T(std::forward<Args>(args)...));
}

class LAudioSource {
 public:
  // A rate below 1 becomes 44100 and a channel count of 0 becomes 1; both mark the
  // source invalid.
  LAudioSource(std::int32_t rate, std::uint8_t channels, std::int32_t peak);
  virtual ~LAudioSource() = default;
  LAudioSource(const LAudioSource&) = delete;
  LAudioSource& operator=(const LAudioSource&) = delete;

  // Writes exactly frames x channels samples into buffer and advances the position by
  // frames. Frames before 0 and past the end are zeros; an invalid source gives zeros.
  virtual void Read(std::int32_t* buffer, std::int32_t frames) = 0;
  // The next Read starts at frame; a negative frame gives silence first.
  virtual void Seek(std::int64_t frame) = 0;
  // Index of the next frame Read delivers; keeps counting past the end.
  virtual std::int64_t GetPosition() = 0;
  // Length in frames; grows for a file that is still being written.
  virtual std::int64_t GetLength() = 0;

  bool IsValid() const { return (flags & kStreamInvalid) == 0; }
  void AddRef() { ++refCount; }
  void Release() {
    if (--refCount == 0) delete this;
  }
  std::uint16_t RefCount() const { return refCount; }

  std::int32_t sampleRate;
  std::int32_t peak;
  std::uint8_t channels;
  std::uint8_t flags = 0;

 private:
  std::uint16_t refCount = 0;
};

class LAudioSink {
 public:
  // A channel count of 0 becomes 1 and marks the sink invalid. framesWritten starts
  // at startFrame (a writer that appends to an existing file).
  LAudioSink(std::int32_t rate, std::uint8_t channels, std::int32_t peak,
             std::int64_t startFrame = 0);
  // Finishes the file: final header, last codec block.
  virtual ~LAudioSink() = default;
  LAudioSink(const LAudioSink&) = delete;
  LAudioSink& operator=(const LAudioSink&) = delete;

  // Adds frames to framesWritten in every case; stores them only when valid.
  virtual void Write(const std::int32_t* samples, std::int32_t frames) = 0;
  // Cuts the sink back to frames (below 0 counts as 0); above framesWritten: ignored.
  virtual void SetLength(std::int64_t frames) = 0;
  // Hands what the sink holds in memory to its file, so that IsValid then tells
  // whether everything written so far was stored.
  virtual void Flush() {}

  bool IsValid() const { return (flags & kStreamInvalid) == 0; }
  void AddRef() { ++refCount; }
  void Release() {
    if (--refCount == 0) delete this;
  }
  std::uint16_t RefCount() const { return refCount; }

  std::int64_t framesWritten;
  std::int32_t sampleRate;
  std::int32_t peak;
  std::uint8_t channels;
  std::uint8_t flags = 0;

 private:
  std::uint16_t refCount = 0;
};

using SourceRef = Ref<LAudioSource>;
using SinkRef = Ref<LAudioSink>;

}  // namespace tav
