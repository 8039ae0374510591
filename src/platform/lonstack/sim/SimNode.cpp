/*
 * Runs one node of the simulated network, either a field device or a router of one or two halves,
 * from its description. Starting a node builds its stack, fills the tables, variables, memory and
 * files, and only then turns its call log on. From there the stack's callbacks carry traffic into
 * the variables, the paged memory and the file server, whose replies leave through the same stack.
 * The node owns the description and the fault set that its stacks refer to, so stopping it ends
 * the service pin timer first and the stacks after that.
 */
#include "platform/lonstack/sim/SimNode.h"

#include "platform/lonstack/platform/LtPlatform.h"
#include "platform/lonstack/platform/TimerService.h"
#include "platform/lonstack/sim/SimFileServer.h"
#include "platform/lonstack/sim/SimHex.h"
#include "platform/lonstack/stack/LtApplication.h"
#include "platform/lonstack/stack/LtDeviceStack.h"
#include "platform/lonstack/stack/LtRouterApp.h"
#include "platform/lonstack/values/LtAddressConfiguration.h"
#include "platform/lonstack/values/LtNetworkVariable.h"
#include "platform/lonstack/values/LtReadOnlyData.h"

#include <array>
#include <cstring>
#include <map>

namespace lonstack {
namespace sim {

namespace {

// Addresses run from 0 to 0xFFFF, which makes 256 pages of 256 bytes.
constexpr int kMemorySize = 0x10000;
constexpr int kPageSize = 256;
constexpr int kDomainEntries = 2;
constexpr int kConfigChannelId = 0;  // [P discovery] 2 bytes, high first
constexpr int kConfigCommParams = 8; // [P discovery, S] 16 bytes
constexpr int kDirectoryHeader = 2;  // [D] version, entry count
// Added to the node's name for the second half of a router, so that its records in the call log
// can be told from those of the first.
const char* const kFarSuffix = ":far";

uint64_t nowMs() { return LtPlatform::getClock().monotonicMs(); }

// The tag of a file-transfer packet the device sends.
class FileTag : public LtMsgTag {
public:
    // The type is what matters: msgCompletes and respArrives recognise a file packet by a
    // dynamic_cast to it.
    FileTag() : LtMsgTag(-3) {}
};

// What the device stack and a router half share: the tables of a side from
// the description, and the call log and faults on the engine's hooks.
template <class Base>
class SimStack : public Base {
public:
    template <class... Args>
    explicit SimStack(Args&&... args) : Base(std::forward<Args>(args)...)
    {
    }

    // The hooks keep the log and the fault set by reference and the flag by address, so the first
    // two must outlive the stack. The name is copied. Until startLogging is called the observer
    // drops every event, and later it still drops those that give a record without an event name.
    void watch(const std::string& name, CallLog& log, FaultSet& faults, const NodeSpec& spec)
    {
        const std::atomic<bool>* logging = &_logging;
        this->setTrafficObserver([&log, name, logging](const LtTrafficEvent& event) {
            if (!logging->load()) return;
            CallRecord record = CallLog::fromTraffic(name, event);
            if (!record.event.empty()) log.add(std::move(record));
        });
        this->setFaultHook([&faults](const byte* apdu, int length) { return faults.decide(apdu, length); });
        this->setReceiveTimer(spec.receiveTimerMs);
        this->setResetTime(spec.resetMs);
    }

    // The position of a domain in the description is its index in the domain table, and routes
    // refer to it by that index. State and selection are set last, when the tables are already
    // filled.
    void applySide(const SideSpec& side)
    {
        for (size_t i = 0; i < side.domains.size(); ++i) {
            const DomainSpec& d = side.domains[i];
            LtDomain domain;
            // An empty id selects the domain of length zero, which is an entry of its own and not
            // an unused one.
            if (d.id.empty())
                domain.setZeroLength();
            else
                domain.setDomain(d.id.data(), static_cast<int>(d.id.size()));
            LtDomainConfiguration entry(static_cast<int>(i), &domain, d.hasKey ? d.key : nullptr, d.subnet, d.node, 0);
            this->updateDomainConfiguration(static_cast<int>(i), entry, false, false);
        }
        for (const RouteSpec& r : side.routes) {
            LtRoutingMap route;
            for (int subnet : r.subnets) route.setSubnet(subnet, true);
            for (int group : r.groups) route.setGroup(group, true);
            this->updateRoute(r.domainIndex, route);
        }
        this->setState(side.state);
        this->setSelected(side.selected);
    }

