#pragma once

#include "kest/driver/Document.h"

namespace kest {
namespace driver {

// A document whose configuration is of the schema class X (schema::Driver, Network,
// Channel, Device). The document refuses configurations of any other class, so the
// typed accessors can cast without a check.
template <class X>
class TDocument : public Document {
public:
    const X* getCfg() const { return static_cast<const X*>(Document::getCfg()); }
    X* getCfgChangeable() { return static_cast<X*>(Document::getCfgChangeable()); }
    X* getCfgOld() { return static_cast<X*>(Document::getCfgOld()); }
    const X* getCfgOld() const { return static_cast<const X*>(Document::getCfgOld()); }
    X* getCfgOrigin() { return static_cast<X*>(Document::getCfgOrigin()); }
    const X* getCfgOrigin() const { return static_cast<const X*>(Document::getCfgOrigin()); }
    void setCfg(X* cfg, bool snapshot) { Document::setCfg(cfg, snapshot); }

protected:
    bool isCfgClass(const schema::Object& cfg) const override { return dynamic_cast<const X*>(&cfg) != nullptr; }
};

} // namespace driver
} // namespace kest
