#pragma once

#include <cstdint>

namespace kest {
namespace driver {

// The coarse kind of a document, as its type URI names it. Kinds 6, 7, 8, 9
// and 11 belong to the host; 2 to 5 and 10 are the driver's own.
enum DocumentType : int32_t {
    DT_invalid = 0,
    DT_About = 1,
    DT_Driver = 2,
    DT_Network = 3,
    DT_Channel = 4,
    DT_Device = 5,
    DT_Iface = 6,
    DT_Niface = 7,
    DT_Host = 8,
    DT_Service = 9,
    DT_Command = 10,
    DT_App = 11,
};

// "DT_invalid" ... "DT_App"; "(unknown DocumentType)" for any other number.
inline const char* toString(DocumentType type)
{
    switch (type) {
    case DT_invalid: return "DT_invalid";
    case DT_About: return "DT_About";
    case DT_Driver: return "DT_Driver";
    case DT_Network: return "DT_Network";
    case DT_Channel: return "DT_Channel";
    case DT_Device: return "DT_Device";
    case DT_Iface: return "DT_Iface";
    case DT_Niface: return "DT_Niface";
    case DT_Host: return "DT_Host";
    case DT_Service: return "DT_Service";
    case DT_Command: return "DT_Command";
    case DT_App: return "DT_App";
    }
    return "(unknown DocumentType)";
}

} // namespace driver
} // namespace kest
