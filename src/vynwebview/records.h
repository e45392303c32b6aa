#pragma once

#include <cstddef>

#include "vynwebview.h"

// A new record of kind 2 or 3 holding the code and a heap copy of the text; null when
// memory runs out.
vyn_data_t* newMessageRecord(int kind, int code, const char* text, size_t length);
