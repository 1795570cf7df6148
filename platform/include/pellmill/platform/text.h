// Small text helpers shared by every module.
#pragma once

#include <string>
#include <string_view>

namespace pellmill::platform {

// The first bytes of text, at most max_bytes of them, never ending inside a UTF-8 character.
std::string CutUtf8(std::string_view text, size_t max_bytes);

}  // namespace pellmill::platform
