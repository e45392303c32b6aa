// How the host's processes (this one and the engine's) keep memory that large values pass
// through.
#pragma once

// A script's large value passes through buffers of several megabytes in this process and
// in the page's renderer, each taken and given back once per value. By default the C
// library maps such a buffer afresh every time and unmaps it when it is freed, so that
// every value pays a page fault per 4 KiB in each of them (about a third of the time of
// a 5 MiB value). Here buffers of up to 32 MiB come from the heap, and up to 64 MiB of freed heap
// is kept for the next value instead of being returned at once. The engine's processes
// get the same through their environment, unless the user set it there already. Does
// nothing where the C library has no such settings.
void tuneMemoryForLargeValues();