    void setStateByte(int state)
    {
        // One byte carries two things: the bits under the mask are the state, and a separate flag
        // bit says whether the node is soft offline.
        this->setState(state & LtStatus::STATE_MASK);
        this->setSoftOffline((state & LtStatus::SOFT_OFFLINE) != 0);
    }
    void setIdentity(const NodeSpec& spec)
    {
        this->setNmVersion(spec.nmVersion, spec.nmCapabilities);
        this->setVersions(spec.version, spec.fullVersion);
    }
    // Called at the end of the setup, so that filling the tables leaves nothing in the call log.
    void startLogging() { _logging.store(true); }

private:
    std::atomic<bool> _logging{false};
};

} // namespace

// A router half with its own identity, tables in memory only.
class SimHalf : public SimStack<LtRouterApp> {
public:
    SimHalf(int index, LtLogicalChannel* channel, const SideSpec& side, const std::string& name)
        : SimStack<LtRouterApp>(index, channel, LtProgramId(side.programId), false, name)
    {
    }
};

// A field device: its variables, memory and files, and the protocol of its
// files, on an ordinary device stack whose callbacks run on the engine's
// strand (no thread of its own).
class SimDevice : public SimStack<LtDeviceStack>, private LtApplication, private FileServer::Host {
public:
    SimDevice(const NodeSpec& spec, LtLogicalChannel* channel, CallLog& log, FaultSet& faults)
        : SimStack<LtDeviceStack>(channel), _spec(spec), _log(log), _faults(faults)
    {
    }
    // Shuts the stack down while the maps, the pages and the file server still exist. The base
    // destructor would run only after these members are gone, and callbacks use them.
    ~SimDevice() override { shutDown(); }

