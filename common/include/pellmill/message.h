// Texts that reach the user from the core or a conversion server (a failed song's reason, a
// converted song's note, the batch's own reasons): a code, its arguments, and the English text
// built from the code's format, whose places are "%1", "%2", ... as Qt writes them. The window
// translates the format and fills in the same arguments; pellmill-cli and the journal keep the
// English.
//
// The call gate carries only the English text (its frames and the reason size stay as they are).
// The client recovers the code and arguments with Message::FromEnglish, which matches the text
// against this one table that both sides are built with; a text no format matches (a plug-in's own
// reason, an older server) is a message without code and reads as written. Arguments are file
// names, numbers and the texts of FFmpeg, the encoders and the system, which stay as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace pellmill {

enum class MessageCode : uint16_t {
  kNone = 0,  // a text of its own: no format, the English is all there is
  kConversionFailed,
  kBatchCancelled,
  kWorkersNotStarted,
  kConversionCancelled,
  kAbandoned,
  kWriteFailed,
  kCompleteFailed,
  kNothingDecoded,
  kDecoderCannotRead,
  kUnusableFormat,
  kNoTempFile,
  kTempPathTooLong,
  kConvertInputFailed,
  kNoWavDecoder,
  kCannotOpenOutput,
  kLinkedCannotOpen,
  kLinkedCannotOpenWhy,
  kLinkedNoFormat,
  kLinkedCannotDecode,
  kLinkedCannotDecodeWhy,
  kLinkedFailedOn,
  kLinkedFailedOnWhy,
  kLinkedStalled,
  kEncoderStalled,
  kLengthUnknown,
  kTooMuchPcm,
  kNoDecoderReads,
  kPartlyRead,
  kNoJobSet,
  kLoudnessNotMeasured,
  kOutputIsInput,
  kOutputNamesNoFile,
  kCannotCreateOutput,
  kCannotCreateOutputWhy,
  kCannotWriteOutput,
  kOutputNotOpen,
  kCannotMoveOutput,
  kUnsupportedFormat,
  kUnsupportedFormatDetail,
  kLinkedNotAvailable,
  kWavTooLarge,
};

struct MessageFormat {
  MessageCode code;
  const char* format;  // English, with "%1"... in argument order
};

// Kept in step with the Chinese of the window's translation (context "core"), which is keyed by
// these formats.
inline constexpr MessageFormat kMessageFormats[] = {
    {MessageCode::kConversionFailed, "the conversion failed"},
    {MessageCode::kBatchCancelled, "the batch was cancelled"},
    {MessageCode::kWorkersNotStarted, "the conversion workers could not be started"},
    {MessageCode::kConversionCancelled, "the conversion was cancelled"},
    {MessageCode::kAbandoned, "the conversion was abandoned by its client"},
    {MessageCode::kWriteFailed, "writing the output failed"},
    {MessageCode::kCompleteFailed, "completing the output failed"},
    {MessageCode::kNothingDecoded,
     "nothing could be decoded from %1: the file is damaged or not in the format its name says"},
    {MessageCode::kDecoderCannotRead,
     "the decoder %1 cannot read %2 (damaged, truncated or not in the format its name says)"},
    {MessageCode::kUnusableFormat,
     "the decoder reports an unusable format for %1 (%2 Hz, %3 channels, %4 bits)"},
    {MessageCode::kNoTempFile, "cannot create a temporary file in %1"},
    {MessageCode::kTempPathTooLong, "the temporary folder's path is too long: %1"},
    {MessageCode::kConvertInputFailed, "converting the input to the output's format failed: %1"},
    {MessageCode::kNoWavDecoder, "no decoder plug-in is registered for wav"},
    {MessageCode::kCannotOpenOutput, "cannot open the output %1"},
    {MessageCode::kOutputIsInput, "the output %1 is the input file itself; it is left untouched"},
    {MessageCode::kOutputNamesNoFile, "the output path %1 names no file"},
    {MessageCode::kCannotWriteOutput, "cannot write the output file %1 (%2): %3"},
    {MessageCode::kCannotCreateOutputWhy, "cannot create the output file %1: %2"},
    {MessageCode::kCannotCreateOutput, "cannot create the output file %1"},
    {MessageCode::kOutputNotOpen, "the output file is not open"},
    {MessageCode::kCannotMoveOutput, "cannot move the output into place at %1: %2"},
    {MessageCode::kUnsupportedFormatDetail, "the job asks for an unsupported %1 format (%2)"},
    {MessageCode::kUnsupportedFormat, "the job asks for an unsupported %1 format"},
    {MessageCode::kLinkedNotAvailable, "the %1 is not available (%2)"},
    {MessageCode::kWavTooLarge, "the WAV output would exceed the 4 GiB a WAV file can describe"},
    {MessageCode::kLinkedCannotOpenWhy, "the %1 cannot open %2: %3"},
    {MessageCode::kLinkedCannotOpen, "the %1 cannot open %2"},
    {MessageCode::kLinkedNoFormat, "the %1 gives no format for %2"},
    {MessageCode::kLinkedCannotDecodeWhy, "the %1 cannot decode %2: %3"},
    {MessageCode::kLinkedCannotDecode, "the %1 cannot decode %2"},
    {MessageCode::kLinkedFailedOnWhy, "the %1 failed on %2: %3"},
    {MessageCode::kLinkedFailedOn, "the %1 failed on %2"},
    {MessageCode::kLinkedStalled, "the %1 made no progress on %2 for %3 s"},
    {MessageCode::kEncoderStalled, "the encoder made no progress on %1 for %2 s"},
    {MessageCode::kLengthUnknown, "the length of %1 cannot be found"},
    {MessageCode::kTooMuchPcm, "the decoder %1 returned more PCM than asked for"},
    {MessageCode::kNoDecoderReads, "no decoder plug-in reads %1"},
    {MessageCode::kPartlyRead, "only %1 s of %2 s could be read: the rest of the file is damaged"},
    {MessageCode::kNoJobSet, "no job was set"},
    {MessageCode::kLoudnessNotMeasured, "the song's loudness was not measured"},
};

