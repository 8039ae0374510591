#pragma once

// Marks what the kest shared library exports to the runner and the driver plug-ins.
// Everything not marked stays inside the library once it builds with hidden visibility.
#if defined(KEST_BUILDING_LIBRARY) || !defined(_WIN32)
#define KEST_API __attribute__((visibility("default")))
#else
#define KEST_API
#endif