    // The application is registered first, since the tables and variables that follow belong to
    // it. Files come after the variables because the directory's address is stored in one of them.
    // On an error the device is left half built, and SimNode::start discards it.
    LtErrorType start(int index)
    {
        setTablesPersistent(false);
        setDirectCallbackMode(true);
        watch(_spec.name, _log, _faults, _spec);
        setIdentity(_spec);
        int staticNvs = 0;
        // The count must cover the highest index, not the number of variables: indexes 0, 2 and 7
        // give 8.
        for (const NvSpec& nv : _spec.nvs) staticNvs = std::max(staticNvs, nv.index + 1);
        LtProgramId programId(_spec.side.programId);
        const LtErrorType result = registerApplication(index, this, kDomainEntries, _spec.addressTable, staticNvs, 0, 0,
                                                       _spec.aliases, 0, 0, 0, 0, 0, _spec.name.c_str(), &programId);
        if (result != LT_NO_ERROR) return result;
        for (const AddressSpec& a : _spec.addresses) {
            LtAddressConfiguration address(a.index);
            address.fromLonTalk(a.entry.data(), static_cast<int>(a.entry.size()), 1);
            updateAddressConfiguration(address);
        }
        for (const NvSpec& spec : _spec.nvs) {
            auto* nv = new LtNetworkVariable(0, spec.length, 0, 0, spec.output, 0, spec.name.c_str(), nullptr, 0, 0);
            nv->setNvData(spec.value.data(), spec.length);
            // A refused variable still belongs to this method and is deleted here. Once added it
            // is not freed by this class, whose two maps hold plain pointers to it.
            if (addNetworkVariable(nv, spec.index, false) != LT_NO_ERROR) {
                delete nv;
                return LT_NO_RESOURCES;
            }
            LtNetworkVariableConfiguration config;
            getNetworkVariableConfiguration(spec.index, config);
            // A variable without a selector gets one counted down from 0x3FFF, so that each index
            // has a different one: index 0 gets 0x3FFF and index 5 gets 0x3FFA.
            config.setSelector(spec.selector >= 0 ? spec.selector : 0x3FFF - spec.index); // [S] unbound selector
            config.setAddressTableIndex(spec.addressIndex >= 0 ? spec.addressIndex
                                                               : LtNetworkVariableConfigurationBase::NONE);
            config.setServiceType(spec.service);
            updateNetworkVariableConfiguration(config);
            _nvs[spec.name] = nv;
            _byIndex[spec.index] = nv;
        }
        applySide(_spec.side);
        // A negative id means that the description gives none, and the configuration bytes then
        // stay as the stack made them.
        if (_spec.channelId >= 0) {
            const byte id[2] = {static_cast<byte>(_spec.channelId >> 8), static_cast<byte>(_spec.channelId)};
            writeConfigBytes(kConfigChannelId, id, 2);
        }
        if (_spec.hasCommParams) writeConfigBytes(kConfigCommParams, _spec.commParams, sizeof(_spec.commParams));
        const byte model = static_cast<byte>(_spec.model);
        writeReadOnlyBytes(LtReadOnlyData::MODEL_OFFSET, &model, 1);
        // Written after the model number, so that bytes given for the same offset replace it.
        for (const BytesAt& b : _spec.readOnly)
            writeReadOnlyBytes(b.offset, b.bytes.data(), static_cast<int>(b.bytes.size()));
        // The device serves all of its memory, so that it sees every write.
        registerMemory(0, kMemorySize);
        // Goes to the pages directly and not through writeMemory, which would add a record to the
        // call log. The files are laid afterwards and win where they overlap these bytes.
        for (const BytesAt& b : _spec.memory) putBytes(b.offset, b.bytes.data(), static_cast<int>(b.bytes.size()));
        layFiles();
        startLogging();
        return LT_NO_ERROR;
    }

    LtErrorType setNv(const std::string& name, const std::vector<byte>& value)
    {
        // The value must have exactly the defined length. It is stored and logged for inputs and
        // outputs alike, but only an output is propagated.
        auto it = _nvs.find(name);
        if (it == _nvs.end()) return LT_NOT_FOUND;
        LtNetworkVariable* nv = it->second;
        if (static_cast<int>(value.size()) != nv->getDefinedLength() ||
            !nv->setNvData(value.data(), static_cast<int>(value.size())))
            return LT_INVALID_PARAMETER;
        logNv(*nv, value.data(), static_cast<int>(value.size()), "", "");
        if (!nv->getIsOutput()) return LT_NO_ERROR;
        // A simulated refusal comes after the value has been stored and logged, so the caller gets
        // LT_NOT_READY although getNv already returns the new value.
        if (_faults.refusePropagation()) return LT_NOT_READY;
        return propagate(nv);
    }

    bool getNv(const std::string& name, std::vector<byte>& out) const
    {
        // On an unknown name or a failed copy the caller's vector is left as it was.
        auto it = _nvs.find(name);
        if (it == _nvs.end()) return false;
        byte value[LtNetworkVariable::MAX_LENGTH];
        const int n = it->second->copyNvData(value, sizeof(value));
        if (n < 0) return false;
        out.assign(value, value + n);
        return true;
    }

