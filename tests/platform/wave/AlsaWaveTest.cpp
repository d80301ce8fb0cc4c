// ALSA against file-backed devices of a test configuration: what is played arrives
// in the tee file, what the input file holds is captured. The configuration path is
// set before the first ALSA call of this executable.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/loop/VirtualLoop.h"
#include "platform/wave/RealWaveEvent.h"
#include "platform/wave/WaveRegistry.h"
#include "support/TempFolder.h"
#ifdef TAV_HAVE_ALSA
#include "platform/wave/alsa/AlsaWaveBackend.h"
#endif

namespace tav {
namespace {

#ifdef TAV_HAVE_ALSA
// The folder, its path and the backend are shared by the whole suite, so the configuration is
// written and the backend registered once. The loop belongs to the single test.
class AlsaWaveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = std::make_unique<test::TempFolder>();
    // Drops the trailing separator, as the names added to dir in this file bring their own.
    dir = folder->path().substr(0, folder->path().size() - 1);
    std::ofstream rc(dir + "/test.asoundrc");
    // Both file devices have the null device as slave, so no sound hardware is needed. The hints
    // make the devices appear in the backend's lists, where the test finds them by address.
    rc << "pcm.tee_out { type file; slave.pcm \"null\"; file \"" << dir
       << "/out.raw\"; format \"raw\"; hint { show on description \"Tee Out\" } }\n"
       << "pcm.broken { type hw; card 57; hint { show on description \"Broken Card\" } }\n"
       << "pcm.file_in { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"" << dir
       << "/in.raw\"; hint { show on description \"File In\" } }\n";
    // Closed here so that the text is on disk before the backend below makes ALSA read it.
    rc.close();
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + dir + "/test.asoundrc").c_str(), 1);
    backend = RegisterAlsaWaveBackend();
  }
  static void TearDownTestSuite() {
    // Must come before the reset, after which get() would return null and the registry couldn't
    // tell which backend to drop.
    WaveRegistry::Unregister(backend.get());
    backend.reset();
    folder.reset();
  }
  // Returns the position in the list, which serves as the device id when opening, or -1 if the
  // address isn't listed.
  static int Find(const std::vector<WaveDeviceCaps>& list, const std::string& address) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].address == address) return static_cast<int>(i);
    }
    return -1;
  }
  // A ramp in steps of 31 that wraps around at 16 bits: -20000, -19969, -19938 and so on. As 31 is
  // odd, a value comes back only after 65536 samples, so a lost, repeated or shifted stretch can't
  // go unnoticed in the shorter patterns used here.
  static std::vector<std::int16_t> Pattern(std::size_t n) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>(i * 31 - 20000);
    return v;
  }
  static inline std::unique_ptr<test::TempFolder> folder;
  static inline std::string dir;
  static inline std::shared_ptr<AlsaWaveBackend> backend;
  VirtualLoop loop;
};

TEST_F(AlsaWaveTest, PlayedBuffersArriveUnchangedInTheTeeFile) {
  // The whole file is compared later, so nothing may remain from an earlier run.
  std::filesystem::remove(dir + "/out.raw");
  const int id = Find(WaveRegistry::Outputs(), "tee_out");
  ASSERT_GE(id, 0);
  std::string error;
  auto dev = WaveRegistry::OpenOutput(id, {8000, 1, 16}, 0, loop, error);
  ASSERT_TRUE(dev) << error;
  const auto pcm = Pattern(8000);
  std::vector<std::int16_t> a(pcm.begin(), pcm.begin() + 4000), b(pcm.begin() + 4000, pcm.end());
  WaveBuffer ha, hb;
  ha.data = a.data();
  // Sizes are in bytes: 4000 mono samples of 16 bits.
  ha.bytes = 8000;
  hb.data = b.data();
  hb.bytes = 8000;
  dev->Prepare(ha);
  dev->Prepare(hb);
  ASSERT_TRUE(dev->Write(ha));
  ASSERT_TRUE(dev->Write(hb));
  // At most 100 waits of 100 ms, about ten seconds, so a stuck device fails the test instead of
  // hanging it.
  for (int i = 0; i < 100; ++i) {
    dev->DoneEvent().Reset();  // manual reset: cleared before looking, as the player does
    if (hb.IsDone()) break;
    dev->DoneEvent().Wait(100);
  }
  ASSERT_TRUE(ha.IsDone() && hb.IsDone());
  // The device is closed before the file is read, so that no tail is still held back.
  dev.reset();
  std::ifstream f(dir + "/out.raw", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
  ASSERT_EQ(bytes.size(), pcm.size() * 2) << "iteration with a file left over?";
  EXPECT_EQ(std::memcmp(bytes.data(), pcm.data(), bytes.size()), 0);
}

TEST_F(AlsaWaveTest, CapturedBuffersHoldTheInputFile) {
  const auto pcm = Pattern(1600);
  {
    // The inner block closes the stream, so the samples are on disk before the device opens the
    // file.
    std::ofstream in(dir + "/in.raw", std::ios::binary);
    in.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
  }
  const int id = Find(WaveRegistry::Inputs(), "file_in");
  ASSERT_GE(id, 0);
  std::vector<std::int16_t> got;
  std::string error;
  auto dev = WaveRegistry::OpenInput(id, {8000, 1, 16}, 0,
                                     [&](WaveBuffer& b) { got.insert(got.end(), b.data, b.data + b.recorded / 2); },
                                     loop, error);
  ASSERT_TRUE(dev) << error;
  std::vector<std::int16_t> m1(800), m2(800);
  WaveBuffer h1, h2;
  h1.data = m1.data();
  h1.bytes = 1600;
  h2.data = m2.data();
  h2.bytes = 1600;
  dev->Prepare(h1);
  dev->Prepare(h2);
  dev->AddBuffer(h1);
  dev->AddBuffer(h2);
  dev->Start();
  // The two buffers hold 800 samples each and are not queued again, so exactly the 1600 samples of
  // the file can arrive.
  ASSERT_TRUE(loop.RunUntilReal([&] { return got.size() >= 1600; }, 10000));
  EXPECT_EQ(got, pcm);
}

TEST_F(AlsaWaveTest, UnopenableDeviceFailsWithReason) {
  std::string error;
  // Used directly, without registration, so ids are positions in its own lists and 10000 lies
  // beyond them.
  AlsaWaveBackend direct;
  EXPECT_FALSE(direct.OpenOutput(10000, {8000, 1, 16}, 0, loop, error));
  EXPECT_NE(error.find("does not exist"), std::string::npos);
  // A card that is not there: the device's name and ALSA's reason.
  const int id = Find(direct.Outputs(), "broken");
  ASSERT_GE(id, 0);
  EXPECT_FALSE(direct.OpenOutput(id, {8000, 1, 16}, 0, loop, error));
  // With start position 0, rfind matches at the very beginning or not at all, which makes this a
  // prefix test. The next check wants a reason after the prefix.
  EXPECT_EQ(error.rfind("Broken Card: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("Broken Card: ").size());
}
#else
TEST(AlsaWaveTest, NotBuilt) { GTEST_SKIP() << "built without libasound"; }
#endif

}  // namespace
}  // namespace tav
