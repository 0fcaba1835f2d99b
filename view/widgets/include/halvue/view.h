// The view panel widget and its pointer arithmetic.
#pragma once

#include "halvue/view/pointer_steps.h"
#include "halvue/view/static_ex.h"
