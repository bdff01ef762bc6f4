#pragma once

// Kept for the window tests that still include it from here.
#include "support/gl_window.h"
