// The wave-output plug-in under SDL's disk driver, driven as the player drives it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "pellmill/scoria.h"
#include "plugin_loader.h"
#include "test_support.h"

namespace pellmill {
namespace {

TEST(ScoriaTest, AWriteIntoAFullQueueWaitsForRoomInsteadOfDroppingTheBlock) {
  test::ScratchDir dir;
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (dir / "card.raw").c_str(), 1);
  unsetenv("SDL_DISKAUDIODELAY");  // real time: the card drains slowly
  test::LoadedPlugin scoria("scoria");
  ASSERT_TRUE(scoria.get()) << scoria.error();
  scoria->Command(PLUGIN_CMD_OUTPUT_RATE, 44100);
  scoria->Command(PLUGIN_CMD_OUTPUT_CHANNELS, 2);
  scoria->Command(PLUGIN_CMD_OUTPUT_BITS, 16);
  const PluginRefill refill = {[] {}};
  ASSERT_TRUE(scoria->Open(&refill));
  const std::vector<unsigned char> block(SCORIA_WRITE_MAX, 7);
  for (int i = 0; i < SCORIA_QUEUE_WRITES + 3; ++i) {
    EXPECT_EQ(scoria->Write(block.data(), SCORIA_WRITE_MAX), 1) << "block " << i;
  }
  EXPECT_GT(scoria->Command(SCORIA_CMD_PENDING, 0), 0);
  EXPECT_LE(scoria->Command(SCORIA_CMD_PENDING, 0), SCORIA_WRITE_MAX * SCORIA_QUEUE_WRITES);
  scoria->Stop();
  scoria->Close();
  EXPECT_EQ(scoria->Command(SCORIA_CMD_PENDING, 0), 0);
}

}  // namespace
}  // namespace pellmill
