#pragma once

#include "platform/lonstack/values/LtCommParams.h"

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
};

} // namespace lonstack
