// A window's page written out for the program: as a PDF (print_pdf) or as a PNG image of
// what the window shows (screenshot).
#pragma once

#include "host_requests.h"
#include "window_options.h"

void addPageCaptureRequests(HostRequests& requests, WindowSetup::WindowLookup window);
