// Process-wide state of the conversion server.
#pragma once

#include <string>

#include "pellmill/platform/endpoint.h"
#include "pellmill/plugin_registry.h"

namespace pellmill::server {

// The endpoint that progress goes to unless the client names another one.
inline constexpr const char* kDefaultReportEndpoint = "Pell_Mill";

struct ServerState {
  PluginRegistry registry;
  platform::EndpointSender reporter{kDefaultReportEndpoint};
};
ServerState& State();

}  // namespace pellmill::server
