// The LON driver plug-in; its entry points arrive with the driver core.
namespace kest { namespace lon_driver {
const char* moduleName() { return "OXA_driver"; }
} }
