// Snapshots and recordings of a view panel: the frame queue, the recording session with its
// writer thread, the snapshot and recording captures, and the panel-level operations.
#pragma once

#include "halvue/recording/session/frame_queue.h"
#include "halvue/recording/session/panel_recorder.h"
#include "halvue/recording/session/recording_session.h"
#include "halvue/recording/session/snapshot.h"
