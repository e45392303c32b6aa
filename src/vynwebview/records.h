#pragma once

#include <string>

#include "vynwebview.h"

// A new record of kind 2 or 3 holding the code and a heap copy of the text; null when
// memory runs out.
vyn_data_t* newMessageRecord(int kind, int code, const std::string& text);
