// Reasons and notes keep their code and arguments across the call gate, which carries only the
// English: every format is read back from the English it builds, arguments holding the format's
// own words or places included.
#include "pellmill/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellmill {
namespace {

TEST(Message, EveryFormatIsReadBackFromItsEnglish) {
  // Arguments that look like the words around them: a file name with " (", ": " and "%1" in it.
  const std::vector<std::string> tricky = {"/m/a (live): 1 %1.wav", "2 (x)", "3 s", "4: y"};
  for (const MessageFormat& f : kMessageFormats) {
    SCOPED_TRACE(f.format);
    size_t places = 0;
    for (const char* c = f.format; *c; ++c) places += c[0] == '%' && c[1] >= '1' && c[1] <= '9';
    const std::vector<std::string> args(tricky.begin(), tricky.begin() + places);
    const Message made = Message::Make(f.code, args);
    const Message read = Message::FromEnglish(made.english);
    EXPECT_EQ(read.english, made.english);
    // A text fitting an earlier format of the table is read as that one; it must still build the
    // same English.
    ASSERT_NE(read.code, MessageCode::kNone);
    EXPECT_EQ(FillFormat(FormatOf(read.code), read.args), made.english);
  }
}

TEST(Message, ServerTextsSplitIntoCodeAndArguments) {
  struct Case {
    const char* english;
    MessageCode code;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"the decoder Wave Decoder cannot read /m/b.wav (damaged, truncated or not in the format its "
       "name says)",
       MessageCode::kDecoderCannotRead,
       {"Wave Decoder", "/m/b.wav"}},
      {"only 3.5 s of 10.0 s could be read: the rest of the file is damaged",
       MessageCode::kPartlyRead,
       {"3.5", "10.0"}},
      // FFmpeg's own text after the lead-in stays whole, colons and all.
      {"converting the input to the output's format failed: Invalid data found: x",
       MessageCode::kConvertInputFailed,
       {"Invalid data found: x"}},
      {"the RealMedia decoder cannot decode /m/c.rm: bad header",
       MessageCode::kLinkedCannotDecodeWhy,
       {"RealMedia decoder", "/m/c.rm", "bad header"}},
      // File names keep the words that stand around places elsewhere in the text.
      {"cannot write the output file /o/Song (live).wav (write): No space left on device",
       MessageCode::kCannotWriteOutput,
       {"/o/Song (live).wav", "write", "No space left on device"}},
      {"the encoder made no progress on /m/Songs for Rainy Days.wav for 20 s",
       MessageCode::kEncoderStalled,
       {"/m/Songs for Rainy Days.wav", "20"}},
      {"the conversion was cancelled", MessageCode::kConversionCancelled, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    const Message m = Message::FromEnglish(c.english);
    EXPECT_EQ(m.code, c.code);
    EXPECT_EQ(m.args, c.args);
    EXPECT_EQ(m.english, c.english);
  }
}

TEST(Message, UnknownTextsAndPlacesStayAsWritten) {
  for (const char* text : {"", "Error while decoding stream #0:0", "the conversion failed!",
                           "cannot open the output ", "only  s of 2 s could be read"}) {
    SCOPED_TRACE(text);
    const Message m = Message::FromEnglish(text);
    EXPECT_EQ(m.code, MessageCode::kNone);
    EXPECT_TRUE(m.args.empty());
    EXPECT_EQ(m.english, text);
  }
  // Arguments are not filled again; a place without an argument and a lone '%' stay.
  EXPECT_EQ(FillFormat("%1 and %2, 100%", {"%2"}), "%2 and %2, 100%");
  EXPECT_EQ(Message::Text(MessageCode::kCannotOpenOutput, {"/o/x.mp3"}),
            "cannot open the output /o/x.mp3");
}

}  // namespace
}  // namespace pellmill
