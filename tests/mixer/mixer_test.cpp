// The volume control against a fake mixer element that records every write, and against the
// machine's ALSA default card when there is one (snd-dummy serves).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pellmill/mixer/volume_control.h"

namespace pellmill::mixer {
namespace {

// Stands in for the sound card's settings and outlives each FakeMixer, so a test can change the
// card before or after Open and still read the writes after Close.
struct FakeState {
  int channels = 2;
  long min = 0, max = 87;
  bool has_switch = true;
  // Eight entries, indexed without a check by GetRaw and SetRaw, so channels must not go above 8.
  std::vector<long> raw = std::vector<long>(8, 40);
  bool on = true;
  std::vector<std::string> writes;
  int pipe_fds[2] = {-1, -1};
  // Atomic because HandleEvents can run on the watcher's thread while the test reads the count.
  std::atomic<int> handled{0};
};

// Control owns the mixer, but the mixer only borrows the state, which must live longer.
class FakeMixer final : public MixerBackend {
 public:
  explicit FakeMixer(FakeState* s) : s_(s) {}
  int channels() const override { return s_->channels; }
  bool Range(long* min, long* max) const override {
    *min = s_->min;
    *max = s_->max;
    return s_->channels > 0;
  }
  bool GetRaw(int c, long* v) override {
    *v = s_->raw[static_cast<size_t>(c)];
    return true;
  }
  bool SetRaw(int c, long v) override {
    // The tests compare these strings literally and in order, so the format and the order of
    // channels are part of what they check.
    std::string write = "volume ";
    write += std::to_string(c) + "=" + std::to_string(v);
    s_->writes.push_back(write);
    s_->raw[static_cast<size_t>(c)] = v;
    return true;
  }
  bool hasSwitch() const override { return s_->has_switch; }
  bool GetSwitch(bool* on) override {
    *on = s_->on;
    return true;
  }
  bool SetSwitch(bool on) override {
    s_->writes.push_back(on ? "switch on" : "switch off");
    s_->on = on;
    return true;
  }
  std::vector<pollfd> PollDescriptors() override { return {{s_->pipe_fds[0], POLLIN, 0}}; }
  // Takes the waiting byte out of the pipe; left there, it would keep the descriptor readable and
  // poll would return again at once.
  void HandleEvents() override {
    char b[16];
    [[maybe_unused]] ssize_t n = read(s_->pipe_fds[0], b, sizeof b);
    ++s_->handled;
  }
  std::string name() const override { return "fake"; }

