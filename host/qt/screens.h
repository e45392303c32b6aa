// The screens the host's windows can be on, with their geometry and scale, answered
// through the request channel.
#pragma once

#include "host_requests.h"

void addScreenRequests(HostRequests& requests);
