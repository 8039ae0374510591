// The device-interface file reader; its classes arrive with the XIF work.
namespace kest { namespace fileimport {
const char* libraryName() { return "fileimport"; }
} }
