#include "kest/schema/fragment/Cmd.h"

#include "kest/base/JsonMember.h"
#include "kest/base/LogText.h"
#include "kest/base/Logger.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {

using K = SchemaKeys;

const std::string Cmd::str_processingState{"processingState"};
const std::string Cmd::str_request{"request"};
const std::string Cmd::str_pending{"pending"};
const std::string Cmd::str_cancel{"cancel"};
const std::string Cmd::str_done{"done"};
const std::string Cmd::str_error{"error"};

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
    return K::emptyText();
}

Cmd::Cmd() : _processingState(PS_Request) {}

Cmd& Cmd::assign(const base::JsonSchema& other)
{
    const Cmd* o = dynamic_cast<const Cmd*>(&other);
    if (!o || o == this) return *this;
    _processingState = o->_processingState;
    _lastUpdate = o->_lastUpdate;
    _arg = o->_arg;
    _result = o->_result;
    return *this;
}

bool Cmd::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const Cmd* o = dynamic_cast<const Cmd*>(&other);
    if (!o || _processingState != o->_processingState || _lastUpdate != o->_lastUpdate || !_arg.equals(o->_arg))
        return false;
    if (_result == o->_result) return true;
    if (base::Logger::_logLevel >= base::Logger::TRACE) {
        // A result may carry anything the device sent; keep secrets out of the log.
        const std::string mine = _result ? base::LogText::masked(_result->stringify(0)) : "(null)";
        const std::string theirs = o->_result ? base::LogText::masked(o->_result->stringify(0)) : "(null)";
        base::Logger::trace("[Cmd::equals]---------------\n1:%s\n2:%s\n---------------------\n", mine.c_str(),
                            theirs.c_str());
    }
    return false;
}

void Cmd::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(str_processingState, _processingState, toString);
    w.put(K::str_lastUpdate, _lastUpdate);
    if (!_arg.empty()) w.put(K::str_arg, _arg);
    w.put(K::str_result, _result);
}

bool Cmd::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    base::JsonReader r(source, stack);
    return r.strictKeep(str_processingState, _processingState, toProcessingState, PS_Request)
        && r.strictKeep(K::str_lastUpdate, _lastUpdate)
        && r.convertKeep(K::str_arg, _arg) // any non-null kind: the map reads it
        && r.lenient(K::str_result, _result); // a present null is a result too
}

} // namespace fragment
} // namespace schema
} // namespace kest
