/*
 * Gives the schema classes one shared spelling for their JSON texts. A class passes a constant
 * together with a member pointer in its members() list, and that one entry serves both reading and
 * writing, so changing a text here changes the format in both directions for every class that uses
 * it. The constants are inline statics, which C++17 allows to be defined in the header without a
 * source file. The last group holds values rather than keys.
 */
#pragma once

#include "kest/base/KestApi.h"

#include <string>

namespace kest {
namespace schema {

// JSON keys that several schema classes share. A key or enumeration text that
// only one class uses stays a constant of that class. Each constant is named
// after its text: str_lastUpdate is "lastUpdate".
class KEST_API SchemaKeys {
public:
    // The class is only a scope for constants and one static function, usually reached through the
    // alias K, so no object of it can be created.
    SchemaKeys() = delete;

    // The one empty text that every enumeration conversion of the schema gives
    // for a value outside its enumeration; built once, on first use.
    static const std::string& emptyText()
    {
        // The conversions return a const reference, so the text must outlive the call; a temporary
        // would dangle. As a function-local static it also exists when another file's static
        // initialiser calls in. Example: Niface::Meta::Inet::toString(2) matches neither M_Static
        // (0) nor M_Dhcp (1) and ends up here.
        static const std::string empty;
        return empty;
    }

    // documents and metas
    static inline const std::string str_meta{"meta"};
    static inline const std::string str_extension{"extension"};
    // In Object::Meta an id cannot be absent: hasId is true in every case, and -1 is what the
    // constructor and clearId leave.
    static inline const std::string str_id{"id"};
    static inline const std::string str_type{"type"};
    static inline const std::string str_description{"description"};
    static inline const std::string str_label{"label"};
    static inline const std::string str_eid{"eid"};
    static inline const std::string str_tag{"tag"};
    static inline const std::string str_status{"status"};
    static inline const std::string str_hidden{"hidden"};
    static inline const std::string str_link{"link"};
    // The str_ prefix lets a key that is a C++ keyword, such as this one or "default", have a
    // constant named after it.
    static inline const std::string str_template{"template"};
    static inline const std::string str_lastUpdate{"lastUpdate"};
    static inline const std::string str_enabled{"enabled"};
    static inline const std::string str_handle{"handle"};
    static inline const std::string str_driver{"driver"};
    static inline const std::string str_interface{"interface"};
    static inline const std::string str_hardwareType{"hardwareType"};
    static inline const std::string str_hardwareSubType{"hardwareSubType"};
    static inline const std::string str_hardwareId{"hardwareId"};
    static inline const std::string str_programId{"programId"};
    static inline const std::string str_uniqueId{"uniqueId"};
    // Niface::Inet holds this as an optional text, while Niface::Meta::Inet::Static holds it as a
    // text that is always present.
    static inline const std::string str_address{"address"};
    static inline const std::string str_credentials{"credentials"};
    static inline const std::string str_tcpIp{"tcpIp"};
    static inline const std::string str_usb{"usb"};
    static inline const std::string str_mode{"mode"};
    static inline const std::string str_portControl{"portControl"};
    static inline const std::string str_serial{"serial"};
    // Both Inet classes of Niface use this key under different read rules: the one in the meta is
    // lenient, the document's own keeps its text when the key is not given.
    static inline const std::string str_hwaddr{"hwaddr"};
    static inline const std::string str_speed{"speed"};
    static inline const std::string str_host{"host"};
    static inline const std::string str_port{"port"};
    static inline const std::string str_protocol{"protocol"};
    // Service reads this strictly into an unsigned 32-bit integer, so 30 is accepted but 30.0
    // fails the read.
    static inline const std::string str_timeout{"timeout"};
    static inline const std::string str_retryCount{"retryCount"};
    static inline const std::string str_aggregationTime{"aggregationTime"};
    static inline const std::string str_user{"user"};
    static inline const std::string str_password{"password"};
    static inline const std::string str_state{"state"};
    static inline const std::string str_error{"error"};
    static inline const std::string str_result{"result"};
    static inline const std::string str_arg{"arg"};

    // function blocks and data points
    static inline const std::string str_fb{"fb"};
    static inline const std::string str_dp{"dp"};
    static inline const std::string str_rest{"rest"};
    static inline const std::string str_dat{"dat"};
    static inline const std::string str_cfg{"cfg"};
    static inline const std::string str_value{"value"};
    static inline const std::string str_valueType{"valueType"};
    static inline const std::string str_length{"length"};
    static inline const std::string str_default{"default"};
    static inline const std::string str_unit{"unit"};
    static inline const std::string str_isArray{"isArray"};
    static inline const std::string str_forward{"forward"};
    static inline const std::string str_direction{"direction"};
    static inline const std::string str_dynamicType{"dynamicType"};
    static inline const std::string str_factor{"factor"};
    static inline const std::string str_offset{"offset"};
    static inline const std::string str_pollRate{"pollRate"};
    static inline const std::string str_event{"event"};
    static inline const std::string str_readOnly{"readOnly"};
    static inline const std::string str_useAuthentication{"useAuthentication"};
    static inline const std::string str_persistent{"persistent"};
    static inline const std::string str_propagationHeartbeat{"propagationHeartbeat"};
    static inline const std::string str_propagationThrottle{"propagationThrottle"};
    static inline const std::string str_maxRcvTime{"maxRcvTime"};
    static inline const std::string str_propagationThreshold{"propagationThreshold"};
    static inline const std::string str_constant{"constant"};
    static inline const std::string str_deviceSpecific{"deviceSpecific"};
    static inline const std::string str_manufacturerOnly{"manufacturerOnly"};
    static inline const std::string str_disableFb{"disableFb"};
    static inline const std::string str_offlineDevice{"offlineDevice"};
    static inline const std::string str_requireReset{"requireReset"};
    static inline const std::string str_relatesTo{"relatesTo"};

    // document type URIs
    static inline const std::string str_typeChannel{"/~/type/channel"};
    // The constants of this group depart from the naming rule: the name carries only the last path
    // segment, so str_typeCommand is "/~/type/command" and not "typeCommand".
    static inline const std::string str_typeCommand{"/~/type/command"};
    static inline const std::string str_typeDev{"/~/type/dev"};
    static inline const std::string str_typeDriver{"/~/type/driver"};
    static inline const std::string str_typeHost{"/~/type/host"};
    static inline const std::string str_typeIface{"/~/type/iface"};
    // Differs from str_typeIface by a single letter, so take care not to swap them. The Niface
    // constructor does not set this text; a new document starts with an empty type.
    static inline const std::string str_typeNiface{"/~/type/niface"};
};

} // namespace schema
} // namespace kest
