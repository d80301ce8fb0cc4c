// How keys reach a call: SIP INFO bodies, in-band tones and the merging of a press
// that comes by several ways.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <string>
#include <vector>

#include "platform/sip/InbandDetector.h"
#include "platform/sip/KeyMerger.h"
#include "platform/sip/SipInfoDigits.h"

namespace tav::sip {
namespace {

TEST(SipInfoDigits, BodiesOfBothTypes) {
  struct Case {
    const char* type;
    const char* body;
    char key;
  } cases[] = {
      {"application/dtmf-relay", "Signal=5\r\nDuration=160\r\n", '5'},
      {"Application/DTMF-Relay; charset=x", "Duration=100\nsignal = #\n", '#'},
      {"application/dtmf-relay", "Signal=10\r\n", '*'},
      {"application/dtmf-relay", "Signal=11", '#'},
      {"application/dtmf-relay", "Signal=c", 'C'},
      {"application/dtmf", "7", '7'},
      {"application/dtmf", " * \r\n", '*'},
      {"application/dtmf-relay", "Signal=\r\n", 0},
      {"application/dtmf-relay", "Signal=55", 0},
      {"application/dtmf-relay", "Signal=\x01", 0},
      {"application/dtmf-relay", "", 0},
      {"text/plain", "Signal=5", 0},
      {"application/dtmf", "Signal=5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInfoKey(c.type, c.body), c.key) << c.type << " " << c.body;
}

TEST(KeyMerger, OnePressHeardTwoWaysIsDeliveredOnce) {
  std::string got;
  KeyMerger m([&](char key, KeySource) { got += key; });
  m.OnKey('1', KeySource::Rfc4733, 0);
  m.OnKey('1', KeySource::Inband, 60);    // the tone left in the audio
  m.OnKey('1', KeySource::SipInfo, 120);  // and an INFO as well
  m.OnKey('1', KeySource::Rfc4733, 300);  // pressed again
  m.OnKey('2', KeySource::Inband, 320);   // another key at once passes
  m.OnKey('2', KeySource::Inband, 330);   // same way: a real repeat
  m.OnKey('2', KeySource::SipInfo, 330 + KeyMerger::kWindowMs);  // too late to be the same press
  EXPECT_EQ(got, "11222");
}

// Audio made with spandsp's own generators: keys at normal level, then the fax
// calling tone (1100 Hz, 0.5 s on, 3 s off).
TEST(InbandDetector, HearsKeysAndTheFaxCallingTone) {
  std::string keys;
  int fax = 0;
  InbandDetector d([&](char k) { keys += k; }, [&] { ++fax; });
  dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
  dtmf_tx_put(tx, "1#9", -1);
  std::vector<std::int16_t> audio(8000);
  const int made = dtmf_tx(tx, audio.data(), static_cast<int>(audio.size()));
  dtmf_tx_free(tx);
  ASSERT_GT(made, 0);
  for (int i = 0; i + 160 <= static_cast<int>(audio.size()); i += 160)
    d.Feed(std::span<const std::int16_t>(audio.data() + i, 160));
  EXPECT_EQ(keys, "1#9");
  EXPECT_EQ(fax, 0);

  modem_connect_tones_tx_state_t* cng = modem_connect_tones_tx_init(nullptr, MODEM_CONNECT_TONES_FAX_CNG);
  std::vector<std::int16_t> tone(8000 * 8);
  modem_connect_tones_tx(cng, tone.data(), static_cast<int>(tone.size()));
  modem_connect_tones_tx_free(cng);
  for (std::size_t i = 0; i + 160 <= tone.size(); i += 160) d.Feed(std::span<const std::int16_t>(tone.data() + i, 160));
  EXPECT_EQ(fax, 1);  // once per call, however long it goes on
  EXPECT_EQ(keys, "1#9");
}

TEST(InbandDetector, SpeechLikeNoiseIsNoKey) {
  std::string keys;
  InbandDetector d([&](char k) { keys += k; }, [] {});
  std::uint32_t seed = 1;
  std::vector<std::int16_t> frame(160);
  for (int f = 0; f < 500; ++f) {
    for (auto& s : frame) {
      seed = seed * 1103515245u + 12345u;
      s = static_cast<std::int16_t>(static_cast<int>(seed >> 16) % 8000 - 4000);
    }
    d.Feed(frame);
  }
  EXPECT_EQ(keys, "");
}

}  // namespace
}  // namespace tav::sip