    std::vector<byte> memoryBytes(int address, int count) const
    {
        // A negative count gives an empty result. Bytes that were never written read as 0.
        std::vector<byte> out(static_cast<size_t>(count < 0 ? 0 : count), 0);
        getBytes(address, out.data(), static_cast<int>(out.size()));
        return out;
    }

private:
    // --- Memory: pages of 256 bytes, made when first written ---------------
    void putBytes(int address, const byte* data, int count)
    {
        // Bytes past the end of memory are dropped and do not wrap round to address 0: four bytes
        // written at 0xFFFE store two.
        std::lock_guard<std::mutex> lock(_memoryMutex);
        for (int i = 0; i < count && address + i < kMemorySize; ++i) {
            auto& page = _pages[(address + i) / kPageSize];
            // The parentheses make the new page all zero, so the bytes around the written ones
            // read the same as before the page existed.
            if (!page) page.reset(new std::array<byte, kPageSize>());
            (*page)[static_cast<size_t>((address + i) % kPageSize)] = data[i];
        }
    }
    void getBytes(int address, byte* out, int count) const
    {
        // Reading makes no pages; a missing page or an address past the end gives 0. Address
        // 0x1234 is byte 0x34 of page 0x12.
        std::lock_guard<std::mutex> lock(_memoryMutex);
        for (int i = 0; i < count; ++i) {
            auto page = _pages.find((address + i) / kPageSize);
            out[i] = page != _pages.end() && address + i < kMemorySize
                         ? (*page->second)[static_cast<size_t>((address + i) % kPageSize)]
                         : 0;
        }
    }

    // The directory and the files behind it, as the description lays them
    // out: version 1 entries of 5 bytes (size, type, address), version 2 of 6
    // (size, type, address). [D]
    void layFiles()
    {
        const FilesSpec& files = _spec.files;
        if (!files.present) return;
        const int entrySize = files.version == 1 ? 5 : 6;
        std::vector<byte> directory{static_cast<byte>(files.version), static_cast<byte>(files.entries.size())};
        // The first file starts right behind the directory and each next one right behind the file
        // before. With version 1, two files and a directory at 0x1000, the first lies at 0x1000 +
        // 2 + 10 = 0x100C; if it has 20 bytes, the second lies at 0x1020.
        int address = files.address + kDirectoryHeader + entrySize * static_cast<int>(files.entries.size());
        std::vector<FileServer::File> served;
        for (const FileSpec& file : files.entries) {
            const int size = static_cast<int>(file.bytes.size());
            directory.push_back(static_cast<byte>(size >> 8));
            directory.push_back(static_cast<byte>(size));
            // The only difference between the versions: version 2 has the high byte of the type as
            // well. Numbers of two bytes are stored high byte first.
            if (files.version == 2) directory.push_back(static_cast<byte>(file.type >> 8));
            directory.push_back(static_cast<byte>(file.type));
            directory.push_back(static_cast<byte>(address >> 8));
            directory.push_back(static_cast<byte>(address));
            putBytes(address, file.bytes.data(), size);
            // The server gets the same address and size as the directory entry, so a transfer and
            // a direct memory read reach the same bytes.
            served.push_back({address, size, file.type, file.name});
            address += size;
        }
        putBytes(files.address, directory.data(), static_cast<int>(directory.size()));
        // This variable tells a reader where the directory lies, as two bytes with the high one
        // first: 0x1000 becomes 10 00.
        if (files.directoryNv >= 0) {
            const byte where[2] = {static_cast<byte>(files.address >> 8), static_cast<byte>(files.address)};
            _byIndex[files.directoryNv]->setNvData(where, 2);
        }
        // Without the protocol there is no server and the callbacks skip it, but the directory and
        // the files can still be read as memory.
        if (files.protocol) _fileServer.reset(new FileServer(*this, std::move(served)));
    }

    void logNv(const LtNetworkVariable& nv, const byte* data, int length, const char* direction,
               const std::string& source)
    {
        // The direction is "rx" for an update from the network and empty for a value set through
        // setNv.
        CallRecord r;
        r.t = nowMs();
        r.node = _spec.name;
        r.direction = direction;
        r.event = CallRecord::NV_WRITE;
        r.nv = nv.getName();
        r.index = nv.getIndex();
        r.data = hexOf(data, static_cast<size_t>(length));
        r.source = source;
        _log.add(std::move(r));
    }

