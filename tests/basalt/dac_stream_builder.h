// Writes DAC streams field by field for the tests, with packed code words placed the way a reader
// meets them: a word goes where its first symbol is read and carries that table's next symbols,
// and each block drops its partly used words.
#ifndef TESTS_BASALT_DAC_STREAM_BUILDER_H
#define TESTS_BASALT_DAC_STREAM_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "dac_format.h"

namespace dactest {

// Queues fields as tokens and turns them into bytes only at a flush, because a packed word must
// hold symbols that are queued after the one that places it. WriteHeader ends with an unpadded
// flush and EndBlock with a padded one, so the header is written first and then one EndBlock
// closes each block. The bytes and the bit count leave out tokens still waiting for a flush.
class StreamBuilder {
 public:
  void Bits(uint32_t value, int width) { tokens_.push_back({value, 0, width}); }
  // The table must not be 0, since a token with table 0 is written as plain bits.
  void Packed(int table, int symbol) {
    tokens_.push_back({static_cast<uint32_t>(symbol), table, 0});
  }

  // Values 4 to 10 put v - 4 after the prefix 011, so 7 gives 011 011. The tail 111 is left free
  // to open the longer form, which ends at 18 because yyy holds three bits.
  void Small(int v) {
    if (v == 1)
      Bits(1, 1);
    else if (v == 0)
      Bits(0, 3);
    else if (v == 2)
      Bits(1, 3);
    else if (v == 3)
      Bits(2, 3);
    else if (v <= 10)
      Bits(0x18u | static_cast<uint32_t>(v - 4), 6);
    else
      Bits(0xF8u | static_cast<uint32_t>(v - 11), 9);  // 011 111 yyy
  }

  // A value 0..t through table t with its escapes.
  void Value(int t, int v) {
    if (t < 5) {
      Packed(t, v);
    } else if (t <= 6) {
      if (v >= 3 && v <= 5) {
        Bits(static_cast<uint32_t>(v - 3), 2);
      } else {
        Bits(3, 2);
        Packed(t - 3, v <= 2 ? v : v - 3);
      }
    } else if (t <= 8) {
      if (v >= 3 && v <= 6) {
        Packed(4, v - 3);
      } else {
        // Symbol 4 is the escape. For t = 7, v = 7 it is followed by 7 - 4 = 3 in table 3, since 3
        // to 6 are already covered by the first symbol.
        Packed(4, 4);
        Packed(t - 4, v <= 2 ? v : v - 4);
      }
    } else if (v >= 5 && v <= 8) {
      Packed(4, v - 5);
    } else {
      Packed(4, 4);
      Packed(t - 4, v <= 4 ? v : v - 4);
    }
  }

  // Refinement step 0, 1 or 2.
  void Refinement(int r) {
    if (r == 0)
      Bits(0, 1);
    else
      Bits(r == 1 ? 2u : 3u, 2);
  }

  struct Header {
    int rateFamily = 1, rateIndex = 3, baseRate = 0, channelCount = 1, layoutCode = 0;
    int extraChannel = 0, shortBlocks = 0, textSizeCode = 0, refinementLayers = 0;
    int gainShift = 0, bandwidthCode = 0, reserved = 0;
    std::vector<int> channelCodes;
    std::string text;  // written when textSizeCode != 0
  };

  void WriteHeader(const Header& h) {
    Bits(0xDAC, 12);
    Bits(static_cast<uint32_t>(h.rateFamily), 2);
    Bits(static_cast<uint32_t>(h.rateIndex), 4);
    Bits(static_cast<uint32_t>(h.channelCount), 4);
    Bits(static_cast<uint32_t>(h.layoutCode), 4);
    Bits(static_cast<uint32_t>(h.extraChannel), 1);
    Bits(static_cast<uint32_t>(h.shortBlocks), 1);
    Bits(static_cast<uint32_t>(h.textSizeCode), 2);
    Bits(static_cast<uint32_t>(h.refinementLayers), 2);
    Bits(static_cast<uint32_t>(h.gainShift), 3);
    Bits(static_cast<uint32_t>(h.bandwidthCode), 7);
    Bits(static_cast<uint32_t>(h.reserved), 6);
    if (h.rateFamily == 3) Bits(static_cast<uint32_t>(h.baseRate), 16);
    // The number of codes written is the vector's size, not channelCount. An odd number leaves the
    // header's end off a byte boundary, and the first block goes on from there.
    if (h.layoutCode == 15)
      for (int c : h.channelCodes) Bits(static_cast<uint32_t>(c), 4);
    if (h.textSizeCode != 0) {
      // The length takes 8, 16 or 24 bits, so the text has to fit the chosen code.
      Bits(static_cast<uint32_t>(h.text.size()), 8 * h.textSizeCode);
      for (char c : h.text) Bits(static_cast<uint8_t>(c), 8);
    }
    Flush(false);
  }

  // Ends a block: writes its tokens and pads to the next byte.
  void EndBlock() { Flush(true); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int64_t bitCount() const { return bitCount_; }

 private:
  struct Token {
    uint32_t value;
    int table;
    int width;
  };

  void Put(uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      if (bitCount_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> (bitCount_ % 8));
      ++bitCount_;
    }
  }

  void Flush(bool align) {
    std::vector<int> symbols[dac::kTableCount];
    for (const Token& t : tokens_)
      if (t.table) symbols[t.table].push_back(static_cast<int>(t.value));
    size_t used[dac::kTableCount] = {};
    for (const Token& t : tokens_) {
      if (!t.table) {
        Put(t.value, t.width);
        continue;
      }
      const dac::PackedTable& pt = dac::kPackedTables[t.table];
      size_t& u = used[t.table];
      if (u % pt.count == 0) {
        uint32_t word = 0;
        // The first symbol is the highest digit in base table + 1: symbols 1, 0, 2 of table 2 at a
        // count of 3 give (1 * 3 + 0) * 3 + 2 = 11. Places past the last queued symbol count as 0.
        for (size_t i = u; i < u + pt.count; ++i)
          word = word * static_cast<uint32_t>(t.table + 1) +
                 (i < symbols[t.table].size() ? static_cast<uint32_t>(symbols[t.table][i]) : 0u);
        Put(word, pt.bits);
      }
      ++u;
    }
    tokens_.clear();
    if (align)
      while (bitCount_ % 8) Put(0, 1);
  }

  std::vector<Token> tokens_;
  std::vector<uint8_t> bytes_;
  int64_t bitCount_ = 0;
};

}  // namespace dactest

#endif
