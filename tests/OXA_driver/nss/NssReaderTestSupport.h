#pragma once

// The NSS reader over the stand-in, with callbacks that keep every record they get.

#include "platform/nss/NssTestSupport.h"

#include "OXA_driver/NssDbManager.h"
#include "kest/LogCapture.h"
#include "kest/QuietLog.h"
#include "platform/nss/NssStandIn.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace nss_test {

using kest::lon_driver::ChannelParameter;
using kest::lon_driver::DeviceParameter;
using kest::lon_driver::NetworkParameter;
using kest::lon_driver::NssDbManager;
using kest::lon_driver::RouterParameter;
using kest::lon_driver::UpdateSubsystemParameter;

// The records handed to the callbacks, in order; events has one line per call
// ("network Office", "channel TP1", "device d10", "router R7", "subsystem 10 <path>").
struct Recorder {
    std::vector<std::string> events;
    std::vector<NetworkParameter> networks;
    std::vector<ChannelParameter> channels;
    std::vector<DeviceParameter> devices;
    std::vector<RouterParameter> routers;
    std::vector<UpdateSubsystemParameter> subsystems;
    // The ids the network and channel callbacks give.
    int nextId = 100;

    // The reader keeps the recorder's address as its context, so the recorder must stay in place
    // for as long as the reader may call back.
    void attach(NssDbManager& reader)
    {
        reader.setCallbackContext(this);
        reader.setNetworkCallback(&onNetwork);
        reader.setChannelCallback(&onChannel);
        reader.setDeviceCallback(&onDevice);
        reader.setRouterCallback(&onRouter);
        reader.setUpdateSubsystemCallback(&onSubsystem);
    }
    // Assigns over the same object, so an attached reader stays attached. The ids start from 100
    // again as well.
    void clear() { *this = Recorder(); }

    static int onNetwork(void* context, NetworkParameter* r)
    {
        auto* self = static_cast<Recorder*>(context);
        // The record is copied, so that a test can look at it after the callback has returned.
        self->networks.push_back(*r);
        self->events.push_back("network " + r->name);
        // Gives each network or channel a different id from one shared counter: 100, then 101 and
        // so on. Devices, routers and subsystems get 0.
        return self->nextId++;
    }
    static int onChannel(void* context, ChannelParameter* r)
    {
        auto* self = static_cast<Recorder*>(context);
        self->channels.push_back(*r);
        self->events.push_back("channel " + r->name);
        return self->nextId++;
    }
    static int onDevice(void* context, DeviceParameter* r)
    {
        auto* self = static_cast<Recorder*>(context);
        self->devices.push_back(*r);
        self->events.push_back("device " + r->name);
        return 0;
    }
    static int onRouter(void* context, RouterParameter* r)
    {
        auto* self = static_cast<Recorder*>(context);
        self->routers.push_back(*r);
        self->events.push_back("router " + r->name);
        return 0;
    }
    static int onSubsystem(void* context, UpdateSubsystemParameter* r)
    {
        auto* self = static_cast<Recorder*>(context);
        self->subsystems.push_back(*r);
        self->events.push_back("subsystem " + std::to_string(r->handle) + " " + r->subsystemPath);
        return 0;
    }
};

// A reader of its own over a stand-in of its own, the recorder attached.
class NssReaderTest : public ::testing::Test {
protected:
    void start(nss::NssDatabase db)
    {
        standIn = std::make_unique<nss::NssStandIn>(std::move(db));
        reader = std::make_unique<NssDbManager>(standIn.get());
        recorder.attach(*reader);
    }
    // Started and initialised.
    void ready(nss::NssDatabase db)
    {
        start(std::move(db));
        kest::testing::QuietLog quiet;
        // A failed assertion leaves this function but not the test that called it. The call log is
        // printed to show how far init came.
        ASSERT_EQ(NssDbManager::INIT_DONE, reader->init()) << standIn->callLog().dump();
        // Drops the calls made by init, so that calls() shows what the test itself caused.
        standIn->clearCallLog();
    }
    const nss::NssCallLog& calls() const { return standIn->callLog(); }

    std::unique_ptr<nss::NssStandIn> standIn;
    std::unique_ptr<NssDbManager> reader;
    Recorder recorder;
};

// What getNetworks("Office") hands on over plantAndOffice().
inline const std::vector<std::string>& officeEvents()
{
    // Plant is reported but not walked, since another network was asked for. R7 appears once per
    // channel, and the subsystems follow after the last channel, with the handles of d10 and R7.
    static const std::vector<std::string> events = {
        "network Plant", "network Office", "channel TP1", "device d10", "device d11", "router R7",
        "channel TP2",   "device d20",     "router R7",   "subsystem 10 sys/opt/subsystem/Building/Floor2",
        "subsystem 7 sys/opt/subsystem/Building/Floor2"};
    return events;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace nss_test
