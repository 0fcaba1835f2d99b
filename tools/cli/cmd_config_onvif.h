// halvue-cli config add-onvif, kept apart from the other config subcommands.
#pragma once

#include "cli_support.h"

namespace halvue::cli {

int runAddOnvif(const Args& args);

}  // namespace halvue::cli
