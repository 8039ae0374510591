#pragma once

#include "platform/lonstack/stack/LtDeviceStack.h"

namespace lonstack {

// One half of a router: a device on its own channel, with its own Neuron ID
// and tables, that forwards frames heard on its side out of its partner's.
// A request escaped with 0x7E is carried out by the partner.
class LtRouterApp : public LtDeviceStack {
public:
    // [D] the tables a half keeps: two domains, no variables.
    static constexpr int DOMAINS = 2;
    static constexpr int ADDRESS_ENTRIES = 15;

    // Registers at once under index; see getRegistrationResult.
    LtRouterApp(int index, LtLogicalChannel* channel, int reserved);
    ~LtRouterApp() override;

    LtErrorType getRegistrationResult() const { return _result; }
    // Joins the two halves (both ways); null parts them.
    void setPartner(LtRouterApp* partner);
    LtRouterApp* getPartner() const;

protected:
    // A half with a program id of its own, whose tables may live in memory only.
    LtRouterApp(int index, LtLogicalChannel* channel, const LtProgramId& programId, bool persistTables,
                const std::string& name);

private:
    LtErrorType _result;
    std::atomic<LtRouterApp*> _partnerApp{nullptr};
};

} // namespace lonstack
