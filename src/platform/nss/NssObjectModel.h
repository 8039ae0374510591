#pragma once

// The network-services object model as the reader sees it. Every call may throw NssComError.
// A collection's entries count from 1; an index outside 1..count fails with kErrBadIndex.
// An object that is absent comes back as a null pointer: the caller decides whether that is
// a failure (kErrPointer) or something to skip.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace nss {

using NssText = std::u16string;
// A locale setting: a number or a text.
using NssValue = std::variant<int32_t, NssText>;

template <class T>
class INssCollection {
public:
    virtual ~INssCollection() = default;
    virtual int32_t count() = 0;
    virtual std::shared_ptr<T> item(int32_t index) = 0;
};

class INssDeviceTemplate {
public:
    virtual ~INssDeviceTemplate() = default;
    virtual NssText first() = 0;
    virtual NssText second() = 0;
};

class INssDevice {
public:
    virtual ~INssDevice() = default;
    virtual NssText name() = 0;
    virtual int32_t handle() = 0;
    virtual int16_t node() = 0;
    virtual int16_t subnet() = 0;
    virtual NssText neuronId() = 0;
    virtual NssText programId() = 0;
    // Null when the device has no template of the expected kind.
    virtual std::shared_ptr<INssDeviceTemplate> deviceTemplate() = 0;
    virtual NssText location() = 0;
    virtual NssText description() = 0;
    virtual NssText authenticationKey() = 0;
};
using INssDevices = INssCollection<INssDevice>;

class INssChannel;

class INssRouterSide {
public:
    virtual ~INssRouterSide() = default;
    virtual std::shared_ptr<INssChannel> channel() = 0;
    virtual int16_t node() = 0;
    virtual int16_t subnet() = 0;
    virtual NssText neuronId() = 0;
    virtual NssText programId() = 0;
};

class INssRouter {
public:
    virtual ~INssRouter() = default;
    virtual NssText name() = 0;
    virtual int16_t handle() = 0;
    // The two sides by the positions of their operations: 13 is the first side, 12 the second.
    virtual std::shared_ptr<INssRouterSide> side13() = 0;
    virtual std::shared_ptr<INssRouterSide> side12() = 0;
    virtual int16_t routerClass() = 0;
    virtual NssText location() = 0;
    virtual NssText description() = 0;
    virtual NssText authenticationKey() = 0;
};
using INssRouters = INssCollection<INssRouter>;

class INssChannel {
public:
    virtual ~INssChannel() = default;
    virtual NssText name() = 0;
    virtual int16_t transceiverId() = 0;
    virtual int16_t handle() = 0;
    virtual std::shared_ptr<INssDevices> devices() = 0;
    virtual std::shared_ptr<INssRouters> routers() = 0;
};
using INssChannels = INssCollection<INssChannel>;

class INssSubsystem;
using INssSubsystems = INssCollection<INssSubsystem>;

class INssSubsystem {
public:
    virtual ~INssSubsystem() = default;
    // Equal for two references to one subsystem, as the identities of COM objects are.
    virtual const void* identity() = 0;
    virtual NssText name() = 0;
    virtual std::shared_ptr<INssSubsystems> subsystems() = 0;
    // The members of the subsystem: only their names and handles are filled.
    virtual std::shared_ptr<INssDevices> appDevices() = 0;
    virtual std::shared_ptr<INssRouters> routers() = 0;
};

class INssSystem {
public:
    virtual ~INssSystem() = default;
    virtual void open() = 0;
    virtual NssText domainId() = 0;
    virtual std::shared_ptr<INssSubsystems> subsystems() = 0;
};
using INssSystems = INssCollection<INssSystem>;

class INssNiDevice {
public:
    virtual ~INssNiDevice() = default;
    virtual int32_t deviceHandle() = 0;
};
// An entry that is not a network-interface device comes back as null.
using INssNiDevices = INssCollection<INssNiDevice>;

class INssNetwork {
public:
    virtual ~INssNetwork() = default;
    virtual NssText name() = 0;
    virtual NssText description() = 0;
    virtual NssText databasePath() = 0;
    // 1 is open.
    virtual int16_t openState() = 0;
    virtual void open() = 0;
    virtual std::shared_ptr<INssSystems> systems() = 0;
    virtual int32_t handle() = 0;
    // Null when the network offers none.
    virtual std::shared_ptr<INssNiDevices> niDevices() = 0;
    virtual std::shared_ptr<INssChannels> channels() = 0;
};
using INssNetworks = INssCollection<INssNetwork>;

// Locale settings are addressed by the positions of their operations: a setting is read at
// an even position from 8 to 46 and written at the odd one after it.
class INssLocale {
public:
    virtual ~INssLocale() = default;
    virtual NssValue read(int position) = 0;
    virtual void write(int position, const NssValue& value) = 0;
};

class INssLocales : public INssCollection<INssLocale> {
public:
    // Fails for a name the collection does not hold.
    virtual std::shared_ptr<INssLocale> itemNamed(const NssText& name) = 0;
    virtual std::shared_ptr<INssLocale> add(const NssText& name) = 0;
};

class INssObjectServer {
public:
    virtual ~INssObjectServer() = default;
    // A 16-bit boolean: 0 is false, anything else true.
    virtual int16_t isOpen() = 0;
    // The two unnamed boolean settings, by the positions of their operations.
    virtual void setSetting13(bool value) = 0;
    virtual void setSetting19(bool value) = 0;
    virtual void open() = 0;
    // Null when the server offers no networks collection.
    virtual std::shared_ptr<INssNetworks> networks() = 0;
    virtual NssText version() = 0;
    virtual std::shared_ptr<INssLocales> locales() = 0;
    virtual void setCurrentLocale(const std::shared_ptr<INssLocale>& locale) = 0;
};

// The device-resource catalog. Its calls answer with a result code, 0 for success.
class INssCatalog {
public:
    virtual ~INssCatalog() = default;
    virtual int32_t open(const NssText& folder, int32_t mode, int32_t& handle) = 0;
    virtual int32_t call13(int32_t handle) = 0;
    virtual int32_t resourceFile(int32_t handle, const NssText& programId, int32_t scope, int32_t index,
                                 int32_t reserved, NssText& fileName) = 0;
};

} // namespace nss
