// Recording and snapshots: JPEG encoding and time records, output file names, the AVI writer
// and reader, and the list of recorded files.
#pragma once

#include "halvue/recording/avi_reader.h"
#include "halvue/recording/avi_writer.h"
#include "halvue/recording/file_name.h"
#include "halvue/recording/jpeg.h"
#include "halvue/recording/raw_file.h"
#include "halvue/recording/recorded_file_list.h"
