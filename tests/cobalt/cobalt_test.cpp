// cobalt: its plug-in record and its named exports over Windows Media files that ffmpeg made.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "pellmill/linked_decoder.h"
#include "plugin_loader.h"
#include "test_support.h"
#include "wma_decoder.h"

namespace pellmill {
namespace {

// Loads the cobalt plug-in once for the suite and drives it in two ways: through its descriptor,
// which answers questions about a file, and through the exports that SetUp looks up by name. An
// opened file pushes its samples to Collect, which gathers them in the shared g_sink for
// comparison with reference samples. SetUp empties that sink, so a test that runs several files
// calls it again before each one. The last two tests use the decoder class and its text copy
// directly, without the plug-in.
const std::string kFixtures = PELLMILL_AV_FIXTURES;

// What the data routine received, and whether it takes more.
struct Sink {
  // Held by Collect and by SetUp's reset. The tests read the samples without it, which relies on
  // no call to Collect coming after close.
  std::mutex mutex;
  std::vector<unsigned char> pcm;
  // The limit is compared with what is already held, so the block that crosses it is still taken
  // and the next one is refused.
  size_t refuse_after = SIZE_MAX;
  int calls = 0;
  int largest = 0;
} g_sink;

int32_t Collect(const void* buffer, int32_t bytes) {
  std::lock_guard lock(g_sink.mutex);
  // Counted before the refusal, so calls and largest include blocks that were turned away.
  ++g_sink.calls;
  g_sink.largest = std::max(g_sink.largest, bytes);
  if (g_sink.pcm.size() >= g_sink.refuse_after) return 0;
  const auto* p = static_cast<const unsigned char*>(buffer);
  g_sink.pcm.insert(g_sink.pcm.end(), p, p + bytes);
  return 1;
}

class CobaltTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { plugin_ = new test::LoadedPlugin("cobalt"); }
  static void TearDownTestSuite() {
    delete plugin_;
    plugin_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(plugin_->get()) << plugin_->error();
    auto find = [](const char* name) { return dlsym(plugin_->handle(), name); };
    open = reinterpret_cast<LinkedOpenFn>(find("DecOpenWMA"));
    info = reinterpret_cast<LinkedInfoFn>(find("DecGetWMAInfo"));
    run = reinterpret_cast<LinkedRunFn>(find("DecRunWMA"));
    stop = reinterpret_cast<LinkedStopFn>(find("DecStopWMA"));
    position = reinterpret_cast<LinkedPositionFn>(find("DecGetCurWMAInfo"));
    close = reinterpret_cast<LinkedCloseFn>(find("DecCloseWMA"));
    error = reinterpret_cast<LinkedErrorFn>(find("DecGetWMAError"));
    command = reinterpret_cast<int32_t (*)(int32_t, int32_t, int32_t, int32_t)>(find("DecWMACmd"));
    // dlsym gives null for a name that is not exported, so a missing export stops the test here
    // and not at a call through a null pointer.
    ASSERT_TRUE(open && info && run && stop && position && close && error && command);
    std::lock_guard lock(g_sink.mutex);
    g_sink.pcm.clear();
    g_sink.refuse_after = SIZE_MAX;
    g_sink.calls = g_sink.largest = 0;
  }
  const PluginDescriptor* d() const { return plugin_->get(); }
  // A null handle asks for the reason of a failed open, when there is no handle to ask with. The
  // buffer is read only after a positive result, since it starts uninitialised.
  std::string ErrorOf(void* handle) {
    char text[256];
    return error(handle, text, sizeof text) > 0 ? text : "";
  }

