// Every decoder plug-in of the program folder through the call orders that hosts use: the
// conversion, the song list and its estimate, the player with its jumps, a second file after Close,
// and calls with nothing open. One table of plug-ins and sample files; each plug-in runs every
// order.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pellmill/plugin_registry.h"
#include "plugin_loader.h"
#include "shale/shale.h"
#include "test_support.h"

namespace pellmill {
namespace {

// Runs decoder plug-ins through the call sequences of a host and checks what each call answers.
// Each row of the table becomes one test parameter. The fixture loads that row's plug-in afresh
// for every test, while the sample files are prepared once and shared by the suite. A session goes
// Open, questions through GetInfo and Seek, Start, Read until nothing comes, Stop, Close. Some
// tests leave out Start and Read, because hosts also open a file just to ask about it.
struct Sample {
  const char* plugin;
  const char* file;   // in the scratch folder (made below) or the media fixtures
  bool delivers_pcm;  // the Windows Media record only answers questions
};

const Sample kSamples[] = {
    {"wavdec", "tone.wav", true}, {"mpadec", "tone.mp3", true},
    {"dacdec", "tone.dac", true}, {"avdec", "tone.flac", true},
    {"avdec", "tone.opus", true}, {"avdec", "film_mp3.avi", true},
    {"cobalt", "v2.wma", false},  {"jasper", "surround.ac3", true},
    {"jasper", "two.vob", true},  {"jasper", "lpcm24.vob", true},
};

// GoogleTest finds this overload by argument lookup and uses it to show the parameter; without it
// a failure would print the struct's raw bytes.
void PrintTo(const Sample& s, std::ostream* os) {
  *os << s.plugin << " " << s.file;
}

// Files the suite makes itself: a WAV and a DAC file of the same tone.
class Files {
 public:
  Files() {
    const auto pcm = test::TonePcm16(44100 * 2, 2);
    test::WriteWav(dir_ / "tone.wav", 44100, 2, 16, pcm);
    std::vector<unsigned char> dac;
    DacStreamParams params{44100, 2, 1, 0, 40};
    // The callback captures nothing, so it can convert to a plain function pointer; the output
    // vector reaches it through the context argument instead.
    DacStreamWriter* w = DacStreamWriterCreate(
        &params,
        [](void* context, const void* data, int32_t size) -> int32_t {
          auto* out = static_cast<std::vector<unsigned char>*>(context);
          out->insert(out->end(), static_cast<const unsigned char*>(data),
                      static_cast<const unsigned char*>(data) + size);
          return 1;
        },
        &dac);
    // If no writer could be created, an empty tone.dac is still written below, so the failure
    // shows in the dacdec tests when Open refuses the file.
    if (w) {
      DacStreamWriterFeed(w, pcm.data(), static_cast<int32_t>(pcm.size()));
      DacStreamWriterFinish(w);
      DacStreamWriterDestroy(w);
    }
    test::WriteFile(dir_ / "tone.dac", dac.data(), dac.size());
  }
  // Looks in the scratch folder first, so tone.wav and tone.dac made here win over fixtures of the
  // same name.
  std::string Path(const std::string& name) const {
    const std::string own = dir_ / name;
    if (std::filesystem::exists(own)) return own;
    // jasper's AC-3 and VOB files are made with its own tests.
    const std::string jasper = std::string(PELLMILL_JASPER_FIXTURES) + name;
    // The last folder is not checked for the file: a sample found nowhere shows up as a failed
    // Open on this path.
    return std::filesystem::exists(jasper) ? jasper : std::string(PELLMILL_AV_FIXTURES) + name;
  }
  const test::ScratchDir& dir() const { return dir_; }

 private:
  test::ScratchDir dir_;
};

class PluginContract : public ::testing::TestWithParam<Sample> {
 protected:
  // Runs once before the first test of the suite, so the tone is generated and encoded once and
  // not for every plug-in and test.
  static void SetUpTestSuite() { files_ = new Files; }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  void SetUp() override {
    plugin_ = std::make_unique<test::LoadedPlugin>(GetParam().plugin);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can use d()
    // without a null check.
    ASSERT_TRUE(plugin_->get()) << plugin_->error();
    path_ = files_->Path(GetParam().file);
  }
  const PluginDescriptor* d() const { return plugin_->get(); }
  // Needs an open file: with 2 channels of 16 bits it gives 2 * 16 / 8 = 4, but with nothing open
  // the channel count is 0 and a remainder by the result would divide by zero.
  int FrameBytes() const {
    return d()->GetInfo(PLUGIN_INFO_CHANNELS) * d()->GetInfo(PLUGIN_INFO_BITS) / 8;
  }

