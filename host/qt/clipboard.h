// The desktop's clipboard through the request channel: text, and images as PNG.
#pragma once

#include "host_requests.h"

void addClipboardRequests(HostRequests& requests);
