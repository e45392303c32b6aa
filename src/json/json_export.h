// Visibility of the JSON unit's interface. The build defines VYN_JSON_API so that the
// class and its free functions are exported from the shared library while everything
// else stays hidden; without a definition the marks expand to nothing.
#pragma once

#ifndef VYN_JSON_API
#define VYN_JSON_API
#endif
