// The stream pipeline: live RTSP and Motion-JPEG sessions, NVR media sessions, the panel
// operations that start and stop them, and video files decoded the same way.
#pragma once

#include "halvue/stream/camera_source.h"
#include "halvue/stream/file_source.h"
#include "halvue/stream/hw_decode.h"
#include "halvue/stream/packet_sink.h"
#include "halvue/stream/packet_source.h"
#include "halvue/stream/sessions.h"
#include "halvue/stream/stream_chooser.h"
