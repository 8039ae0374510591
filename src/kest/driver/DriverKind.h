/*
 * Lets one template serve networks, channels and devices: Driver::registerObject and
 * Driver::removeObject name DriverKind of their type and get the fitting map, factory and log name
 * at compile time, without a switch. The structs hold no state. The map comes back by reference,
 * so an insertion or erasure made through it changes the driver itself. Use with a class that has
 * no specialisation does not compile.
 */
#pragma once

#include "kest/driver/Channel.h"
#include "kest/driver/Device.h"
#include "kest/driver/Driver.h"
#include "kest/driver/Network.h"
#include "kest/rest/RestRequest.h"

#include <map>
#include <string>

namespace kest {
namespace driver {

// What differs between the three kinds of object the driver registers: their map,
// factory, schema class, document kind and fragment handlers.
template <class T>
struct DriverKind;

template <>
struct DriverKind<Network> {
    // The class of the empty document that registerObject gives to an object without one.
    typedef schema::Network Schema;
    // Recorded under the object's id at registration; processIdChange later reads it back to
    // choose the map to re-key.
    static constexpr DocumentType type = DT_Network;
    static constexpr const char* name = "Network";
    static Driver::NetworkMap& map(Driver& driver) { return driver.getNetworks(); }
    // registerObject passes a null document when it was given no object.
    static Network* create(Driver& driver, const Schema* document) { return driver.createNetwork(document); }
    static void putFragment(Network& object, rest::RestRequest& request) { object.processRestPutFragment(request); }
    static void deleteFragment(Network& object, rest::RestRequest& request)
    {
        object.processRestDeleteFragment(request);
    }
};

template <>
struct DriverKind<Channel> {
    typedef schema::Channel Schema;
    static constexpr DocumentType type = DT_Channel;
    // Completes the "register%s" text of the registry's error messages.
    static constexpr const char* name = "Channel";
    static Driver::ChannelMap& map(Driver& driver) { return driver.getChannels(); }
    static Channel* create(Driver& driver, const Schema* document) { return driver.createChannel(document); }
    static void putFragment(Channel& object, rest::RestRequest& request) { object.processRestPutFragment(request); }
    static void deleteFragment(Channel& object, rest::RestRequest& request)
    {
        object.processRestDeleteFragment(request);
    }
};

template <>
struct DriverKind<Device> {
    typedef schema::Device Schema;
    static constexpr DocumentType type = DT_Device;
    static constexpr const char* name = "Device";
    static Driver::DeviceMap& map(Driver& driver) { return driver.getDevices(); }
    static Device* create(Driver& driver, const Schema* document) { return driver.createDevice(document); }
    static void putFragment(Device& object, rest::RestRequest& request) { object.processRestPutFragment(request); }
    static void deleteFragment(Device& object, rest::RestRequest& request)
    {
        object.processRestDeleteFragment(request);
    }
};

} // namespace driver
} // namespace kest
