#pragma once

#include "platform/nss/NssDatabase.h"

#include <string>

namespace nss {

// Reads the network database from its JSON form. Every member is checked against its kind and
// range, and unknown members are refused, before anything of it is used: on a failure the
// output is left as it was and the error names the entry ("/networks/0/handle: ...").
class NssDatabaseReader {
public:
    struct Result {
        bool ok = false;
        std::string error;
        // The text held authentication keys that were left out, as keys were not allowed.
        bool keysIgnored = false;
    };

    static Result readText(const std::string& json, NssDatabase& out, bool keysAllowed = true);
    // Keys are taken only from a file that others cannot read (mode 0600 or stricter); the
    // error begins with the file's path.
    static Result readFile(const std::string& path, NssDatabase& out);
};

} // namespace nss