// The format of a code; "" for kNone or a code without one.
inline const char* FormatOf(MessageCode code) {
  for (const MessageFormat& f : kMessageFormats) {
    if (f.code == code) return f.format;
  }
  return "";
}

// A format with its places filled: "%N" takes args[N-1] (N from 1 to 9); a place without an
// argument and any other '%' stay as written. Arguments are not searched for places again.
inline std::string FillFormat(std::string_view format, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(format.size() + 64);
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < format.size() && format[i + 1] >= '1' && format[i + 1] <= '9') {
      const size_t n = static_cast<size_t>(format[i + 1] - '1');
      if (n < args.size()) {
        out += args[n];
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

struct Message {
  MessageCode code = MessageCode::kNone;
  std::vector<std::string> args;
  std::string english;

  static Message Make(MessageCode code, std::vector<std::string> args) {
    Message m{code, std::move(args), {}};
    m.english = FillFormat(FormatOf(code), m.args);
    return m;
  }
  // The English of a code with its arguments, for the sites that pass text on as before.
  static std::string Text(MessageCode code, std::initializer_list<std::string> args) {
    return FillFormat(FormatOf(code), std::vector<std::string>(args));
  }

  // The message an English text was built from: of the formats the whole text fits, the one with
  // the most words of its own, each place taking the longest run that lets the rest fit. A text no
  // format fits comes back with kNone and no arguments.
  static Message FromEnglish(std::string_view text) {
    Message best{MessageCode::kNone, {}, std::string(text)};
    size_t best_words = 0;
    for (const MessageFormat& f : kMessageFormats) {
      // The format whose own words cover most of the text wins ("the encoder made no progress"
      // over "the %1 made no progress"); among equals the first of the table.
      const std::string_view format = f.format;
      size_t words = format.size();
      for (size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] == '%' && format[i + 1] >= '1' && format[i + 1] <= '9') words -= 2;
      }
      if (best.code != MessageCode::kNone && words <= best_words) continue;
      std::vector<std::string> args;
      std::vector<bool> failed;
      if (Fits(format, text, text.size(), args, failed)) {
        best.code = f.code;
        best.args = std::move(args);
        best_words = words;
      }
    }
    return best;
  }

 private:
  // Backtracking match of a format against a text; places are in ascending order in every format
  // of the table, so the n-th place met is argument n. A place tried at a point of the text and
  // found not to fit is remembered, so that no text costs more than its length squared per place.
  static bool Fits(std::string_view format, std::string_view text, size_t whole,
                   std::vector<std::string>& args, std::vector<bool>& failed) {
    const size_t place = format.find('%');
    if (place == std::string_view::npos) return format == text;
    if (text.substr(0, place) != format.substr(0, place)) return false;
    const std::string_view rest_format = format.substr(place + 2);
    const std::string_view rest_text = text.substr(place);
    const size_t first = args.size();
    const size_t next_place = rest_format.find('%');
    const std::string_view literal = rest_format.substr(0, next_place);
    if (next_place == std::string_view::npos) {
      // The last place: it takes what is left before the closing words, if anything is.
      if (rest_text.size() <= literal.size() ||
          rest_text.substr(rest_text.size() - literal.size()) != literal) {
        return false;
      }
      args.emplace_back(rest_text.substr(0, rest_text.size() - literal.size()));
      return true;
    }
    const size_t state = first * (whole + 1) + (whole - rest_text.size());
    if (failed.size() <= state) failed.resize(state + 1 + whole, false);
    if (failed[state]) return false;
    // An argument is never empty (the sites fill every place); only the ends where the words after
    // the place follow are tried, longest first: file names hold " (", " for " or ": " far more
    // often than the system's and the decoders' texts that follow them.
    for (size_t end = rest_text.rfind(literal); end != std::string_view::npos && end > 0;
         end = rest_text.rfind(literal, end - 1)) {
      args.resize(first);
      args.emplace_back(rest_text.substr(0, end));
      if (Fits(rest_format, rest_text.substr(end), whole, args, failed)) return true;
    }
    args.resize(first);
    failed[state] = true;
    return false;
  }
};

}  // namespace pellmill
