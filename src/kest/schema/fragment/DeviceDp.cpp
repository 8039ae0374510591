#include "kest/schema/fragment/DeviceDp.h"

#include "kest/base/JsonMember.h"
#include "kest/base/Logger.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {

using K = SchemaKeys;
using namespace base::member;
using base::Logger;
using dp::DriverDpCfgBase;

// The cfg's kind follows the "type" of what is read, and the other's type text
// on assign; then the cfg reads or assigns itself.
struct DeviceDp::CfgByType {
    template <class M> static bool read(M& m)
    {
        return m.self.createCfg(m.found, m.stack) && m.field->fromJson(m.found, m.stack);
    }
    static void copy(base::Owned<DriverDpCfgBase>& cfg, const base::Owned<DriverDpCfgBase>& from)
    {
        // The class of the own cfg is compared, not its type text: after a setCfg
        // from the other kind the text may no longer match the class.
        const bool ownIsCp = dynamic_cast<const dp::cfg::DriverCpCfg*>(cfg.get()) != nullptr;
        if (!cfg || ownIsCp != from->isCp()) cfg.reset(newCfg(from->isCp()));
        cfg->assign(*from);
    }
};

template <class V> void DeviceDp::members(V& v)
{
    v(K::str_dat, &DeviceDp::_dat, Always); // a missing "dat" reads JSON null
    v(K::str_cfg, &DeviceDp::_cfg, Always, hook<CfgByType>);
}

DeviceDp::DeviceDp() : _cfg(new dp::cfg::DriverDpCfg())
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[DeviceDp::DeviceDp][DEFAULT] %p\n", static_cast<const void*>(this));
}

DeviceDp::DeviceDp(bool isCp)
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[DeviceDp::DeviceDp][isCp=%s] %p \n", isCp ? "T" : "F", static_cast<const void*>(this));
    ensureCfg(isCp);
}

// Built by assign, so the cfg's kind follows the other's; owned members free
// what a failing copy has made.
DeviceDp::DeviceDp(const DeviceDp& other) : base::JsonSchema(other)
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[DeviceDp::DeviceDp][COPY] %p from %p\n", static_cast<const void*>(this),
                      static_cast<const void*>(&other));
    assign(other);
}

DeviceDp::~DeviceDp()
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[DeviceDp::~DeviceDp] %p\n", static_cast<const void*>(this));
    // Either side may go first: the other keeps the object, a reader as its owner.
    if (sharesCfg()) {
        _cfg->_reader.dp = nullptr;
        _cfg.release();
    }
}

void DeviceDp::ownCfg()
{
    if (!sharesCfg()) return;
    DriverDpCfgBase* shared = _cfg.get();
    if (readsShared()) {
        shared->_reader.dp = nullptr;
        _cfg.release();
        _cfg.reset(base::copyOwned(*shared));
    } else {
        DeviceDp* reader = shared->_reader.dp;
        shared->_reader.dp = nullptr;
        reader->_cfg.release();
        reader->_cfg.reset(base::copyOwned(*shared));
    }
}

void DeviceDp::shareCfgOf(const DeviceDp& live)
{
    // A cfg with a reader is shared already, or `live` reads another's.
    if (&live == this || !live._cfg || live._cfg->_reader.dp) return;
    ownCfg();
    // Only the owner, after ownCfg, ever changes the object.
    _cfg.reset(const_cast<DriverDpCfgBase*>(live._cfg.get()));
    _cfg->_reader.dp = this;
}

DeviceDp& DeviceDp::assign(const base::JsonSchema& other)
{
    // From the copy it shares with, only the value part has to come.
    const DeviceDp* from = base::asClass<DeviceDp>(other);
    if (!from || from->_cfg.get() != _cfg.get()) ownCfg();
    return base::assignMembers(*this, other);
}

bool DeviceDp::equals(const base::JsonSchema& other) const { return base::equalMembers(*this, other); }

void DeviceDp::toJson(json::Value& target) const { base::writeMembers(*this, target); }

bool DeviceDp::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (source.isNull()) return true;
    ownCfg();
    return base::readMembers(*this, source, stack);
}

KEST_SCHEMA_MEMBER_LIST(DeviceDp)

void DeviceDp::ensureCfg(bool isCp)
{
    if (!_cfg) _cfg.reset(newCfg(isCp));
}

bool DeviceDp::createCfg(const json::Value& cfg, base::JsonParsingStack& stack)
{
    base::JsonMemberGuard guard(cfg, stack);
    const json::Value& type = guard.get(K::str_type);
    ownCfg();
    _cfg.reset(newCfg(type.isString() && type.asString() == DriverDpCfgBase::str_cpType));
    return true;
}

DriverDpCfgBase* DeviceDp::newCfg(bool isCp)
{
    if (isCp) return new dp::cfg::DriverCpCfg();
    return new dp::cfg::DriverDpCfg();
}

} // namespace fragment
} // namespace schema
} // namespace kest
