#pragma once

// Marks what the fileimport shared library exports to the LON driver plug-in.
// The library builds with hidden visibility: everything not marked stays inside.
#if defined(FILEIMPORT_BUILDING_LIBRARY) || !defined(_WIN32)
#define FILEIMPORT_API __attribute__((visibility("default")))
#else
#define FILEIMPORT_API
#endif