  // The conversion's order; returns the PCM.
  std::vector<unsigned char> Convert(int32_t* length_out = nullptr) {
    std::vector<unsigned char> pcm;
    // ASSERT macros need a function returning void, so a failed Open is only recorded here and the
    // remaining calls still run.
    EXPECT_NE(d()->Open(path_.c_str()), 0);
    // Seeking to the end is how the length is asked for; the next call must rewind, or reading
    // would begin at the end.
    const int32_t length = d()->Seek(0, PLUGIN_SEEK_END);
    d()->Seek(0, PLUGIN_SEEK_SET);
    const int bits = d()->GetInfo(PLUGIN_INFO_BITS);
    const int rate = d()->GetInfo(PLUGIN_INFO_SAMPLE_RATE);
    const int channels = d()->GetInfo(PLUGIN_INFO_CHANNELS);
    d()->GetInfo(PLUGIN_INFO_BIT_RATE);
    EXPECT_TRUE(bits == 8 || bits == 16) << bits;
    EXPECT_TRUE(channels == 1 || channels == 2) << channels;
    EXPECT_GE(rate, 8000);
    EXPECT_LE(rate, 192000);
    d()->Start();
    // The block size depends on the plug-in's record, so it is asked for and not assumed.
    const int capacity = ReadCapacity(d());
    std::vector<unsigned char> block(static_cast<size_t>(capacity));
    int32_t previous = 0;
    // The bound ends the test even if a plug-in never reports the end of its data.
    for (int reads = 0; reads < 100000; ++reads) {
      const int32_t n = d()->Read(block.data(), capacity);
      if (n <= 0) break;
      EXPECT_LE(n, capacity);
      EXPECT_EQ(n % (bits / 8 * channels), 0) << "a Read split a frame";
      // A count above the capacity has already been recorded as a failure; the min keeps the copy
      // from running past the block.
      pcm.insert(pcm.end(), block.begin(), block.begin() + std::min(n, capacity));
      const int32_t position = d()->Seek(0, PLUGIN_SEEK_CUR);
      EXPECT_GE(position, previous) << "the position went back";
      if (length >= 0) {
        // The length may be an estimate, so the position may pass it by a fiftieth plus 2: for
        // 100000 up to 102002. A negative length skips the check.
        EXPECT_LE(position, length + length / 50 + 2);
      }
      previous = position;
    }
    d()->Stop();
    d()->Close();
    if (length_out) *length_out = length;
    return pcm;
  }

