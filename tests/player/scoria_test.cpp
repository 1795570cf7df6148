// The wave-output plug-in under SDL's disk driver, driven as the player drives it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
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

TEST(ScoriaTest, AFlushEmptiesTheQueueAtOnceAndReleasesAWaitingWriteWithoutClosing) {
  test::ScratchDir dir;
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (dir / "card.raw").c_str(), 1);
  unsetenv("SDL_DISKAUDIODELAY");
  test::LoadedPlugin scoria("scoria");
  ASSERT_TRUE(scoria.get()) << scoria.error();
  scoria->Command(PLUGIN_CMD_OUTPUT_RATE, 8000);  // 4096-frame periods of half a second
  scoria->Command(PLUGIN_CMD_OUTPUT_CHANNELS, 1);
  scoria->Command(PLUGIN_CMD_OUTPUT_BITS, 16);
  EXPECT_EQ(scoria->Command(SCORIA_CMD_FLUSH, 0), 0) << "nothing open to flush";
  const PluginRefill refill = {[] {}};
  ASSERT_TRUE(scoria->Open(&refill));
  const std::vector<unsigned char> block(SCORIA_WRITE_MAX, 7);
  for (int i = 0; i < SCORIA_QUEUE_WRITES; ++i)
    ASSERT_EQ(scoria->Write(block.data(), SCORIA_WRITE_MAX), 1);
  // A write into the full queue waits; a flush from another thread lets it in long before the
  // device (8 KiB a second) would have made room.
  std::atomic<int> answer{-1};
  std::thread writer([&] { answer = scoria->Write(block.data(), SCORIA_WRITE_MAX); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(scoria->Command(SCORIA_CMD_FLUSH, 0), 1);
  writer.join();
  EXPECT_EQ(answer.load(), 1);
  // Only the late block, less what the playing device may have taken of it since.
  EXPECT_GT(scoria->Command(SCORIA_CMD_PENDING, 0), 0);
  EXPECT_LE(scoria->Command(SCORIA_CMD_PENDING, 0), SCORIA_WRITE_MAX);
  EXPECT_EQ(scoria->Command(SCORIA_CMD_FLUSH, 0), 1);
  EXPECT_EQ(scoria->Command(SCORIA_CMD_PENDING, 0), 0);
  // Stopped, then opened again in the same format: the device stays, empty and ready.
  scoria->Stop();
  ASSERT_TRUE(scoria->Open(&refill));
  EXPECT_EQ(scoria->Command(SCORIA_CMD_PENDING, 0), 0);
  EXPECT_EQ(scoria->Write(block.data(), 4096), 1);
  EXPECT_GT(scoria->Command(SCORIA_CMD_PENDING, 0), 0);
  scoria->Close();
  EXPECT_EQ(scoria->Command(SCORIA_CMD_FLUSH, 0), 0);
}

TEST(ScoriaTest, TheAudioSystemLeavesSigtermToTheHostShutsDownAndStartsAgain) {
  test::ScratchDir dir;
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (dir / "card.raw").c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  const PluginRefill refill = {[] {}};
  // A process whose output has started the audio system still ends on SIGTERM: the signal stays
  // the host's, not an event of the audio library that nobody reads.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    test::LoadedPlugin scoria("scoria");
    if (!scoria.get() || !scoria->Open(&refill)) _exit(3);
    raise(SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
      << (WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status)) : "signalled");

  // Shut down on this thread with the device open, then opened and written again.
  test::LoadedPlugin scoria("scoria");
  ASSERT_TRUE(scoria.get()) << scoria.error();
  scoria->Command(PLUGIN_CMD_OUTPUT_RATE, 44100);
  scoria->Command(PLUGIN_CMD_OUTPUT_CHANNELS, 2);
  scoria->Command(PLUGIN_CMD_OUTPUT_BITS, 16);
  ASSERT_TRUE(scoria->Open(&refill));
  const std::vector<unsigned char> block(4096, 7);
  EXPECT_EQ(scoria->Write(block.data(), 4096), 1);
  EXPECT_EQ(scoria->Command(SCORIA_CMD_SHUTDOWN, 0), 1);
  EXPECT_EQ(scoria->Command(SCORIA_CMD_PENDING, 0), 0);
  EXPECT_EQ(scoria->Write(block.data(), 4096), 0) << "nothing is open after the shutdown";
  ASSERT_TRUE(scoria->Open(&refill));
  EXPECT_EQ(scoria->Write(block.data(), 4096), 1);
  scoria->Close();
  EXPECT_EQ(scoria->Command(SCORIA_CMD_SHUTDOWN, 0), 1);
}

}  // namespace
}  // namespace pellmill
