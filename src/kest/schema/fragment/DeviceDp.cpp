#include "kest/schema/fragment/DeviceDp.h"

#include "kest/base/JsonMember.h"
#include "kest/base/Logger.h"
#include "kest/schema/SchemaKeys.h"

namespace kest {
namespace schema {
namespace fragment {

using K = SchemaKeys;
using base::Logger;
using dp::DriverDpCfgBase;

DeviceDp::DeviceDp() : _cfg(new dp::cfg::DriverDpCfg())
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[DeviceDp::DeviceDp][DEFAULT] %p\n", static_cast<const void*>(this));
}

DeviceDp::DeviceDp(bool isCp) : _cfg(nullptr)
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[DeviceDp::DeviceDp][isCp=%s] %p \n", isCp ? "T" : "F", static_cast<const void*>(this));
    ensureCfg(isCp);
}

DeviceDp::DeviceDp(const DeviceDp& other)
    : base::JsonSchema(other), _dat(other._dat), _cfg(newCfg(other._cfg->isCp()))
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[DeviceDp::DeviceDp][COPY] %p from %p\n", static_cast<const void*>(this),
                      static_cast<const void*>(&other));
    _cfg->assign(*other._cfg);
}

DeviceDp::~DeviceDp()
{
    if (Logger::_logLevel >= Logger::TRACE)
        Logger::trace("[DeviceDp::~DeviceDp] %p\n", static_cast<const void*>(this));
    delete _cfg;
}

DeviceDp* DeviceDp::clone() const { return new DeviceDp(*this); }

DeviceDp& DeviceDp::assign(const base::JsonSchema& other)
{
    const DeviceDp* o = dynamic_cast<const DeviceDp*>(&other);
    if (!o || o == this) return *this;
    _dat.assign(o->_dat);
    // The class of the own cfg is compared, not its type text: after a setCfg
    // from the other kind the text may no longer match the class.
    const bool ownIsCp = dynamic_cast<const dp::cfg::DriverCpCfg*>(_cfg) != nullptr;
    if (ownIsCp != o->_cfg->isCp()) {
        DriverDpCfgBase* fresh = newCfg(o->_cfg->isCp());
        delete _cfg;
        _cfg = fresh;
    }
    _cfg->assign(*o->_cfg);
    return *this;
}

bool DeviceDp::equals(const base::JsonSchema& other) const
{
    if (&other == this) return true;
    const DeviceDp* o = dynamic_cast<const DeviceDp*>(&other);
    return o && _dat.equals(o->_dat) && _cfg->equals(*o->_cfg);
}

void DeviceDp::toJson(json::Value& target) const
{
    base::JsonWriter w(target);
    w.put(K::str_dat, _dat);
    _cfg->toJson(w.member(K::str_cfg));
}

bool DeviceDp::fromJson(const json::Value& source, base::JsonParsingStack& stack)
{
    if (source.isNull()) return true;
    base::JsonReader r(source, stack);
    if (!r.always(K::str_dat, _dat)) return false; // a missing "dat" reads JSON null
    base::JsonMemberGuard guard(source, stack);
    const json::Value& cfg = guard.get(K::str_cfg);
    return createCfg(cfg, stack) && _cfg->fromJson(cfg, stack);
}

void DeviceDp::ensureCfg(bool isCp)
{
    if (!_cfg) _cfg = newCfg(isCp);
}

bool DeviceDp::createCfg(const json::Value& cfg, base::JsonParsingStack& stack)
{
    base::JsonMemberGuard guard(cfg, stack);
    const json::Value& type = guard.get(K::str_type);
    DriverDpCfgBase* fresh = newCfg(type.isString() && type.asString() == DriverDpCfgBase::str_cpType);
    delete _cfg;
    _cfg = fresh;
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
