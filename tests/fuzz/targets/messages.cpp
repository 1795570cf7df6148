// Reasons and notes as the client reads them from a conversion server: the code and arguments
// recovered from the English text. A text that fits a format is built again from its arguments
// exactly; one that fits none keeps its text and has no arguments.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pellmill/message.h"

using pellmill::FillFormat;
using pellmill::FormatOf;
using pellmill::Message;
using pellmill::MessageCode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Message m = Message::FromEnglish(text);
  if (m.english != text) std::abort();
  if (m.code == MessageCode::kNone) {
    if (!m.args.empty()) std::abort();
    return 0;
  }
  for (const std::string& arg : m.args) {
    if (arg.empty()) std::abort();
  }
  if (FillFormat(FormatOf(m.code), m.args) != text) std::abort();
  if (Message::Make(m.code, m.args).english != text) std::abort();
  return 0;
}
