/*
 * Ties a command to its JSON form through one member list, which pairs each key with its field and
 * reading mode and serves copying, comparing, writing and reading alike. The state is an
 * enumerator in memory and a text in JSON, so it passes through toProcessingState on the way in
 * and toString on the way out. A result that differs in a comparison can also be traced.
 */
#include "kest/schema/fragment/Cmd.h"

#include "kest/base/JsonMember.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {

using K = SchemaKeys;
using namespace base::member;

const std::string Cmd::str_processingState{"processingState"};
const std::string Cmd::str_request{"request"};
const std::string Cmd::str_pending{"pending"};
const std::string Cmd::str_cancel{"cancel"};
const std::string Cmd::str_done{"done"};
const std::string Cmd::str_error{"error"};

// Matching is case-sensitive, and unknown text is not kept: "Done" reads as PS_Request and would
// be written back as "request".
Cmd::E_ProcessingState Cmd::toProcessingState(const std::string& text)
{
    if (text == str_pending) return PS_Pending;
    if (text == str_cancel) return PS_Cancel;
    if (text == str_done) return PS_Done;
    if (text == str_error) return PS_Error;
    return PS_Request;
}

const std::string& Cmd::toString(E_ProcessingState state)
{
    switch (state) {
    case PS_Request: return str_request;
    case PS_Pending: return str_pending;
    case PS_Cancel: return str_cancel;
    case PS_Done: return str_done;
    case PS_Error: return str_error;
    }
    // Reached only by a value cast from outside the enumerators; without a default label,
    // compilers that check enum switches can report a new state that has no text yet.
    return K::emptyText();
}

Cmd::Cmd() : _processingState(PS_Request) {}

namespace {

// A result may carry anything the device sent: a differing one is traced with
// secrets masked.
struct TraceDifference {
    static bool equal(const base::Owned<json::Value>& mine, const base::Owned<json::Value>& theirs)
    {
        if (mine == theirs) return true;
        // Serialising and masking both results is costly, so it is done only when the trace is
        // wanted; the outcome is false either way.
        if (base::Logger::_logLevel >= base::Logger::TRACE) {
            const std::string a = mine ? base::LogText::masked(mine->stringify(0)) : "(null)";
            const std::string b = theirs ? base::LogText::masked(theirs->stringify(0)) : "(null)";
            base::Logger::trace("[Cmd::equals]---------------\n1:%s\n2:%s\n---------------------\n", a.c_str(),
                                b.c_str());
        }
        return false;
    }
};

} // namespace

template <class V> void Cmd::members(V& v)
{
    v(str_processingState, &Cmd::_processingState, StrictKeep, texts(toProcessingState, toString), PS_Request);
    v(K::str_lastUpdate, &Cmd::_lastUpdate, StrictKeep);
    v(K::str_arg, &Cmd::_arg, ConvertingKeep | OmitEmpty); // any non-null kind: the map reads it
    v(K::str_result, &Cmd::_result, Lenient, hook<TraceDifference>); // a present null is a result too
}

KEST_SCHEMA_MEMBER_OPS(Cmd)

} // namespace fragment
} // namespace schema
} // namespace kest
