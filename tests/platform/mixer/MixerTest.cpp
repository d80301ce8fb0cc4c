/*
 * Checks the mixer code in two layers: the arithmetic from decibels to a 0..65535 value and on to
 * a control's own range, then whole calls that list sources, select one or set play levels. Those
 * calls reach a fake backend whose card hands out elements shared with the test, so a test
 * describes a card with chained calls, runs the mixer function and reads back what the setters
 * recorded. The last test registers no fake and runs against the machine itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mixer/Mixer.h"
#include "platform/mixer/MixerBackend.h"
#include "platform/mixer/MixerLevel.h"

namespace tav::mixer {
namespace {

TEST(MixerLevel, DbToMixerValue) {
  struct Case {
    int db;
    int value;
  };
  // Each decibel above -36 adds 1424, so 0 dB is 36 * 1424 = 51264 and 10 dB is 46 * 1424 = 65504.
  // At 11 dB the product is 66928, which is held at 65535.
  for (const Case c : {Case{-127, 0}, {-37, 0}, {-36, 0}, {-35, 1424}, {-6, 42720}, {0, 51264},
                       {10, 65504}, {11, 65535}, {127, 65535}, {100000, 65535}}) {
    EXPECT_EQ(MixerValueFromDb(c.db), c.value) << c.db << " dB";
  }
}

TEST(MixerLevel, ScaledOntoControlRange) {
  EXPECT_EQ(ScaleToControlRange(0, 0, 31), 0);
  EXPECT_EQ(ScaleToControlRange(65535, 0, 31), 31);
  EXPECT_EQ(ScaleToControlRange(51264, 0, 31), 24);  // 24.25
  EXPECT_EQ(ScaleToControlRange(51264, 0, 65535), 51264);
  // 32768 * 200 / 65535 is just over 100 steps above the low end of -100, which rounds to 0.
  EXPECT_EQ(ScaleToControlRange(32768, -100, 100), 0);
  EXPECT_EQ(ScaleToControlRange(65535, -100, 100), 100);
  EXPECT_EQ(ScaleToControlRange(-5, 10, 20), 10);     // clamped
  EXPECT_EQ(ScaleToControlRange(70000, 10, 20), 20);  // clamped
  EXPECT_EQ(ScaleToControlRange(40000, 7, 7), 7);     // a range of one value
  // With the bounds the wrong way round the first one is the answer.
  EXPECT_EQ(ScaleToControlRange(40000, 9, 3), 9);
}

// A card of named controls whose settings the test reads back.
class FakeElement final : public MixerElement {
 public:
  explicit FakeElement(std::string name) : name_(std::move(name)) {}

  // These describers return the element itself so that they chain after FakeBackend::Add. Whether
  // a volume exists is told by its flag, not by its range.
  FakeElement& PlaybackVolume(long lo, long hi) { pMin = lo, pMax = hi, hasPVol = true; return *this; }
  FakeElement& PlaybackSwitch() { hasPSw = true; return *this; }
  FakeElement& CaptureVolume(long lo, long hi) { cMin = lo, cMax = hi, hasCVol = true; return *this; }
  FakeElement& CaptureSwitch(bool on = false) { hasCSw = true, cSwitch = on; return *this; }
  FakeElement& Selector(std::vector<std::string> names) { items = std::move(names); return *this; }

  std::string Name() const override { return name_; }
  bool PlaybackVolumeRange(long& lo, long& hi) const override { lo = pMin, hi = pMax; return hasPVol; }
  // The value is stored even when the setter refuses, so a test of a refusal must look at the
  // control that would have been set next.
  bool SetPlaybackVolume(long v) override { pVol = v; return !refuse; }
  bool HasPlaybackSwitch() const override { return hasPSw; }
  bool SetPlaybackSwitch(bool on) override { pSwitch = on; return !refuse; }
  bool CaptureVolumeRange(long& lo, long& hi) const override { lo = cMin, hi = cMax; return hasCVol; }
  bool SetCaptureVolume(long v) override { cVol = v; return !refuse; }
  bool HasCaptureSwitch() const override { return hasCSw; }
  bool SetCaptureSwitch(bool on) override { cSwitch = on; return !refuse; }
  bool IsCaptureSelector() const override { return !items.empty(); }
  std::vector<std::string> SelectorItems() const override { return items; }
  bool SelectItem(int item) override { selected = item; return !refuse; }

  long pMin = 0, pMax = 0, cMin = 0, cMax = 0;
  bool hasPVol = false, hasPSw = false, hasCVol = false, hasCSw = false;
  // -999 lies outside the ranges the fake cards use, so finding it afterwards means the setter was
  // not called.
  long pVol = -999, cVol = -999;
  bool pSwitch = false, cSwitch = false;
  std::vector<std::string> items;
  int selected = -1;
  bool refuse = false;  // every setter fails

 private:
  std::string name_;
};

class FakeCard final : public MixerCard {
 public:
  explicit FakeCard(std::vector<std::shared_ptr<FakeElement>> e) : elements_(std::move(e)) {}
  std::vector<MixerElement*> Elements() override {
    std::vector<MixerElement*> out;
    for (auto& e : elements_) out.push_back(e.get());
    return out;
  }

 private:
  std::vector<std::shared_ptr<FakeElement>> elements_;  // shared with the test
};

// Device 0 is the card the test builds; other devices have no mixer.
class FakeBackend final : public MixerBackend {
 public:
  // The request is noted before the device is checked, so failed opens show up too. Each card gets
  // a copy of the shared pointers, and so the recorded settings outlive the card.
  std::unique_ptr<MixerCard> Open(int device, bool capture) override {
    opened.push_back({device, capture});
    if (device != 0) return nullptr;
    return std::make_unique<FakeCard>(elements);
  }
  // The returned reference stays good as more elements are added, because the vector moves only
  // the pointers. Clearing elements drops the backend's hold on them.
  FakeElement& Add(const std::string& name) {
    elements.push_back(std::make_shared<FakeElement>(name));
    return *elements.back();
  }
  std::vector<std::shared_ptr<FakeElement>> elements;
  std::vector<std::pair<int, bool>> opened;
};

class MixerFake : public ::testing::Test {
 protected:
  void SetUp() override { MixerBackends().Register("fake", backend, 100); }
  // The registered backend is a member of this fixture, so it must be unregistered before the
  // fixture is destroyed.
  void TearDown() override { MixerBackends().Unregister("fake"); }
  FakeBackend backend;
};

TEST_F(MixerFake, SelectorCardListsAndSelectsItsItems) {
  FakeElement& master = backend.Add("Master").PlaybackVolume(0, 31).PlaybackSwitch();
  FakeElement& capture = backend.Add("Capture").CaptureVolume(0, 63).CaptureSwitch();
  FakeElement& source = backend.Add("Capture Source").Selector({"Mic", "Line", "CD"});

  // When the card has a selector, its items are the sources and the Capture element is not
  // counted.
  EXPECT_EQ(RecordSourceCount(0), 3);
  EXPECT_EQ(RecordSourceName(0, 0), "Mic");
  EXPECT_EQ(RecordSourceName(0, 2), "CD");
  EXPECT_EQ(RecordSourceName(0, 3), "<INVALID>");
  EXPECT_EQ(RecordSourceName(0, -1), "Windows Record Mixer");
  EXPECT_EQ(RecordSourceName(0, -2), "<INVALID>");

  // The arguments are device, source and level in dB. Besides picking the item, the call sets
  // Capture's level and turns its switch on.
  SelectRecordSource(0, 1, 0);
  EXPECT_EQ(source.selected, 1);
  EXPECT_EQ(capture.cVol, 49);  // 51264 of 65535 on 0..63
  EXPECT_TRUE(capture.cSwitch);
  EXPECT_EQ(master.pVol, -999);  // recording leaves playback alone
  for (const auto& o : backend.opened) EXPECT_TRUE(o.second) << "opened as an input device";
}

TEST_F(MixerFake, SwitchCardSelectsOneInputAndSetsItsLevel) {
  FakeElement& capture = backend.Add("Capture").CaptureVolume(0, 31);
  backend.Add("Mic Boost").PlaybackVolume(0, 3);  // not an input
  FakeElement& mic = backend.Add("Mic").CaptureVolume(0, 15).CaptureSwitch(true);
  FakeElement& line = backend.Add("Line").CaptureSwitch();

  // Capture is left out because the card has separate inputs. Line counts although it has only a
  // switch.
  EXPECT_EQ(RecordSourceCount(0), 2);
  EXPECT_EQ(RecordSourceName(0, 0), "Mic");
  EXPECT_EQ(RecordSourceName(0, 1), "Line");

  // Mic starts switched on, so this also shows that choosing Line turns the other input off. Line
  // has no volume, and the level goes to Capture.
  SelectRecordSource(0, 1, -36);
  EXPECT_EQ(capture.cVol, 0);
  EXPECT_FALSE(mic.cSwitch);
  EXPECT_TRUE(line.cSwitch);

  SelectRecordSource(0, 0, 10);
  EXPECT_EQ(capture.cVol, 31);  // 65504 of 65535 rounds up to the top
  // The chosen input's own volume follows the same level as Capture: 65504 * 15 / 65535 is about
  // 14.99, rounded to 15.
  EXPECT_EQ(mic.cVol, 15);
  EXPECT_TRUE(mic.cSwitch);
  EXPECT_FALSE(line.cSwitch);
}

TEST_F(MixerFake, CardsWithOneInput) {
  // A USB microphone: just "Mic".
  backend.Add("Mic").CaptureVolume(0, 100).CaptureSwitch();
  EXPECT_EQ(RecordSourceCount(0), 1);
  EXPECT_EQ(RecordSourceName(0, 0), "Mic");

  // Only the overall record level: it is the one input.
  backend.elements.clear();
  FakeElement& capture = backend.Add("capture").CaptureVolume(0, 100);
  backend.Add("Master").PlaybackVolume(0, 10);
  EXPECT_EQ(RecordSourceCount(0), 1);
  EXPECT_EQ(RecordSourceName(0, 0), "capture");
  SelectRecordSource(0, 0, 0);
  // 0 dB is 51264, and 51264 * 100 / 65535 is about 78.2.
  EXPECT_EQ(capture.cVol, 78);
}

TEST_F(MixerFake, NoInputsOrNoMixer) {
  backend.Add("Master").PlaybackVolume(0, 31);
  EXPECT_EQ(RecordSourceCount(0), 0);
  EXPECT_EQ(RecordSourceName(0, 0), "<INVALID>");
  EXPECT_EQ(RecordSourceCount(1), 0);  // a device without a mixer
  EXPECT_EQ(RecordSourceName(1, 0), "<INVALID>");
  EXPECT_EQ(RecordSourceName(1, -1), "Windows Record Mixer");

  // Forget the opens made so far: a negative device or source must be turned away before a card is
  // opened.
  backend.opened.clear();
  EXPECT_EQ(RecordSourceCount(-1), 0);
  EXPECT_EQ(RecordSourceName(-1, 0), "<INVALID>");
  SelectRecordSource(-1, 0, 0);
  SelectRecordSource(0, -1, 0);  // "leave the mixer alone"
  SetPlayLevels(-1, 0, 0);
  EXPECT_TRUE(backend.opened.empty());
}

TEST_F(MixerFake, ManyOrLongSourceNames) {
  std::vector<std::string> items;
  for (int i = 0; i < 200; ++i) items.push_back("Input " + std::to_string(i));
  items[5] = "A very long input name that goes on and on";
  items[6] = std::string(30, 'x') + "\xC3\xA9";  // e-acute straddles byte 31
  backend.Add("Input Source").Selector(items);
  // The list is cut at 127 sources, which makes 126 the last valid index.
  EXPECT_EQ(RecordSourceCount(0), 127);
  EXPECT_EQ(RecordSourceName(0, 126), "Input 126");
  EXPECT_EQ(RecordSourceName(0, 127), "<INVALID>");
  // Names are limited to 31 bytes. A character that would be split there is dropped whole, so the
  // next name keeps only 30.
  EXPECT_EQ(RecordSourceName(0, 5), "A very long input name that goe");
  EXPECT_EQ(RecordSourceName(0, 6), std::string(30, 'x'));
}

TEST_F(MixerFake, RefusedSettingEndsTheSelection) {
  FakeElement& capture = backend.Add("Capture").CaptureVolume(0, 31);
  FakeElement& source = backend.Add("Capture Source").Selector({"Mic", "Line"});
  // Capture's level is set before the source is picked, so its refusal leaves the selector
  // untouched.
  capture.refuse = true;
  SelectRecordSource(0, 1, 0);
  EXPECT_EQ(source.selected, -1);
}

TEST_F(MixerFake, PlayLevelsOnMasterAndPcm) {
  FakeElement& master = backend.Add("Master").PlaybackVolume(0, 65535).PlaybackSwitch();
  FakeElement& pcm = backend.Add("PCM").PlaybackVolume(0, 65535).PlaybackSwitch();
  FakeElement& capture = backend.Add("Capture").CaptureVolume(0, 31);

  // The last argument sets Master, while PCM gets the sum of both: -6 + 0 dB is 30 * 1424 = 42720.
  SetPlayLevels(0, -6, 0);
  EXPECT_EQ(master.pVol, 51264);
  EXPECT_EQ(pcm.pVol, 42720);
  EXPECT_TRUE(master.pSwitch);
  EXPECT_TRUE(pcm.pSwitch);
  EXPECT_EQ(capture.cVol, -999);
  EXPECT_EQ(backend.opened.back(), std::make_pair(0, false));

  SetPlayLevels(0, 100, 100);  // the sum is clamped to 127 dB
  EXPECT_EQ(pcm.pVol, 65535);
  SetPlayLevels(0, -127, -10);  // and to -127 dB
  EXPECT_EQ(master.pVol, 26 * 1424);
  EXPECT_EQ(pcm.pVol, 0);

  master.refuse = true;  // a failure ends the operation
  SetPlayLevels(0, 0, 0);
  // PCM still holds the 0 from the call before. At 0 dB it would have become 51264, so Master is
  // set first and its failure skips PCM.
  EXPECT_EQ(pcm.pVol, 0);
}

TEST_F(MixerFake, PlayLevelsWithoutMaster) {
  FakeElement& speaker = backend.Add("Speaker").PlaybackVolume(0, 100);
  SetPlayLevels(0, 0, 10);
  EXPECT_EQ(speaker.pVol, 100);

  backend.elements.clear();
  FakeElement& pcm = backend.Add("PCM").PlaybackVolume(0, 255);
  SetPlayLevels(0, -36, 36);
  // Only the sum explains this value: -36 dB alone would give 0 and 36 dB alone 255, while 51264 *
  // 255 / 65535 is about 199.5, just below the half.
  EXPECT_EQ(pcm.pVol, 199);  // 0 dB
  SetPlayLevels(1, 0, 0);    // no mixer: nothing happens
}

// This machine's own mixer layer. Without a sound card every call fails quietly.
TEST(MixerSystem, WithoutASoundCardEverythingFailsQuietly) {
  // With real cards the expected counts need not hold, and the calls below could change the
  // machine's own levels.
  if (std::filesystem::exists("/proc/asound/cards")) GTEST_SKIP() << "this machine has sound cards";
  for (int device : {-1, 0, 1, 5}) {
    EXPECT_EQ(RecordSourceCount(device), 0);
    EXPECT_EQ(RecordSourceName(device, 0), "<INVALID>");
    EXPECT_EQ(RecordSourceName(device, -1), "Windows Record Mixer");
    SelectRecordSource(device, 0, 0);
    SetPlayLevels(device, 0, 0);
  }
}

}  // namespace
}  // namespace tav::mixer
