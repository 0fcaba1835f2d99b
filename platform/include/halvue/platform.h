// The platform layer: time, profile files, paths, text conversion, message numbers, threads.
// Message posting to Qt objects lives in halvue/platform/post_message.h (halvue_platform_qt),
// kept out of here so that modules without Qt never see Qt headers.
#pragma once

#include "halvue/platform/messages.h"
#include "halvue/platform/paths.h"
#include "halvue/platform/profile.h"
#include "halvue/platform/system_time.h"
#include "halvue/platform/text.h"
#include "halvue/platform/thread.h"