    // --- LtApplication, on the strand --------------------------------------
    void nvUpdateOccurs(LtNetworkVariable* nv, int, LtIncomingAddress* address) override
    {
        // Takes one copy of the value, so that the log and the file server see the same bytes. The
        // source is logged as subnet/node, for example "1/5".
        byte value[LtNetworkVariable::MAX_LENGTH];
        const int n = nv->copyNvData(value, sizeof(value));
        if (n < 0) return;
        logNv(*nv, value, n, "rx",
              std::to_string(address->getSourceSubnet()) + "/" + std::to_string(address->getSourceNode()));
        if (!_fileServer) return;
        // Logged first, so the request stands in the call log ahead of the traffic that it sets
        // off.
        if (nv->getIndex() == _spec.files.requestNv) _fileServer->onRequest(value, n, *address);
        if (nv->getIndex() == _spec.files.positionNv) _fileServer->onPosition(value, n);
    }
    void msgArrives(LtMsgIn* message) override
    {
        // The server leaves the message to its caller, so it is released here once, whether or not
        // it was a file packet.
        if (_fileServer && message->getCode() == FileServer::CODE) _fileServer->onPacket(message);
        release(message);
    }
    void msgCompletes(LtMsgTag* tag, bool success) override
    {
        // The kind of tag has to be found out before the delete. The tag is freed before the
        // server is told, since onCompletion may go on to send the next packet with a new tag.
        const bool file = dynamic_cast<FileTag*>(tag) != nullptr;
        delete tag;
        if (file && _fileServer) _fileServer->onCompletion(success);
    }
    void respArrives(LtMsgTag* tag, LtRespIn* response) override
    {
        // The tag is not deleted here, because msgCompletes does that when the message is
        // finished.
        if (dynamic_cast<FileTag*>(tag) != nullptr && _fileServer) _fileServer->onResponse(response->getCode());
        release(response);
    }
    bool readMemory(int address, byte* data, int length) override
    {
        getBytes(address, data, length);
        return true;
    }
    bool writeMemory(int address, const byte* data, int length) override
    {
        // Writes through the stack's memory callback are logged here. Those of the file server and
        // of the description go to putBytes directly and leave no such record.
        CallRecord r;
        r.t = nowMs();
        r.node = _spec.name;
        r.direction = "rx";
        r.event = CallRecord::MEMORY_WRITE;
        r.index = address;
        r.data = hexOf(data, static_cast<size_t>(length));
        _log.add(std::move(r));
        putBytes(address, data, length);
        return true;
    }

    // --- FileServer::Host ---------------------------------------------------
    bool sendPacket(const LtOutgoingAddress& to, int service, bool authenticated, bool priority,
                    const std::vector<byte>& data) override
    {
        // Priority and ordinary messages are allocated by different calls. With none to be had
        // nothing has been created yet, so returning false leaves nothing to free.
        LtMsgOut* message = priority ? msgAllocPriority() : msgAlloc();
        if (message == nullptr) return false;
        // Each packet gets its own tag, which lives until msgCompletes deletes it.
        message->setTag(new FileTag);
        message->setServiceType(service);
        message->setAuthenticated(authenticated);
        message->setCode(FileServer::CODE);
        message->setData(data.data(), static_cast<int>(data.size()));
        message->getAddress() = to;
        send(message);
        return true;
    }
    void answerPacket(LtMsgIn* request, int code) override
    {
        LtRespOut* response = respAlloc(request);
        // When no response can be allocated, the packet stays unanswered and the server is not
        // told.
        if (response == nullptr) return;
        response->setCode(code);
        send(response);
    }
    void publishStatus(const byte* status, int length) override
    {
        // A description without a status variable is allowed, and the status then goes nowhere.
        auto it = _byIndex.find(_spec.files.statusNv);
        if (it != _byIndex.end()) it->second->setNvData(status, length);
    }
    bool ownAddress(int domainIndex, int& subnet, int& node) override
    {
        LtDomainConfiguration domain;
        // On failure subnet and node keep the values they had.
        if (getDomainConfiguration(domainIndex, domain) != LT_NO_ERROR) return false;
        subnet = domain.getSubnet();
        node = domain.getNode();
        return true;
    }
    void readBytes(int address, byte* out, int count) override { getBytes(address, out, count); }
    void writeBytes(int address, const byte* data, int count) override { putBytes(address, data, count); }