 private:
  FakeState* s_;
};

class MixerTest : public ::testing::Test {
 protected:
  MixerTest() { EXPECT_EQ(pipe(state.pipe_fds), 0); }
  ~MixerTest() override {
    // Closed before the pipe, so that no watcher is left polling descriptors that are gone.
    control.Close();
    close(state.pipe_fds[0]);
    close(state.pipe_fds[1]);
  }
  FakeState state;
  VolumeControl control;
};

TEST_F(MixerTest, OpeningAndClosingChangeNothing) {
  state.on = false;  // muted by the user before the program started
  ASSERT_TRUE(control.Open(std::make_unique<FakeMixer>(&state)));
  uint16_t l = 0, r = 0;
  EXPECT_TRUE(control.GetVolume(&l, &r));
  EXPECT_TRUE(control.muted());
  control.Close();
  EXPECT_TRUE(state.writes.empty()) << state.writes[0];
  EXPECT_FALSE(state.on);
}

TEST_F(MixerTest, TheSliderSetsExactlyTheVolume) {
  // Volumes scale from 0..65535 onto min..max and round to the nearest step: 32768 of 0..87 is
  // 43.5, written as 44, and 50000 gives 66.4, written as 66.
  struct Case {
    int channels;
    long min, max;
    uint16_t a, b;
    std::vector<std::string> writes;
  } cases[] = {
      {2, 0, 87, 65535, 65535, {"volume 0=87", "volume 1=87"}},
      {2, 0, 87, 0, 0, {"volume 0=0", "volume 1=0"}},
      {2, 0, 87, 32768, 32768, {"volume 0=44", "volume 1=44"}},
      {2, 0, 87, 10000, 50000, {"volume 0=66", "volume 1=13"}},  // left = b, right = a
      {1, 0, 255, 10000, 50000, {"volume 0=195"}},               // mono: the larger
      {2, -6400, 0, 32768, 32768, {"volume 0=-3200", "volume 1=-3200"}},
      {4, 0, 100, 0, 65535, {"volume 0=100", "volume 1=0", "volume 2=100", "volume 3=100"}},
  };
  for (const Case& c : cases) {
    state.channels = c.channels;
    state.min = c.min;
    state.max = c.max;
    // The same state serves every case, so the writes of the case before must go first.
    state.writes.clear();
    ASSERT_TRUE(control.Open(std::make_unique<FakeMixer>(&state)));
    control.SetVolume(c.a, c.b);
    EXPECT_EQ(state.writes, c.writes) << c.channels << " " << c.a << " " << c.b;
    // What is read back places the slider where it was set.
    uint16_t l = 0, r = 0;
    ASSERT_TRUE(control.GetVolume(&l, &r));
    if (c.channels == 1) {
      EXPECT_EQ(l, r);
      EXPECT_NEAR(l, std::max(c.a, c.b), 65535.0 / (c.max - c.min));
    } else {
      // Rounding to a raw step loses at most half a step, 377 for 0..87, and the 1 covers rounding
      // on the way back: 10000 is stored as 13, which stands for about 9793.
      EXPECT_NEAR(l, c.b, 65535.0 / (c.max - c.min) / 2 + 1);
      EXPECT_NEAR(r, c.a, 65535.0 / (c.max - c.min) / 2 + 1);
    }
  }
}

TEST_F(MixerTest, TheSoundButtonSetsOnlyTheSwitch) {
  ASSERT_TRUE(control.Open(std::make_unique<FakeMixer>(&state)));
  control.MuteOutput();
  EXPECT_TRUE(control.muted());
  control.UnmuteOutput();
  EXPECT_FALSE(control.muted());
  EXPECT_EQ(state.writes, (std::vector<std::string>{"switch off", "switch on"}));

  // Taken away while the mixer is open; muting must then neither write nor claim to be muted.
  state.has_switch = false;
  state.writes.clear();
  control.MuteOutput();
  EXPECT_TRUE(state.writes.empty());
  EXPECT_FALSE(control.muted());
}

// Control is never opened here: GetVolume reports failure yet still fills both values with the
// midpoint.
TEST_F(MixerTest, WithoutAMixerTheVolumeReadsHalfAndNothingHappens) {
  uint16_t l = 0, r = 0;
  EXPECT_FALSE(control.GetVolume(&l, &r));
  EXPECT_EQ(l, 32768);
  EXPECT_EQ(r, 32768);
  control.SetVolume(100, 100);
  control.MuteOutput();
  EXPECT_FALSE(control.muted());
  EXPECT_FALSE(control.Watch([] {}));
}

TEST_F(MixerTest, ChangesMadeElsewhereAreReported) {
  ASSERT_TRUE(control.Open(std::make_unique<FakeMixer>(&state)));
  std::atomic<int> changes{0};
  ASSERT_TRUE(control.Watch([&] { ++changes; }));
  ASSERT_EQ(write(state.pipe_fds[1], "x", 1), 1);  // another program moved the volume
  // Waits at most about a second (200 times 5 ms) and stops at the first report.
  for (int i = 0; i < 200 && changes == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(state.handled, 1);
  // The callback refers to the local counter, which is destroyed before the fixture's destructor
  // runs, so the watcher has to end here.
  control.Close();  // ends the watcher
}

TEST(AlsaMixerTest, TheDefaultCardTakesVolumeAndSwitch) {
  std::string why;
  auto backend = OpenAlsaMixer(&why);
  if (!backend) GTEST_SKIP() << "no ALSA mixer here: " << why;
  VolumeControl control;
  ASSERT_TRUE(control.Open(std::move(backend)));
  uint16_t l0 = 0, r0 = 0;
  ASSERT_TRUE(control.GetVolume(&l0, &r0));
  control.SetVolume(20000, 20000);
  uint16_t l = 0, r = 0;
  ASSERT_TRUE(control.GetVolume(&l, &r));
  // A card's steps may be coarse: half a step stays within 1200 if the range has some 28 steps or
  // more.
  EXPECT_NEAR(l, 20000, 1200);
  EXPECT_NEAR(r, 20000, 1200);
  if (control.hasMute()) {
    const bool was = control.muted();
    control.MuteOutput();
    EXPECT_TRUE(control.muted());
    if (!was) control.UnmuteOutput();
  }
  // SetVolume takes the right value first while GetVolume gives the left first, hence the swapped
  // order.
  control.SetVolume(r0, l0);  // the machine's volume as it was
}

}  // namespace
}  // namespace pellmill::mixer
