// Custom controls: hold buttons, the speed slider and the preset cells.
#pragma once

#include "halvue/ui/button_delta.h"
#include "halvue/ui/custom_slider.h"
#include "halvue/ui/static_preset.h"
