// The stream pipeline: live RTSP and Motion-JPEG sessions, NVR media sessions, and the panel
// operations that start and stop them.
#pragma once

#include "halvue/stream/sessions.h"
