#pragma once

#include "platform/lonstack/values/LtCommParams.h"

#include <string>

namespace lonstack {

// One transceiver of the table: id first, name second.
struct LtXcvrIdData {
    int id;
    const char* name;
};

// The transceiver table for ids 0 to 254. Names are unique and never contain
// '_' (callers write '/' as '_'). Names and parameters are this stack's own
// until real values are filled in. [D]
class LtXcvrId {
public:
    static constexpr int MAX_ID = 254;
    static constexpr const char* NOT_DEFINED = "<not defined>";

    // Null for an id without a record.
    static const LtXcvrIdData* getXcvrIdData(int id);
    // NOT_DEFINED for an id without a record.
    static const char* getXcvrName(int id);
    // False when the id has no parameters.
    static bool getCommParams(int id, LtCommParams& out);

    // Adds or replaces the record of an id (the network description's
    // table). False, and nothing changed, for an id outside 0..254, an empty
    // name, a name with '_', or a name that another id has. params may be
    // null. Records handed out earlier stay valid.
    static bool setRecord(int id, const std::string& name, const LtCommParams* params, std::string& error);
    // Back to the built-in table.
    static void resetTable();
};

} // namespace lonstack