    // These three refer to members or arguments of the SimNode that made the device, so the device
    // must be destroyed before them.
    const NodeSpec& _spec;
    CallLog& _log;
    FaultSet& _faults;
    // Filled at start, read-only afterwards.
    std::map<std::string, LtNetworkVariable*> _nvs;
    // The same variables as in _nvs, found by index, for the roles that the files section gives by
    // number.
    std::map<int, LtNetworkVariable*> _byIndex;
    std::unique_ptr<FileServer> _fileServer;
    // Guards the pages, which are reached both from the stack's callbacks and from callers of
    // memoryBytes. It is mutable because the const getBytes locks it too.
    mutable std::mutex _memoryMutex;
    std::map<int, std::unique_ptr<std::array<byte, kPageSize>>> _pages;
};

namespace {

// [D] a node's faults draw their losses from a seed of its name, so that a
// description loses the same frames in every run.
uint32_t seedOf(const std::string& name)
{
    // This is the 32-bit FNV-1a hash. It is written out because std::hash may give other values
    // with another library. The unsigned product wraps at 32 bits by design.
    uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<byte>(c)) * 16777619u;
    return h;
}

} // namespace

// The seed is taken from the member, as the argument has been moved from by then. This relies on
// _spec being declared before _faults in the class.
SimNode::SimNode(NodeSpec spec, CallLog& log) : _spec(std::move(spec)), _log(log), _faults(seedOf(_spec.name))
{
    for (const FaultSpec& fault : _spec.faults) _faults.set(fault);
}

SimNode::~SimNode() { stop(); }

bool SimNode::start(LtLogicalChannel* channel, LtLogicalChannel* farChannel, int index, int farIndex,
                    std::string& error)
{
    // The id is stored under the stack's index before the stack with that index is made; the far
    // half below follows the same order.
    LtPlatform::setUniqueId(LtUniqueId(_spec.side.neuronId), index);
    if (!_spec.router) {
        _device.reset(new SimDevice(_spec, channel, _log, _faults));
        const LtErrorType result = _device->start(index);
        if (result != LT_NO_ERROR) {
            _device.reset();
            error = "node '" + _spec.name + "' did not start (" + std::to_string(static_cast<int>(result)) + ")";
            return false;
        }
    } else {
        // A router half registers in its constructor, unlike a device, so its result is asked for
        // afterwards. Without a far channel the router has just the near half.
        _near.reset(new SimHalf(index, channel, _spec.side, _spec.name));
        if (farChannel != nullptr) {
            LtPlatform::setUniqueId(LtUniqueId(_spec.far.neuronId), farIndex);
            _far.reset(new SimHalf(farIndex, farChannel, _spec.far, _spec.name + kFarSuffix));
        }
        for (SimHalf* half : {_near.get(), _far.get()}) {
            if (half == nullptr) continue;
            if (half->getRegistrationResult() != LT_NO_ERROR) {
                // The text is built before the resets, because half points to one of the objects
                // that they destroy. One failing half takes the other with it, so a router does
                // not stay half started.
                error = "router '" + _spec.name + "' did not start (" +
                        std::to_string(static_cast<int>(half->getRegistrationResult())) + ")";
                _near.reset();
                _far.reset();
                return false;
            }
            const bool isFar = half == _far.get();
            // Both halves draw on the same fault set, so faults are counted for the router as a
            // whole, while their log names differ.
            half->watch(isFar ? _spec.name + kFarSuffix : _spec.name, _log, _faults, _spec);
            half->setIdentity(_spec);
            half->applySide(isFar ? _spec.far : _spec.side);
            half->setRouterType(_spec.routerType);
            half->startLogging();
        }
        // Joined only when both halves have registered and have their tables.
        if (_far) _near->setPartner(_far.get());
    }
    {
        std::lock_guard<std::mutex> lock(_pinMutex);
        // Clears the mark left by an earlier stop, without which schedulePin would do nothing
        // after a restart.
        _pinStopping = false;
    }
    _running.store(true);
    if (_spec.servicePinAtMs >= 0) schedulePin(nowMs() + static_cast<uint64_t>(_spec.servicePinAtMs));
    return true;
}

// Plans one press; the callback plans the next one if there is a period. With a start at 5000 and
// a period of 1000, a press that runs late at 5030 is still followed by one at 6000. A period of 0
// gives a single press.
void SimNode::schedulePin(uint64_t atMs)
{
    std::lock_guard<std::mutex> lock(_pinMutex);
    if (_pinStopping) return;
    _pinTimer = TimerService::instance().schedule(atMs, [this, atMs] {
        {
            // The lock is held for the check only. Scheduling the next press takes the same mutex,
            // which is not recursive, so keeping it would block the callback on itself.
            std::lock_guard<std::mutex> guard(_pinMutex);
            if (_pinStopping) return;
        }
        pressServicePin();
        // From the planned time, not from now: the period does not drift.
        if (_spec.servicePinEveryMs > 0) schedulePin(atMs + static_cast<uint64_t>(_spec.servicePinEveryMs));
    });
}

// The mark is set first, so that a press under way cannot plan another. The cancel happens outside
// the lock because it waits for that press, which may itself need the mutex. Only then are the
// stacks destroyed, since a press uses them. A second call finds timer 0 and empty pointers.
void SimNode::stop()
{
    uint64_t timer = 0;
    {
        std::lock_guard<std::mutex> lock(_pinMutex);
        _pinStopping = true;
        timer = _pinTimer;
        _pinTimer = 0;
    }
    TimerService::instance().cancel(timer); // waits for a press under way
    _running.store(false);
    // The near half must let go of the far one before that is destroyed.
    if (_near) _near->setPartner(nullptr);
    _device.reset();
    _far.reset();
    _near.reset();
}

LtErrorType SimNode::setNv(const std::string& nv, const std::vector<byte>& value)
{
    // Routers have no variables here, so they answer as for an unknown name, and so does a node
    // that is not running.
    if (!_device) return LT_NOT_FOUND;
    return _device->setNv(nv, value);
}

bool SimNode::getNv(const std::string& nv, std::vector<byte>& out) const { return _device && _device->getNv(nv, out); }

bool SimNode::setState(int state)
{
    // For a router this changes the near half only; the far half keeps its state.
    if (_device)
        _device->setStateByte(state);
    else if (_near)
        _near->setStateByte(state);
    else
        return false;
    return true;
}

bool SimNode::pressServicePin()
{
    // False when the node has no stack, that is before start and after stop. A router sends from
    // its near half.
    LtDeviceStack* s = stack();
    if (s == nullptr) return false;
    s->sendServicePinMessage();
    CallRecord r;
    r.t = nowMs();
    r.node = _spec.name;
    r.event = CallRecord::SERVICE_PIN;
    // The record holds the 6 bytes of the neuron id followed by the 8 of the program id, taken
    // from the description of the near side.
    byte identity[14];
    std::memcpy(identity, _spec.side.neuronId, 6);
    std::memcpy(identity + 6, _spec.side.programId, 8);
    r.data = hexOf(identity, sizeof(identity));
    _log.add(std::move(r));
    return true;
}

std::vector<byte> SimNode::memory(int address, int count) const
{
    if (_device) return _device->memoryBytes(address, count);
    // A router or a stopped node gives as many zeros as were asked for, so the caller can rely on
    // the length.
    return std::vector<byte>(static_cast<size_t>(count < 0 ? 0 : count), 0);
}

LtDeviceStack* SimNode::stack()
{
    if (_device) return _device.get();
    return _near.get();
}

// Null for a device, for a router without a far channel and for a stopped node.
LtDeviceStack* SimNode::farStack() { return _far.get(); }

} // namespace sim
} // namespace lonstack
