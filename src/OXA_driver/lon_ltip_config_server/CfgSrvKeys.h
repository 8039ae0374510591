#pragma once

#include <string>

namespace kest {
namespace lon_ltip_config_server {

// The member documents' address keys the configuration server reads and writes, and the
// texts of "disabled".
struct CfgSrvKeys {
    static inline const std::string disabled{"disabled"};
    static inline const std::string ipAddress{"ipAddress"};
    static inline const std::string hostName{"hostName"};
    static inline const std::string natAddress{"natAddress"};
    static inline const std::string configServerHostName{"configServerHostName"};
    static inline const std::string yes{"true"};
    static inline const std::string no{"false"};
};

} // namespace lon_ltip_config_server
} // namespace kest
