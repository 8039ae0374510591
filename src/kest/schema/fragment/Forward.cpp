#include "kest/schema/fragment/Forward.h"

#include "kest/base/JsonMember.h"
#include "kest/json/Value.h"

namespace kest {
namespace schema {
namespace fragment {

using namespace base::member;
using forward::target::Complex;
using forward::target::Simple;

Forward::Forward() = default;

namespace {

// JSON true gives a Simple target, an object a Complex one; any other member
// is skipped.
struct ByKind {
    template <class M> static bool read(M& m)
    {
        Forward::Targets& targets = m.field;
        targets.clear();
        if (!m.found.isObject()) return true;
        for (const auto& entry : m.found.getPropertyMap()) {
            m.stack.push(entry.first);
            base::JsonMemberGuard guard(m.found, m.stack, true);
            const json::Value& member = entry.second;
            // The slot first: a failing allocation then leaves a null entry, never a lost object.
            if (member.isBoolean()) {
                if (member.asBool()) {
                    forward::Target*& slot = targets[entry.first];
                    slot = new Simple();
                }
            } else if (member.isObject()) {
                forward::Target*& slot = targets[entry.first];
                Complex* complex = new Complex();
                slot = complex;
                if (!complex->fromJson(member, m.stack)) return false;
            }
        }
        return true;
    }
};

} // namespace

template <class V> void Forward::members(V& v)
{
    v(wholeValue, &Forward::_targets, Converting, hook<ByKind>);
}

KEST_SCHEMA_MEMBER_OPS(Forward)

} // namespace fragment
} // namespace schema
} // namespace kest
