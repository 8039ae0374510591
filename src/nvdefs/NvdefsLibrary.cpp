// The LON data-type library; its types arrive with the type-library work.
namespace kest { namespace nvdefs {
const char* libraryName() { return "nvdefs"; }
} }
