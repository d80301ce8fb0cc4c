/*
 * Keeps the message compression format in a file of fixed size. Reading checks the length and then
 * the extra-size field before it builds a format from the bytes, and a failed check gives the PCM
 * default. Writing pads with zeros to the full size, which the length check in ReadMessageFormat
 * needs.
 */
#include "audio/wav/MessageFormat.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "audio/wav/AudioLog.h"
#include "platform/fs/Fs.h"

namespace tav {

std::string MessageFormatPath(std::string_view settingsPath) {
  std::string path(settingsPath);
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // Only a dot after the last slash starts an extension: "/a.b/settings" becomes
  // "/a.b/settings.wff", with the folder name untouched.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  return path + ".wff";
}

acm::WaveFormat DefaultMessageFormat() {
  acm::WaveFormat f = acm::WaveFormat::Pcm(8000, 1, 8);
  return f;
}

acm::WaveFormat ReadMessageFormat(std::string_view wffPath) {
  std::FILE* file = fs::OpenFile(wffPath, "rb");
  if (!file) return DefaultMessageFormat();
  std::vector<std::uint8_t> buffer(kMessageFormatFileBytes);
  const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
  std::fclose(file);
  if (n < buffer.size()) {
    LogAudio(std::string(wffPath) + ": " + std::to_string(n) + " bytes (1024 expected), using PCM");
    return DefaultMessageFormat();
  }
  // The extra bytes must lie inside what was read: a cbSize that runs past the block
  // would hand the codec a cut-off format.
  const std::size_t cbSize = buffer[16] | (static_cast<std::size_t>(buffer[17]) << 8);
  // 18 bytes come before the extra ones, so the largest cbSize that passes is 1006.
  if (18 + cbSize > n) {
    LogAudio(std::string(wffPath) + ": format extra of " + std::to_string(cbSize) +
             " bytes does not fit the file, using PCM");
    return DefaultMessageFormat();
  }
  return acm::WaveFormat::FromBytes(buffer.data(), buffer.size());
}

bool WriteMessageFormat(std::string_view wffPath, const acm::WaveFormat& format) {
  const std::vector<std::uint8_t> bytes = format.ToBytes();
  // Tested before the file is opened, since "wb" would already have emptied the old one.
  if (bytes.size() > kMessageFormatFileBytes) return false;
  std::vector<std::uint8_t> buffer(kMessageFormatFileBytes, 0);
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
  std::FILE* file = fs::OpenFile(wffPath, "wb");
  if (!file) {
    LogAudio("cannot write " + std::string(wffPath));
    return false;
  }
  const bool ok = std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
  // fclose comes first so that the file is closed after a short write too. Its result counts
  // because buffered bytes may fail only then.
  return std::fclose(file) == 0 && ok;
}

}  // namespace tav
