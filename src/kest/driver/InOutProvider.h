#pragma once

#include "kest/base/KestApi.h"

#include <string>

namespace kest {
namespace base {
class Task;
}
namespace driver {

// What makes the tasks behind the providers. The folders that hold the tasks (the
// connectors, the corvex tasks, the stand-alone host) set their makers when the library
// loads, so that the driver framework depends on none of them.
struct KEST_API InOutTaskMakers {
    typedef base::Task* (*Maker)();
    typedef base::Task* (*HostMaker)(const std::string& cfgFile);

    Maker socketIn = nullptr;
    Maker socketOut = nullptr;
    Maker mqttIn = nullptr;
    Maker mqttOut = nullptr;
    Maker corvexIn = nullptr;
    Maker corvexOut = nullptr;
    HostMaker standaloneHost = nullptr;

    static InOutTaskMakers& get();

    // A maker of T, for the folders that set them.
    template <class T>
    static base::Task* make()
    {
        return new T();
    }
};

// Makes the in task (receives from the host) and the out task (delivers to the host)
// of one run mode. Each task is made on the first call and the same one is returned
// afterwards; the provider owns the tasks and stops and deletes them when it goes.
class KEST_API InOutProvider {
public:
    InOutProvider() = default;
    InOutProvider(const InOutProvider&) = delete;
    InOutProvider& operator=(const InOutProvider&) = delete;
    virtual ~InOutProvider() = default;

    virtual base::Task* createIn() = 0;
    virtual base::Task* createOut() = 0;

    void setCfgFile(const std::string& path) { _cfgFile = path; }
    const std::string& getCfgFile() const { return _cfgFile; }

protected:
    // Stops and deletes the task, and clears the pointer.
    static void release(base::Task*& task);

private:
    std::string _cfgFile;
};

// A provider with separate in and out tasks, made by the factories given.
class KEST_API InOutProviderPair : public InOutProvider {
public:
    typedef base::Task* (*Factory)();

    InOutProviderPair(Factory makeIn, Factory makeOut) : _makeIn(makeIn), _makeOut(makeOut) {}
    ~InOutProviderPair() override;
    base::Task* createIn() override;
    base::Task* createOut() override;

private:
    Factory _makeIn;
    Factory _makeOut;
    base::Task* _in = nullptr;
    base::Task* _out = nullptr;
};

// Socket or TCP connection: connector::In and connector::Out.
class KEST_API InOutProviderDefault : public InOutProviderPair {
public:
    InOutProviderDefault();
};

// MQTT towards an ordinary host: connector::MqttIn and connector::MqttOut.
class KEST_API InOutProviderMqtt : public InOutProviderPair {
public:
    InOutProviderMqtt();
};

// MQTT towards a corvex host: corvex::CorvexIn and corvex::CorvexOut.
class KEST_API InOutProviderStandaloneMqtt : public InOutProviderPair {
public:
    InOutProviderStandaloneMqtt();
};

// No host: one solo::Master, built with the configuration file, is both tasks.
class KEST_API InOutProviderStandalone : public InOutProvider {
public:
    ~InOutProviderStandalone() override;
    base::Task* createIn() override;
    base::Task* createOut() override;

private:
    base::Task* _master = nullptr;
};

} // namespace driver
} // namespace kest
