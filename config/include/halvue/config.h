// Configuration records, the model table, defaults and the configuration file.
#pragma once

#include "halvue/config/camera_extra.h"
#include "halvue/config/configuration.h"
#include "halvue/config/decoding.h"
#include "halvue/config/defaults.h"
#include "halvue/config/models.h"
#include "halvue/config/records.h"
#include "halvue/config/usable_directory.h"