  static Files* files_;
  std::unique_ptr<test::LoadedPlugin> plugin_;
  std::string path_;
};
Files* PluginContract::files_ = nullptr;

TEST_P(PluginContract, RecordHasTheOperationsHostsCallWithoutChecking) {
  EXPECT_TRUE(d()->name && *d()->name);
  EXPECT_TRUE(d()->flags & PLUGIN_FLAG_DECODER);
  EXPECT_FALSE(ParsePluginFilter(d()->filter).empty());
  EXPECT_TRUE(d()->Open && d()->Seek && d()->Start && d()->Read && d()->Stop && d()->Close &&
              d()->GetInfo);
  // Asking the entry point again must give the same record, not a new copy.
  EXPECT_EQ(reinterpret_cast<GetVeltAudioFn>(dlsym(plugin_->handle(), PLUGIN_ENTRY_NAME))(), d());
}

TEST_P(PluginContract, ConversionOrderDeliversWholeFramesAndTheSamePcmAfterClose) {
  int32_t length = 0;
  const auto first = Convert(&length);
  if (!GetParam().delivers_pcm) {
    EXPECT_TRUE(first.empty());
    return;
  }
  // For 44100 Hz 16-bit stereo, at 176400 bytes a second, this is a quarter of a second of sound.
  EXPECT_GT(first.size(), 44100u);
  // Close returned the plug-in to the state after loading: the same file gives the same PCM.
  const auto second = Convert();
  EXPECT_TRUE(first == second);
}

TEST_P(PluginContract, SongListAndEstimateOrdersAgreeWithTheConversion) {
  ASSERT_NE(d()->Open(path_.c_str()), 0);
  const int32_t bit_rate = d()->GetInfo(PLUGIN_INFO_BIT_RATE);
  d()->Close();
  EXPECT_GE(bit_rate, 0);
  ASSERT_NE(d()->Open(path_.c_str()), 0);
  const int bits = d()->GetInfo(PLUGIN_INFO_BITS);
  const int32_t length = d()->Seek(0, PLUGIN_SEEK_END);
  d()->Close();
  int32_t converted_length = 0;
  Convert(&converted_length);
  // The length asked for without Start must equal the one the conversion sees, or estimate and
  // result would differ.
  EXPECT_EQ(length, converted_length);
  EXPECT_TRUE(bits == 8 || bits == 16);
}

TEST_P(PluginContract, PlayerOrderJumpsByTenthsAndKeepsDelivering) {
  if (!GetParam().delivers_pcm) GTEST_SKIP() << "delivers no PCM";
  ASSERT_NE(d()->Open(path_.c_str()), 0);
  d()->GetInfo(PLUGIN_INFO_SAMPLE_RATE);
  d()->GetInfo(PLUGIN_INFO_CHANNELS);
  d()->GetInfo(PLUGIN_INFO_BITS);
  // Positions are in the plug-in's own unit (bytes of the input for some): the start need not be 0.
  const int32_t start = d()->Seek(0, PLUGIN_SEEK_CUR);
  const int32_t length = d()->Seek(0, PLUGIN_SEEK_END);
  ASSERT_GT(length, 0);
  EXPECT_GE(start, 0);
  EXPECT_LT(start, length);
  d()->Seek(0, PLUGIN_SEEK_SET);
  d()->Start();
  std::vector<unsigned char> block(PLUGIN_READ_SIZE_LARGE);
  ASSERT_GT(d()->Read(block.data(), PLUGIN_READ_SIZE_LARGE), 0);
  // The order covers jumps both ways: forward to 7 tenths, back to 2, forward again to 5.
  for (int tenth : {7, 2, 5}) {
    SCOPED_TRACE(tenth);
    // Dividing first keeps the product within 32 bits: 2000000000 / 10 * 7 fits, while multiplying
    // first would overflow.
    const int32_t target = length / 10 * tenth;
    const int32_t landed = d()->Seek(target, PLUGIN_SEEK_SET);
    // Decoders may land on a nearby block: for a length of 100000 and target 70000, anything from
    // 64999 to 75001 passes.
    EXPECT_NEAR(landed, target, length / 20 + 1);
    const int32_t n = d()->Read(block.data(), PLUGIN_READ_SIZE_LARGE);
    EXPECT_GT(n, 0);
    EXPECT_EQ(n % FrameBytes(), 0);
    EXPECT_GE(d()->Seek(0, PLUGIN_SEEK_CUR), landed);
  }
  // A relative jump forward by a tenth.
  const int32_t here = d()->Seek(0, PLUGIN_SEEK_CUR);
  EXPECT_NEAR(d()->Seek(length / 10, PLUGIN_SEEK_CUR), here + length / 10, length / 20 + 1);
  d()->Stop();
  d()->Close();
}

TEST_P(PluginContract, NothingOpenAndUnreadableFilesAreAnsweredSafely) {
  EXPECT_EQ(d()->GetInfo(PLUGIN_INFO_SAMPLE_RATE), 0);
  EXPECT_EQ(d()->GetInfo(PLUGIN_INFO_CHANNELS), 0);
  std::vector<unsigned char> block(PLUGIN_READ_SIZE_SMALL);
  EXPECT_EQ(d()->Read(block.data(), PLUGIN_READ_SIZE_SMALL), 0);
  d()->Close();  // twice closed is still closed
  // The sample's own extension is kept, so tone.wav leads to missing.wav and empty.wav.
  const std::string ext = std::filesystem::path(GetParam().file).extension().string();
  const std::string missing = files_->dir() / ("missing" + ext);
  EXPECT_EQ(d()->Open(missing.c_str()), 0);
  const std::string empty = files_->dir() / ("empty" + ext);
  test::WriteFile(empty, "", 0);
  EXPECT_EQ(d()->Open(empty.c_str()), 0);
  // A failed open leaves the plug-in usable.
  ASSERT_NE(d()->Open(path_.c_str()), 0);
  EXPECT_GT(d()->GetInfo(PLUGIN_INFO_SAMPLE_RATE), 0);
  d()->Close();
}

INSTANTIATE_TEST_SUITE_P(EveryPlugin, PluginContract, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample>& info) {
                           std::string name =
                               std::string(info.param.plugin) + "_" + info.param.file;
                           for (char& c : name) {
                             // Test names may hold only letters, digits and underscores: avdec
                             // with tone.flac becomes avdec_tone_flac. The file is part of the
                             // name because a plug-in can appear in several rows.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace pellmill