  static test::LoadedPlugin* plugin_;
  LinkedOpenFn open;
  LinkedInfoFn info;
  LinkedRunFn run;
  LinkedStopFn stop;
  LinkedPositionFn position;
  LinkedCloseFn close;
  LinkedErrorFn error;
  int32_t (*command)(int32_t, int32_t, int32_t, int32_t);
};
test::LoadedPlugin* CobaltTest::plugin_ = nullptr;

TEST_F(CobaltTest, RecordAnswersFormatLengthAndBitRateButDeliversNoPcm) {
  EXPECT_STREQ(d()->name, "WMA/WMV/ASF Decoder");
  EXPECT_EQ(d()->flags, 0x311Cu);
  struct Case {
    const char* file;
    int rate, channels, seconds;
  } cases[] = {{"v2.wma", 44100, 2, 2}, {"four_minutes.wma", 22050, 1, 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_NE(d()->Open((kFixtures + c.file).c_str()), 0);
    EXPECT_EQ(d()->GetInfo(PLUGIN_INFO_SAMPLE_RATE), c.rate);
    EXPECT_EQ(d()->GetInfo(PLUGIN_INFO_CHANNELS), c.channels);
    EXPECT_EQ(d()->GetInfo(PLUGIN_INFO_BITS), 16);
    // The bit rate comes from the stream, never "0 kbps".
    EXPECT_GT(d()->GetInfo(PLUGIN_INFO_BIT_RATE), 16000);
    EXPECT_NEAR(d()->GetInfo(14), c.seconds, 1);
    // The end position is the length in whole tens: a length of 240 gives 24, and a length of 2
    // gives 0.
    EXPECT_EQ(d()->Seek(0, PLUGIN_SEEK_END), d()->GetInfo(14) / 10);
    d()->Start();
    char buffer[64];
    // The descriptor can be started and stopped, but Read has nothing to give: samples come only
    // through the exports.
    EXPECT_EQ(d()->Read(buffer, sizeof buffer), 0);
    d()->Stop();
    d()->Close();
    // After Close the answers fall back to 0 and do not keep the last file's values.
    EXPECT_EQ(d()->GetInfo(PLUGIN_INFO_SAMPLE_RATE), 0);
    EXPECT_EQ(d()->Seek(0, PLUGIN_SEEK_END), 0);
  }
  EXPECT_EQ(d()->Open("ab"), 0);
}

TEST_F(CobaltTest, RunDeliversTheWholeSoundOutputAsFfmpegDecodesIt) {
  for (const char* file : {"v1.wma", "v2.wma", "clip.wmv"}) {
    SCOPED_TRACE(file);
    // Without this the second file's samples would be added to the first's, and the comparison
    // with its reference would fail.
    SetUp();
    const std::string path = kFixtures + file;
    void* h = open(0, path.c_str(), 0, Collect);
    ASSERT_TRUE(h) << ErrorOf(nullptr);
    const LinkedDecoderInfo* record = nullptr;
    ASSERT_EQ(info(h, &record), 1);
    ASSERT_TRUE(record && record->format);
    EXPECT_EQ(record->format->sample_rate, 44100u);
    EXPECT_EQ(record->format->channels, 2);
    EXPECT_GT(record->bit_rate, 0u);
    LinkedPosition before{};
    ASSERT_EQ(position(h, &before), 1);
    // A file counts as delivering from the open on, before run is called, and stops counting once
    // run has returned.
    EXPECT_NE(before.delivering, 0);
    EXPECT_EQ(run(h, 0, 0, -1, -1), 1) << ErrorOf(h);
    LinkedPosition after{};
    ASSERT_EQ(position(h, &after), 1);
    EXPECT_EQ(after.delivering, 0);
    EXPECT_EQ(after.failed, 0);
    EXPECT_GT(after.position, record->duration / 2);
    EXPECT_EQ(stop(h), 1);
    close(h);
    const auto reference = test::ReadFile(path + ".s16");
    // The match is exact, byte for byte. EXPECT_TRUE on the comparison keeps a failure from
    // printing both sample vectors; the sizes are reported instead.
    EXPECT_TRUE(g_sink.pcm == reference)
        << g_sink.pcm.size() << " bytes, ffmpeg decodes " << reference.size();
    EXPECT_LE(g_sink.largest, LINKED_MAX_BLOCK);
  }
}

TEST_F(CobaltTest, OneFileAtATimePerProcess) {
  const std::string path = kFixtures + "v2.wma";
  void* first = open(0, path.c_str(), 0, Collect);
  ASSERT_TRUE(first);
  EXPECT_EQ(open(0, path.c_str(), 0, Collect), nullptr);
  // The descriptor and the exports share the one slot, so a file open through one blocks the
  // other.
  EXPECT_EQ(d()->Open(path.c_str()), 0);
  close(first);
  void* again = open(0, path.c_str(), 0, Collect);
  EXPECT_TRUE(again);
  close(again);
  // A handle that is not the open one is refused everywhere.
  LinkedPosition p{};
  // The value in again is now a closed handle, which must be refused like any unknown one.
  EXPECT_EQ(position(again, &p), 0);
  EXPECT_EQ(run(again, 0, 0, -1, -1), 0);
  EXPECT_EQ(command(1, 2, 3, 4), 0);
}

TEST_F(CobaltTest, RefusedSamplesFailTheRunWithAReason) {
  // Set after SetUp, which would reset it. The song is about 2 s of 16 bit stereo at 44100 Hz,
  // some 350,000 bytes, so the refusal comes early in the run.
  g_sink.refuse_after = 20000;
  void* h = open(0, (kFixtures + "v2.wma").c_str(), 0, Collect);
  ASSERT_TRUE(h);
  EXPECT_EQ(run(h, 0, 0, -1, -1), 0);
  LinkedPosition p{};
  position(h, &p);
  EXPECT_EQ(p.delivering, 0);
  EXPECT_NE(p.failed, 0);
  EXPECT_NE(ErrorOf(h).find("could not be written"), std::string::npos) << ErrorOf(h);
  close(h);
}

TEST_F(CobaltTest, FilesThatCannotBeReadFailTheOpenWithAReason) {
  test::ScratchDir dir;
  test::WriteFile(dir / "text.wma", "not a media file at all", 23);
  for (const std::string& path : {dir / "text.wma", dir / "missing.wma"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(open(0, path.c_str(), 0, Collect), nullptr);
    // A failed open must leave its reason behind for a null handle.
    EXPECT_FALSE(ErrorOf(nullptr).empty());
  }
  // A one-letter name and a null name must give no handle.
  EXPECT_EQ(open(0, "x", 0, Collect), nullptr);
  EXPECT_EQ(open(0, nullptr, 0, Collect), nullptr);
}

TEST_F(CobaltTest, DamagedAndTruncatedFilesEndWithinBoundsAndNeverCrash) {
  test::ScratchDir dir;
  const auto bytes = test::ReadFile(kFixtures + "clip.wmv");
  std::vector<unsigned char> truncated(bytes.begin(), bytes.begin() + bytes.size() / 3);
  std::vector<unsigned char> damaged = bytes;
  // Flips bits in one byte out of 61 and leaves the first 2000 bytes whole. The damage is the same
  // on every run.
  for (size_t i = 2000; i < damaged.size(); i += 61) damaged[i] ^= 0x5A;
  for (const auto* variant : {&truncated, &damaged}) {
    const std::string path = dir / "bad.wmv";
    test::WriteFile(path, variant->data(), variant->size());
    SetUp();
    const auto start = std::chrono::steady_clock::now();
    // Either outcome of the open is accepted, and so is either result of run; what counts is that
    // the calls return and the state is settled afterwards.
    if (void* h = open(0, path.c_str(), 0, Collect)) {
      run(h, 0, 0, -1, -1);
      LinkedPosition p{};
      position(h, &p);
      EXPECT_EQ(p.delivering, 0);
      close(h);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // A stereo frame of 16 bit samples is 4 bytes, so even a damaged file may deliver only whole
    // frames. An empty sink passes too.
    EXPECT_EQ(g_sink.pcm.size() % 4, 0u);
  }
}

TEST(CobaltDecoder, HeaderTextsAreCutToTheirFieldsAndAMissingTitleIsEmpty) {
  pellmill::cobalt::WmaDecoder titled(nullptr);
  ASSERT_TRUE(titled.Open(kFixtures + "titled.wma")) << titled.error();
  const std::u16string title(titled.title());
  // The fixture's title is longer than the field: it is cut to leave one unit for the terminating
  // zero.
  EXPECT_EQ(title.size(), pellmill::cobalt::kTextField - 1);
  EXPECT_EQ(title.substr(0, 7), u"A title");
  EXPECT_EQ(std::u16string(titled.author()), u"Someone");
  EXPECT_EQ(std::u16string(titled.copyright()), u"(c) nobody");

  pellmill::cobalt::WmaDecoder plain(nullptr);
  ASSERT_TRUE(plain.Open(kFixtures + "v1.wma")) << plain.error();
  EXPECT_EQ(plain.title()[0], u'\0');
}

TEST(CobaltDecoder, TextCopiesNeverSplitACharacter) {
  char16_t field[pellmill::cobalt::kTextField];
  // 126 ASCII characters and then one outside the basic plane: the pair would not fit.
  pellmill::cobalt::CopyText(field, std::string(126, 'x') + "\xF0\x9F\x8E\xB5");
  EXPECT_EQ(std::u16string(field), std::u16string(126, u'x'));
  // The two-byte and the three-byte UTF-8 sequence each become a single UTF-16 unit.
  pellmill::cobalt::CopyText(field, "caf\xC3\xA9 \xE6\x9B\xB2");
  EXPECT_EQ(std::u16string(field), u"caf\u00e9 \u66f2");
  // A sequence cut short at the end of the text is dropped.
  pellmill::cobalt::CopyText(field, "ab\xE6\x9B");
  EXPECT_EQ(std::u16string(field), u"ab");
}

}  // namespace
}  // namespace pellmill
