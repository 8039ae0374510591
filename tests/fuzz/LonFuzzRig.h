#pragma once

// What the LON fuzz rigs share: a LON driver initialised in a folder of its own with its
// low-level task held (requests stay in its queue), a virtual network of the rig's own
// description and the host network interface on its interface LON1. Needs the LON driver's
// code and the virtual network.

#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "OXA_driver/LonLowLevelTask.h"
#include "fuzz/FuzzDriver.h"
#include "fuzz/LonFuzzDriver.h"
#include "platform/lonstack/LonStack.h"
#include "platform/lonstack/sim/Network.h"
#include "platform/lonstack/sim/SimFaults.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace kest {
namespace fuzz {

class LonFuzzRig {
public:
    static constexpr int kNiIndex = 1;

    // name: the start of the folder's name.
    LonFuzzRig(const std::string& name, const std::string& description)
    {
        _folder = makeFuzzFolder(name);
        driver = makeLonDriver(_folder, _router);
        driver->getTypeManager().setBaseDir(std::string(KEST_TEST_DATA_DIR) + "/fileimport/res/nvdefs");
        // Requests stay in the task's queue: nothing goes out on its own meanwhile.
        driver->getLowLevelTask()->stop();
        std::string error;
        _net.loadText(description, error);
        _net.start(error);
        lonstack::LtUniqueId id;
        id.set(0x0100000001ull);
        lonstack::LtPlatform::setUniqueId(id, kNiIndex);
        _channel = std::make_unique<lonstack::LtLtLogicalChannel>("LON1", nullptr, nullptr, 1, false);
        ni = std::make_unique<HostNI>(kNiIndex, _channel.get(), nullptr);
    }
    ~LonFuzzRig()
    {
        driver.reset();
        ni.reset();
        _channel.reset();
        _net.stop();
        lonstack::LtNetworkDescription::clear();
        lonstack::LtPlatform::clearUniqueId(kNiIndex);
        if (!_folder.empty()) std::system(("rm -rf '" + _folder + "'").c_str());
    }
    LonFuzzRig(const LonFuzzRig&) = delete;
    LonFuzzRig& operator=(const LonFuzzRig&) = delete;

    lonstack::sim::Network& network() { return _net; }

    // The node's answers to the code are cut or padded to length (-1: refused; -2: as they
    // are). With alone, whatever it did to other codes ends.
    void answer(const std::string& node, int code, int length, bool alone = true)
    {
        if (alone) _net.clearFaults(node);
        if (length == -2) return;
        lonstack::sim::FaultSpec fault;
        fault.code = code;
        fault.kind = length < 0 ? lonstack::sim::FaultSpec::FAIL_CODE : lonstack::sim::FaultSpec::LENGTH;
        fault.value = length < 0 ? 0 : length;
        _net.setFault(node, fault);
    }

    std::unique_ptr<lon_driver::LonDriver> driver;
    std::unique_ptr<HostNI> ni;

private:
    std::string _folder;
    Discard _router;
    lonstack::sim::Network _net;
    std::unique_ptr<lonstack::LtLtLogicalChannel> _channel;
};

} // namespace fuzz
} // namespace kest
