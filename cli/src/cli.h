#pragma once

#include <string>
#include <vector>

namespace pellmill::cli {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Prints the message and the usage to stderr; returns kExitUsage.
int UsageError(const std::string& message);

// The value after the option at args[i]: args[i + 1], moving i on to it; false when there is none.
bool OptionValue(const std::vector<std::string>& args, size_t& i, std::string* out);
// A whole decimal number within [min, max].
bool ParseNumber(const std::string& text, long min, long max, long* out);

int ConvertCommand(const std::vector<std::string>& args);
int JobCommand(const std::vector<std::string>& args);
int DecodeCommand(const std::vector<std::string>& args);
int InfoCommand(const std::vector<std::string>& args);
int PluginsCommand(const std::vector<std::string>& args);
int PlayCommand(const std::vector<std::string>& args);
// Finds songs as the window's music search does (search_command.cpp).
int SearchCommand(const std::vector<std::string>& args);

}  // namespace pellmill::cli
