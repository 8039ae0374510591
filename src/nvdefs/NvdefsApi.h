#pragma once

// Marks what the nvdefs shared library exports to the LON driver plug-in and fileimport.
// Everything not marked stays inside the library, which builds with hidden visibility.
#if defined(NVDEFS_BUILDING_LIBRARY) || !defined(_WIN32)
#define NVDEFS_API __attribute__((visibility("default")))
#else
#define NVDEFS_API
#endif
