/*
 * Loads the DAC decoder plug-in from its shared library and drives it through the function
 * pointers of its descriptor, as a host program would. Test files are made on the spot:
 * MusicSignal gives the samples, Encode packs them with the shale writer, and WriteBytes puts the
 * result on disk. Convert then decodes a file and checks the reported positions, and its output is
 * compared with the input or with another decode. The plug-in is one shared instance for the
 * suite, so the tests close one file before opening the next.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "../shale/music_signal.h"
#include "pellmill/plugin.h"
#include "shale/shale.h"

namespace {

class DacPlugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The library is loaded once and stays loaded, because plugin_ points to a descriptor obtained
    // from it.
    library_ = dlopen(PELLMILL_BIN_DIR "DllFile/dacdec.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    auto entry = reinterpret_cast<GetVeltAudioFn>(dlsym(library_, PLUGIN_ENTRY_NAME));
    ASSERT_NE(entry, nullptr);
    plugin_ = entry();
    ASSERT_NE(plugin_, nullptr);
  }

  void SetUp() override {
    // A failed assertion in SetUpTestSuite ends only that function, so the check is repeated here
    // to stop a test before it uses a null plugin_.
    ASSERT_NE(plugin_, nullptr);
    dir_ = ::testing::TempDir() + "dacdec_" + std::to_string(::getpid()) + "_";
  }

  std::string Path(const std::string& name) const { return dir_ + name; }

  static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }

  static std::vector<uint8_t> Encode(const std::vector<int16_t>& pcm, int rate, int channels,
                                     int quality) {
    std::vector<uint8_t> file;
    DacStreamParams params{rate, channels, quality, 0, 40};
    // The callback appends each piece to the vector passed as context and returns 1 to report
    // success. The feed size below is in bytes, two for each sample.
    DacStreamWriter* w = DacStreamWriterCreate(
        &params,
        [](void* context, const void* data, int32_t size) -> int32_t {
          auto* out = static_cast<std::vector<uint8_t>*>(context);
          out->insert(out->end(), static_cast<const uint8_t*>(data),
                      static_cast<const uint8_t*>(data) + size);
          return 1;
        },
        &file);
    EXPECT_NE(w, nullptr);
    DacStreamWriterFeed(w, pcm.data(), static_cast<int32_t>(pcm.size() * 2));
    DacStreamWriterFinish(w);
    DacStreamWriterDestroy(w);
    return file;
  }

  // The conversion server's calling order; returns the PCM and checks the positions on the way.
  std::vector<int16_t> Convert(const std::string& path, int32_t capacity = PLUGIN_READ_SIZE_SMALL) {
    std::vector<int16_t> pcm;
    // A file that cannot be opened gives an empty result, with none of the checks below.
    if (!plugin_->Open(path.c_str())) return pcm;
    const int32_t length = plugin_->Seek(0, PLUGIN_SEEK_END);
    EXPECT_EQ(plugin_->Seek(0, PLUGIN_SEEK_SET), 0);
    EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_BITS), 16);
    const int channels = plugin_->GetInfo(PLUGIN_INFO_CHANNELS);
    plugin_->Start();
    std::vector<uint8_t> buffer(static_cast<size_t>(capacity));
    int32_t last = 0;
    // The bound ends the loop should Read never return 0.
    for (int guard = 0; guard < 1000000; ++guard) {
      const int32_t n = plugin_->Read(buffer.data(), capacity);
      EXPECT_GE(n, 0);
      EXPECT_LE(n, capacity);
      EXPECT_EQ(n % (2 * channels), 0);
      const int32_t position = plugin_->Seek(0, PLUGIN_SEEK_CUR);
      EXPECT_GE(position, last);
      EXPECT_LE(position, length);
      last = position;
      // The break comes after the position checks, so the read that returns 0 is checked too and
      // last holds the final position.
      if (n <= 0) break;
      const auto* s = reinterpret_cast<const int16_t*>(buffer.data());
      pcm.insert(pcm.end(), s, s + n / 2);
    }
    EXPECT_EQ(last, length) << "the position ends at the length";
    plugin_->Stop();
    plugin_->Close();
    return pcm;
  }

  static double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
    double signal = 0, error = 0;
    // Only the common length counts, which leaves out the padding the decoder adds to the last
    // block. Samples are compared at equal indexes, so any delay in the output would lower the
    // result.
    for (size_t i = 0; i < ref.size() && i < got.size(); ++i) {
      const double e = static_cast<double>(got[i]) - ref[i];
      signal += static_cast<double>(ref[i]) * ref[i];
      error += e * e;
    }
    return 10 * std::log10(signal / std::max(error, 1e-9));
  }

  static void* library_;
  static const PluginDescriptor* plugin_;
  std::string dir_;
};

void* DacPlugin::library_ = nullptr;
const PluginDescriptor* DacPlugin::plugin_ = nullptr;

TEST_F(DacPlugin, Descriptor) {
  EXPECT_EQ(plugin_->flags & PLUGIN_FLAG_DECODER, PLUGIN_FLAG_DECODER);
  EXPECT_NE((plugin_->flags & PLUGIN_READ_CLASS_MASK), PLUGIN_READ_CLASS_LARGE);
  EXPECT_NE(std::string(plugin_->filter).find("@*.dac#"), std::string::npos);
  for (auto op : {reinterpret_cast<void*>(plugin_->Open), reinterpret_cast<void*>(plugin_->Seek),
                  reinterpret_cast<void*>(plugin_->Start), reinterpret_cast<void*>(plugin_->Read),
                  reinterpret_cast<void*>(plugin_->Stop), reinterpret_cast<void*>(plugin_->Close),
                  reinterpret_cast<void*>(plugin_->GetInfo)})
    EXPECT_NE(op, nullptr);
}

TEST_F(DacPlugin, ConvertsEveryQualityCorrectlyTimed) {
  // Qualities 1 and 2 share a nominal bit rate, so only the measured signal-to-noise ratio tells
  // them apart here.
  struct Case {
    int rate, channels, quality, block;
    int32_t nominal;
  } cases[] = {{44100, 2, 0, 256, 88000},
               {44100, 2, 1, 256, 116000},
               {44100, 2, 2, 256, 116000},
               {44100, 2, 3, 256, 140000},
               {22050, 1, 3, 128, 140000}};
  double lastSnr = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    const std::vector<int16_t> pcm = dactest::MusicSignal(c.rate, c.channels, 3.1);
    const std::vector<uint8_t> file = Encode(pcm, c.rate, c.channels, c.quality);
    const std::string path = Path("song.dac");
    WriteBytes(path, file);

    ASSERT_EQ(plugin_->Open(path.c_str()), 1);
    EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_SAMPLE_RATE), c.rate);
    EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_CHANNELS), c.channels);
    EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_BIT_RATE), c.nominal);
    EXPECT_EQ(plugin_->Seek(0, PLUGIN_SEEK_END), static_cast<int32_t>(file.size()));
    plugin_->Close();

    const std::vector<int16_t> out = Convert(path);
    const size_t frames = pcm.size() / c.channels;
    // Output comes in whole blocks: 136710 frames would round up to 535 blocks of 256, or 136960
    // frames.
    EXPECT_EQ(out.size(), (frames + c.block - 1) / c.block * c.block * c.channels);
    const double snr = SnrDb(pcm, out);
    std::cout << c.rate << " Hz, " << c.channels << " channel(s), quality " << c.quality << ": SNR "
              << snr << " dB\n";
    EXPECT_GT(snr, 12.0);
    // The cases at 44100 Hz differ only in quality, so each is held against the one before; the
    // 22050 Hz mono case must only pass the 12 dB floor.
    if (c.rate == 44100) {
      EXPECT_GT(snr, lastSnr) << "quality rises with the index";
      lastSnr = snr;
    }
    // The player's larger reads give the same PCM.
    EXPECT_EQ(Convert(path, PLUGIN_READ_SIZE_LARGE), out);
  }
}

TEST_F(DacPlugin, SeekLandsOnAHeaderAndContinuesExactly) {
  const std::vector<int16_t> pcm = dactest::MusicSignal(44100, 2, 4.0);
  const std::vector<uint8_t> file = Encode(pcm, 44100, 2, 2);
  const std::string path = Path("seek.dac");
  WriteBytes(path, file);
  const std::vector<int16_t> whole = Convert(path);

  ASSERT_EQ(plugin_->Open(path.c_str()), 1);
  const int32_t length = plugin_->Seek(0, PLUGIN_SEEK_END);
  const int32_t target = length / 2;
  const int32_t landed = plugin_->Seek(target, PLUGIN_SEEK_SET);
  EXPECT_LE(landed, target);
  EXPECT_GT(landed, target - length / 10) << "within one segment of the target";
  EXPECT_EQ(file[static_cast<size_t>(landed)], 0xDA);
  plugin_->Start();
  std::vector<int16_t> piece(4096);
  ASSERT_EQ(plugin_->Read(piece.data(), 8192), 8192);
  // Output resumes at a header round, sample for sample as in the straight decode.
  bool found = false;
  const size_t segmentSamples = 16 * 256 * 2;
  // Candidate places are multiples of 8192 samples, 16 blocks of 256 stereo frames, so a match
  // also shows that output restarted on such a boundary.
  for (size_t at = 0; at + piece.size() <= whole.size() && !found; at += segmentSamples)
    found = std::equal(piece.begin(), piece.end(), whole.begin() + static_cast<long>(at));
  EXPECT_TRUE(found);
  // Moving by a tenth forward from the current place.
  const int32_t now = plugin_->Seek(0, PLUGIN_SEEK_CUR);
  EXPECT_GT(plugin_->Seek(length / 10, PLUGIN_SEEK_CUR), now);
  // The end is a valid target although no header lies there; reading from it gives 0 bytes.
  EXPECT_EQ(plugin_->Seek(length, PLUGIN_SEEK_SET), length);
  EXPECT_EQ(plugin_->Read(piece.data(), 8192), 0);
  plugin_->Close();
}

TEST_F(DacPlugin, NotDacOpensNothing) {
  const std::string wav = Path("tone.dac");
  // The name ends in .dac but the content is a RIFF header, so Open has to judge by content.
  std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E'};
  riff.resize(200, 0);
  WriteBytes(wav, riff);
  EXPECT_EQ(plugin_->Open(wav.c_str()), 0);
  EXPECT_EQ(plugin_->GetInfo(PLUGIN_INFO_SAMPLE_RATE), 0);
  int16_t buffer[64];
  EXPECT_EQ(plugin_->Read(buffer, sizeof buffer), 0);
  WriteBytes(wav, {0xDA, 0xC0, 0x04});
  EXPECT_EQ(plugin_->Open(wav.c_str()), 0);
  EXPECT_EQ(plugin_->Open(Path("missing.dac").c_str()), 0);
  EXPECT_EQ(plugin_->Open(nullptr), 0);
}

TEST_F(DacPlugin, DamagedFilesEndWithoutHarm) {
  const std::vector<int16_t> pcm = dactest::MusicSignal(44100, 2, 1.5);
  const std::vector<uint8_t> good = Encode(pcm, 44100, 2, 3);
  // The fixed seed makes the same damage on every run.
  std::mt19937 rng(11);
  std::vector<std::vector<uint8_t>> damaged;
  damaged.emplace_back(good.begin(), good.begin() + static_cast<long>(good.size() * 6 / 10));
  damaged.emplace_back(good.begin(), good.begin() + 60);
  for (int i = 0; i < 4; ++i) {
    // Changes fall behind the first 53 bytes, so the start stays intact and the damage reaches the
    // decoding itself.
    std::vector<uint8_t> flipped = good;
    for (int j = 0; j < 40; ++j)
      flipped[53 + rng() % (flipped.size() - 53)] = static_cast<uint8_t>(rng());
    damaged.push_back(flipped);
  }
  std::vector<uint8_t> noise(good.begin(), good.begin() + 53);  // header and text, then noise
  for (int i = 0; i < 20000; ++i) noise.push_back(static_cast<uint8_t>(rng()));
  damaged.push_back(noise);
  // Table numbers at the top of the small code in every block.
  std::vector<uint8_t> tables(good.begin(), good.begin() + 53);
  tables.resize(8000, 0xFF);
  damaged.push_back(tables);

  const std::string path = Path("damaged.dac");
  // Four times the intact file plus 1 MiB bounds the output, so a decoder that runs on without
  // consuming input would fail. Convert also demands that the position still reaches the length.
  const size_t limit = good.size() * 4 + (1u << 20);
  for (const auto& bytes : damaged) {
    WriteBytes(path, bytes);
    const std::vector<int16_t> out = Convert(path);
    EXPECT_LE(out.size() * 2, limit);
  }
}

}  // namespace
