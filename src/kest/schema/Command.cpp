/*
 * Pairs the "state" key with the command map and leaves the rest of the document to the Object
 * part it builds on.
 */
#include "kest/schema/Command.h"

#include "kest/base/JsonMember.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {

using K = SchemaKeys;
using namespace base::member;

Command::Command() = default;

template <class V> void Command::members(V& v)
{
    v(K::str_state, &Command::_state, ConvertingKeep | OmitEmpty);
}

KEST_SCHEMA_MEMBER_OPS(Command)

} // namespace schema
} // namespace kest
