// The application shell: main window, layouts, view modes, steering worker.
#pragma once

#include "halvue/app/button_pictures.h"
#include "halvue/app/camera_list_model.h"
#include "halvue/app/layout_geometry.h"
#include "halvue/app/main_dialog.h"
#include "halvue/app/steering_worker.h"
#include "halvue/app/view_mode.h"
#include "halvue/app/window_services.h"
