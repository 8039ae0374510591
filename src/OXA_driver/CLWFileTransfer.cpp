/*
 * Moves configuration files to and from a device, either by reading and writing its memory or by a
 * packet protocol driven by the device's file status. StartFileTransfer picks the way. Protocol
 * steps run as queued tasks on one worker thread, fed by the timer, the status polls and the
 * stack's callbacks. Each ending goes through StopTransfer to the driver's thread, where
 * FileTransferReady reports it. The shared state is guarded by _mutex, which is released before a
 * call to the host.
 */
#include "OXA_driver/CLWFileTransfer.h"

#include "OXA_driver/DriverDevice.h"
#include "OXA_driver/DriverDeviceBinding.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/HostNI.h"
#include "OXA_driver/LonDriver.h"
#include "kest/base/Logger.h"
#include "kest/base/MessageQueue.h"
#include "kest/driver/AppMessage.h"
#include "kest/driver/Fb.h"
#include "platform/lonstack/values/LtMsgIn.h"

#include <algorithm>
#include <cstring>

namespace kest {
namespace lon_driver {

using base::Logger;

namespace {

// Request types and file statuses of the protocol.
enum : uint8_t { REQ_READ = 0, REQ_WRITE = 1, REQ_END = 2, REQ_END_FAILED = 3, REQ_DIRECTORY = 4, REQ_RANDOM_READ = 5,
                 // The first byte of a file request. StartTransfer and the lookup's answer choose
                 // the opening type, and FileTransferReady sends one of the two end types.
                 REQ_RANDOM_WRITE = 6 };
// The first byte of the device's file status, which HandleNvUpdateFileStatus reads according to
// the current state.
enum : uint8_t { FS_DIRECTORY = 1, FS_CANNOT_OPEN = 2, FS_NO_SUCH_FILE = 3, FS_RUNNING = 4, FS_SEEK_REFUSED = 10,
                 FS_RANDOM_READY = 11 };

// Node-object requests and the disabled bit of an object's status.
constexpr uint8_t kObjectDisable = 1;
constexpr uint8_t kObjectUpdateStatus = 2;
constexpr uint8_t kObjectEnable = 7;
constexpr uint8_t kObjectDisabledBit = 0x04;
constexpr int kObjectStatusSize = 6;
// The most bytes one memory request carries in directRead and directWrite.
constexpr int kMemoryPiece = 11;
constexpr int kResetCauseSoftware = 0x14;

// Reads a number with its high byte first: the bytes 0x01, 0x2C give 300. At most four bytes fit
// the result.
uint32_t big(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

// The end of a protocol transfer, run on the driver's thread.
class TransferReadyMessage : public driver::AppMessage {
public:
    TransferReadyMessage(std::weak_ptr<CLWFileTransfer*> engine, std::function<void(CLWFileTransfer&)> run)
        : _engine(std::move(engine)), _run(std::move(run))
    {
    }
    void execute(driver::DriverImpl&) override
    {
        // The message may still be queued when the engine is destroyed. The destructor drops the
        // one strong reference, so the lock fails then and nothing runs.
        if (auto engine = _engine.lock()) _run(**engine);
    }

private:
    std::weak_ptr<CLWFileTransfer*> _engine;
    std::function<void(CLWFileTransfer&)> _run;
};

} // namespace

// _alive holds a pointer to the engine, not the engine itself: it tells whether the engine exists
// and does not keep it alive.
CLWFileTransfer::CLWFileTransfer() : _watchdog(lonstack::wdCreate()), _alive(std::make_shared<CLWFileTransfer*>(this))
{
    // Started in the body, when the members the loop uses have been constructed.
    _worker = std::thread([this] { workerLoop(); });
}

// The order matters: messages to the driver's thread lose their target first, then the timer is
// cancelled and the worker joined. A task still running may start the timer again, hence the
// second cancel before the watchdog is deleted.
CLWFileTransfer::~CLWFileTransfer()
{
    _alive.reset();
    lonstack::wdCancel(_watchdog);
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        // Set under the queue's lock, so the worker cannot miss it between testing its condition
        // and going to sleep.
        _quit = true;
    }
    _queueSignal.notify_all();
    if (_worker.joinable()) _worker.join();
    // The worker is gone: no expiry can be queued any more.
    lonstack::wdCancel(_watchdog);
    lonstack::wdDelete(_watchdog);
}

// ---------------------------------------------------------------- worker and timer

void CLWFileTransfer::post(Task task)
{
    {
        std::lock_guard<std::mutex> lock(_queueMutex);
        // After the destructor has begun, new tasks are dropped, as no worker will run them.
        if (_quit) return;
        _tasks.push_back(std::move(task));
    }
    _queueSignal.notify_one();
}

// Runs the tasks one after another in the order they were posted, so two protocol steps posted
// here do not overlap.
void CLWFileTransfer::workerLoop()
{
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(_queueMutex);
            _queueSignal.wait(lock, [this] { return _quit || !_tasks.empty(); });
            // Quitting comes before the queue: tasks still waiting are not run.
            if (_quit) return;
            task = std::move(_tasks.front());
            _tasks.pop_front();
        }
        // Run without the queue's lock, because tasks post further tasks themselves.
        task();
    }
}

// The watchdog's callback. It notes the timer generation and leaves the work to the worker. _mutex
// is released before post takes the queue's lock.
void CLWFileTransfer::timerExpired(void* self)
{
    auto* engine = static_cast<CLWFileTransfer*>(self);
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(engine->_mutex);
        generation = engine->_timerGeneration;
    }
    engine->post([engine, generation] { engine->onTimer(generation); });
}

// Called with _mutex held. The new generation makes an expiry already queued for the earlier
// setting worthless, so a state can change its timer without a late tick reaching the next state.
void CLWFileTransfer::startTimer(int ms, bool recurrent)
{
    _timerMs = ms;
    _timerRecurrent = recurrent;
    ++_timerGeneration;
    lonstack::wdStart(_watchdog, lonstack::msToTicksX(ms), &timerExpired, this);
}

void CLWFileTransfer::stopTimer()
{
    // An expiry already queued sees the new generation and does nothing.
    _timerMs = 0;
    ++_timerGeneration;
}

// One tick on the worker. Under the lock it decides by state whether to poll the status or send a
// position, and it does the sending after the lock is released, since sendPosition takes the same
// lock.
void CLWFileTransfer::onTimer(uint64_t generation)
{
    bool poll = false;
    bool position = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Two tests for two cases: the generation catches an expiry queued before the timer was
        // changed, the 0 one that fired after it was stopped.
        if (generation != _timerGeneration || _timerMs == 0) return;
        // The watchdog fires once per start, so a recurrent timer is started again here. The
        // generation stays the same, as the setting has not changed.
        if (_timerRecurrent) lonstack::wdStart(_watchdog, lonstack::msToTicksX(_timerMs), &timerExpired, this);
        switch (_state) {
        case WAIT_FOR_RECEIVER:
        case LOOKUP_UNDERWAY:
            poll = !checkTimeout();
            break;
        case EXCHANGING:
            // A sender or receiver that went silent ends the transfer, not the engine.
            checkTimeout();
            break;
        case SEEK_WAIT:
            // A server that never gets ready ends the read too.
            poll = !checkTimeout();
            break;
        case SENDING_RANDOM:
            // The position of the next range, sent again each tick until the server takes
            // it, and not for ever.
            if (checkTimeout()) break;
            // The state may have been entered with the single short wait between two ranges; from
            // here on it ticks regularly. _ticks is not cleared, so repeated positions still run
            // into the timeout.
            startTimer(TICK_MS, true);
            positionFromRange();
            clearWindow();
            position = true;
            poll = true;
            break;
        case RECEIVING_RANDOM:
            // The pause after a finished range is over: build the position of the next one and
            // accept packets again.
            positionFromRange();
            clearWindow();
            _state = EXCHANGING;
            _ticks = 0;
            startTimer(TICK_MS, true);
            position = true;
            break;
        default:
            break;
        }
        // Lets processPacket take the window number of the next first packet as it comes.
        if (position) _rangeStart = true;
    }
    if (position && !sendPosition()) {
        std::lock_guard<std::mutex> lock(_mutex);
        StopTransfer(STOP_SEND_FAILED);
        return;
    }
    if (poll) {
        std::lock_guard<std::mutex> lock(_mutex);
        requestFileStatusAsync();
    }
}

// Counts ticks since the last sign of progress; completions, responses and packets set _ticks back
// to 0. Returns true when it has ended the transfer, so the caller must not poll any more. Needs
// _mutex held.
bool CLWFileTransfer::checkTimeout()
{
    if (++_ticks < TIMEOUT_TICKS) return false;
    if (Logger::debugOn()) Logger::debug("CLWFileTransfer::checkTimeout: stop Timer, Timeout Error\n");
    stopTimer();
    StopTransfer(STOP_PACKET_FAILED);
    return true;
}

// ---------------------------------------------------------------- requests

bool CLWFileTransfer::withHost(const std::function<bool(HostNI&)>& request) const
{
    // The guard is held for the whole request, so the host stays locked while it is used. Without
    // a host the result is false and the request is not run.
    CMutexLock guard;
    HostNI* host = HostNI::getHostNI(guard);
    return host && request(*host);
}

// Copies the addressing values together under the lock, so a request can use one consistent set
// after the lock is gone.
CLWFileTransfer::Link CLWFileTransfer::link() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return Link{_target, _txTimer, _retries, _authenticated};
}

bool CLWFileTransfer::sendVariable(int32_t selector, const uint8_t* value, int length)
{
    const Link to = link();
    return withHost([&](HostNI& host) {
        return host.sendNvUpdateUntracked(&to.target, value, length, selector, to.txTimer, to.retries,
                                          to.authenticated);
    });
}

// Returns the length the host reports, or -1 without a host. Callers compare it with the size they
// expect, so a short answer counts as a failure.
int CLWFileTransfer::fetchVariable(int32_t index, uint8_t* value, int length)
{
    const Link from = link();
    int got = -1;
    withHost([&](HostNI& host) {
        got = host.fetchNvValue(&from.target, index, from.txTimer, from.retries, value, length, from.authenticated);
        return got >= 0;
    });
    return got;
}

// Sends a copy of _request taken under the lock. A new request also gives requestFileStatus a
// fresh allowance of quick polls.
bool CLWFileTransfer::sendRequest()
{
    std::array<uint8_t, REQUEST_SIZE> request;
    int32_t selector;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _quickPolls = 0;
        request = _request;
        selector = _fileRequestSelector;
    }
    return sendVariable(selector, request.data(), REQUEST_SIZE);
}

bool CLWFileTransfer::sendPosition()
{
    std::array<uint8_t, POSITION_SIZE> position;
    int32_t selector;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _quickPolls = 0;
        position = _position;
        selector = _filePositionSelector;
    }
    return sendVariable(selector, position.data(), POSITION_SIZE);
}

// Needs _mutex held, as it tests and sets _pollQueued. Posting under that lock is fine because the
// worker runs its tasks without holding the queue's lock.
void CLWFileTransfer::requestFileStatusAsync()
{
    // One poll at a time: a poll already queued will read the newest status anyway.
    if (_pollQueued) return;
    _pollQueued = true;
    post([this] { requestFileStatus(); });
}

// Reads the status on the worker, passes it to the state machine, and polls again soon if that
// changed nothing in a state that waits for the device.
void CLWFileTransfer::requestFileStatus()
{
    int32_t index;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Cleared before the read, so a poll asked for while this one is under way is queued and
        // not lost.
        _pollQueued = false;
        if (_done || _stopping) return;
        index = _fileStatusIndex;
    }
    uint8_t status[STATUS_SIZE] = {};
    const int length = fetchVariable(index, status, STATUS_SIZE);
    // A failed or short read is dropped; the recurrent timer asks again in the waiting states and
    // ends the transfer if nothing comes.
    if (length != STATUS_SIZE) return;
    if (Logger::debugOn()) Logger::debug("Request FileStatus\n");
    int before = INITIAL;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        before = _state;
    }
    HandleNvUpdateFileStatus(status);
    {
        // A request is not waited for: the device may not have taken it when its status
        // was read. A few quick polls spare the wait for the next tick.
        std::lock_guard<std::mutex> lock(_mutex);
        // Compares with the state before the status was handled: if it moved on, the device has
        // answered and no quick poll is needed.
        const bool waiting = _state == before && (_state == WAIT_FOR_RECEIVER || _state == LOOKUP_UNDERWAY ||
                                                  _state == SEEK_WAIT || _state == SENDING_RANDOM);
        if (!waiting || _done || _stopping || _quickPolls >= QUICK_POLLS) return;
        ++_quickPolls;
    }
    // Sleeps on the worker, which holds up its other tasks for this time, but without _mutex, so
    // other threads can still read the state.
    lonstack::OsalSleep(QUICK_POLL_MS);
    std::lock_guard<std::mutex> lock(_mutex);
    requestFileStatusAsync();
}

// ---------------------------------------------------------------- start

void CLWFileTransfer::StartFileTransfer(DriverDevice* device, const FileTransferContext& context)
{
    if (!device) return;
    LonDriver* driver = device->getLonDriver();
    const bool write = !context.writeRanges.empty();
    // The second pass of a read before write arrives while the engine is still busy, so it has to
    // be told apart from a foreign request.
    if (!isIdle() && !isWriteProper(*device, context)) {
        // One transfer at a time: a second one fails at once rather than disturb the first.
        Report refused;
        refused.fileIndex = context.fileIndex;
        refused.write = write;
        refused.ranges = write ? context.writeRanges : context.readRanges;
        deliver(device, refused);
        return;
    }
    lonstack::LtDomainConfiguration own;
    const bool hostExists = withHost([&own](HostNI& host) {
        host.getDomainConfiguration(0, own);
        return true;
    });
    // The write proper of a read-before-write keeps the buffer the read filled.
    const bool again = isWriteProper(*device, context);
    if (!device->isInterfaceFileRead()) device->readInterfaceFile();
    const NeuronId neuronId = device->getUniqueId();
    int32_t txTimer = 512;
    int32_t retries = 3;
    device->getTransactionTimerAndRetries(txTimer, retries);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _done = false;
        _ready = false;
        base::Buffer kept;
        // Saved before _context is overwritten, then put back below. _expectedSize is left alone
        // for the same reason: it is the size of the file just read.
        if (again) kept = _context.data;
        _context = context;
        _context.timer = base::Timer();
        _context.data = again ? kept : base::Buffer();
        if (!again) _expectedSize = 0;
        _write = write;
        _ranges = write ? context.writeRanges : context.readRanges;
        _range = 0;
        _driver = driver;
        _deviceId = device->getId();
        _lastStop = -1;
        _stopping = false;
        // A negative retry count or a timer not above 0 falls back to the defaults set above.
        _txTimer = txTimer > 0 ? txTimer : 512;
        _retries = retries >= 0 ? retries : 3;
        _authenticated = false;
        _target = neuronId.toLtUniqueId();
        _subnet = device->getSubnet(0);
        _node = device->getNodeId(0);
        // Looks a variable up through its data point. The result is -1 when the device lacks the
        // variable or the point, and the choice of the way below relies on that.
        auto selectorOf = [device](int32_t nvIndex) {
            const DriverDp* dp = nvIndex >= 0 ? device->findDpByNvIndex(nvIndex) : nullptr;
            return dp ? dp->getNvIndex() : -1;
        };
        _fileRequestSelector = selectorOf(device->getSpecialNv(DriverDevice::nvFileRequest));
        _fileStatusIndex = device->getSpecialNv(DriverDevice::nvFileStatus);
        _filePositionSelector = selectorOf(device->getSpecialNv(DriverDevice::nvFilePosition));
        _fileDirectoryIndex = device->getSpecialNv(DriverDevice::nvAddress);
        _objectRequestIndex = device->getSpecialNv(DriverDevice::nvObjectRequest);
        _objectRequestSelector = selectorOf(_objectRequestIndex);
        _objectStatusIndex = device->getSpecialNv(DriverDevice::nvObjectStatus);
        _ownDomainLength = own.getDomain().getLength();
        std::memset(_ownDomain.data(), 0, _ownDomain.size());
        // Copies a domain of 1 to 6 bytes. For other lengths the buffer stays zero, and
        // statusAddressMatches checks the length again.
        if (_ownDomainLength > 0 && _ownDomainLength <= 6)
            std::memcpy(_ownDomain.data(), own.getDomain().getData(), static_cast<size_t>(_ownDomainLength));
        _ownSubnet = own.getSubnet();
        _ownNode = own.getNode();
    }
    // After the block above, because it takes _mutex itself and needs the new file index.
    if (write) collectDataPointValues(*device);
    if (!neuronId.isValid() || device->isDisabled() || !hostExists) {
        // Reported at once, so no data point waits for a transfer that cannot run.
        finish(device);
        return;
    }
    bool protocol = false;
    bool direct = false;
    bool readFirst = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Memory access is preferred: it is used even if the device offers the protocol variables
        // too.
        direct = _fileDirectoryIndex >= 0;
        protocol = _fileRequestSelector >= 0 && _fileStatusIndex >= 0;
        if (protocol) {
            // A sequential write reads the whole file first, then writes it back whole.
            _readBeforeWrite = write && _filePositionSelector < 0 && !_readBeforeWrite;
            if (!write || _readBeforeWrite) {
                // When reading, the packets come to this side, so the address becomes the network
                // interface's, or the host's own if that is not set. When writing, it stays the
                // device's, set above.
                const DriverDevice* ni = driver ? driver->getNetworkInterfaceDevice() : nullptr;
                const bool niAddress = ni && ni->getSubnet(0) > 0 && ni->getNodeId(0) > 0;
                _subnet = niAddress ? ni->getSubnet(0) : _ownSubnet;
                _node = niAddress ? ni->getNodeId(0) : _ownNode;
            }
        } else {
            _readBeforeWrite = false;
        }
        readFirst = _readBeforeWrite;
    }
    if (direct) {
        if (Logger::debugOn())
            Logger::debug("StartFileTransfer for CP FileIndex: '%d' with direct access\n", context.fileIndex);
        const bool ready = directAccess();
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _ready = ready;
        }
        finish(device);
        return;
    }
    if (!protocol) {
        finish(device);
        return;
    }
    // Objects are disabled for the write itself and not for the read that precedes it.
    if (write && !readFirst && !disableObjects()) {
        finish(device);
        return;
    }
    if (Logger::debugOn())
        Logger::debug("StartFileTransfer for CP FileIndex: '%d' with LMFTP Protocol\n", context.fileIndex);
    StartTransfer();
}

// True for the second pass of a read before write: the flag is still set, and device and file are
// the same.
bool CLWFileTransfer::isWriteProper(const DriverDevice& device, const FileTransferContext& context) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _readBeforeWrite && _deviceId == device.getId() && _context.fileIndex == context.fileIndex;
}

bool CLWFileTransfer::isIdle() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _done;
}

int CLWFileTransfer::getState() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _state;
}

void CLWFileTransfer::setReportListener(std::function<void(const Report&)> listener)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _listener = std::move(listener);
}

// Looks the device up by its id each time, so the engine holds no device pointer between two
// steps. Gives null when the driver has no such device.
DriverDevice* CLWFileTransfer::findDevice() const
{
    if (!_driver || _deviceId < 0) return nullptr;
    return dynamic_cast<DriverDevice*>(_driver->getDevice(static_cast<int32_t>(_deviceId)));
}

// Reports the result and makes the engine idle. The report is a copy taken before the buffer is
// released, and deliver runs without the lock, because the device may call StartFileTransfer from
// its report.
void CLWFileTransfer::finish(DriverDevice* device)
{
    Report report;
    std::function<void(const Report&)> listener;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        report.fileIndex = _context.fileIndex;
        report.success = _ready;
        report.write = _write;
        report.ranges = _ranges;
        report.data = _context.data;
        report.stopStatus = _lastStop;
        _readBeforeWrite = false;
    }
    // Idle before the device hears of it: its report may start the next transfer.
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _context.data = base::Buffer();
        // With the handle below 0, packets and completions that come late are ignored.
        _handle = -1;
        _done = true;
    }
    deliver(device, report);
}

// The device hears first, then the listener. The listener is copied under the lock and called
// outside it, so it may call the engine. A null device is passed over.
void CLWFileTransfer::deliver(DriverDevice* device, const Report& report)
{
    std::function<void(const Report&)> listener;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        listener = _listener;
    }
    if (device) device->EndFileTransferLMFile(report.fileIndex, report.success, report.write, report.ranges, report.data);
    if (listener) listener(report);
}

// ---------------------------------------------------------------- direct access

bool CLWFileTransfer::directAccess()
{
    bool write = false;
    bool offline = false;
    int32_t directoryIndex, fileIndex;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        write = _write;
        offline = _context.offlineDevice;
        directoryIndex = _fileDirectoryIndex;
        fileIndex = _context.fileIndex;
    }
    // A write quiets the device first, either the whole node or the listed objects, depending on
    // the request.
    if (write && !(offline ? takeOffline() : disableObjects())) return false;
    uint8_t where[2] = {};
    uint8_t head[2] = {};
    uint8_t entry[6] = {};
    // The directory's address comes from a variable of the device. Each further step runs only if
    // the ones before it succeeded, so `ok` carries the first failure to the end.
    bool ok = fetchVariable(directoryIndex, where, 2) == 2;
    const int directory = static_cast<int>(big(where, 2));
    ok = ok && readMemory(directory, head, 2);
    // The low four bits of the first byte give the directory's version, which sets the size of an
    // entry and the place of the address in it.
    const int version = head[0] & 0x0F;
    ok = ok && (version == 1 || version == 2);
    const int entrySize = version == 1 ? 5 : 6;
    // Entries follow a 2-byte head: in version 2, with 6 bytes each, file 3 starts at directory +
    // 2 + 18 = directory + 20.
    ok = ok && readMemory(directory + 2 + entrySize * fileIndex, entry, entrySize);
    bool ready = false;
    if (ok) {
        const uint32_t size = big(entry, 2);
        const uint32_t address = version == 1 ? big(entry + 3, 2) : big(entry + 4, 2);
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _expectedSize = size;
        }
        ready = write ? directWrite(address) : directRead(address);
    }
    if (write && ok) {
        bool backOnline = true;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Read again, because takeOffline clears the flag for a node that was not running,
            // which must not be brought online now.
            offline = _context.offlineDevice;
        }
        backOnline = offline ? bringOnline() : enableObjects();
        // Data that was written but left the device out of service counts as a failed write.
        if (!backOnline) ready = false;
        bool reset = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            reset = _context.resetDevice;
        }
        // The result is not used: the data is written already, and the wait gives the device time
        // to come back.
        if (reset && ready) resetAndWait();
    }
    return ready;
}

bool CLWFileTransfer::readMemory(int address, uint8_t* bytes, int count)
{
    const Link from = link();
    return withHost([&](HostNI& host) {
        return host.readMemory(&from.target, from.txTimer, from.retries, address, 0, bytes, count, false);
    });
}

// Reads the ranges into a buffer of the whole file's size, each at its own offset. The buffer
// reaches _context after the last range, so a failure part way leaves the context's data
// untouched.
bool CLWFileTransfer::directRead(uint32_t address)
{
    FileTransferContext::RangeList ranges;
    uint32_t size;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ranges = _ranges;
        size = _expectedSize;
    }
    base::Buffer buffer(size);
    for (const FileTransferContext::Range& range : ranges) {
        uint32_t at = range.offset;
        uint32_t left = range.length;
        while (left > 0) {
            // Cuts the range into pieces: 25 bytes are read as 11, 11 and 3.
            const int count = static_cast<int>(std::min<uint32_t>(left, kMemoryPiece));
            uint8_t piece[kMemoryPiece] = {};
            if (!readMemory(static_cast<int>(address + at), piece, count)) return false;
            // A piece beyond the file is read but not kept.
            if (static_cast<uint64_t>(at) + static_cast<uint64_t>(count) <= size)
                std::memcpy(buffer.getData() + at, piece, static_cast<size_t>(count));
            at += static_cast<uint32_t>(count);
            left -= static_cast<uint32_t>(count);
        }
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _context.data = buffer;
    return true;
}

// Builds the file image from the data points' values and writes just the requested ranges of it,
// in the same small pieces as directRead.
bool CLWFileTransfer::directWrite(uint32_t address)
{
    FileTransferContext::RangeList ranges;
    base::Buffer buffer;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _context.data = base::Buffer(_expectedSize);
        fillFromDataPoints();
        ranges = _ranges;
        buffer = _context.data;
    }
    const Link to = link();
    for (const FileTransferContext::Range& range : ranges) {
        uint32_t at = range.offset;
        // Cuts a range at the end of the buffer: offset 10 and length 20 in 24 bytes stop at 24.
        // The sum is formed in 64 bits, so a large range cannot wrap around.
        const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(range.offset) + range.length, buffer.getSize());
        while (at < end) {
            const int count = static_cast<int>(std::min<uint64_t>(end - at, kMemoryPiece));
            const uint8_t* piece = buffer.getData() + at;
            if (!withHost([&](HostNI& host) {
                    return host.writeMemory(&to.target, to.txTimer, to.retries, static_cast<int>(address + at), 0, 0,
                                            piece, count, false, false);
                }))
                return false;
            at += static_cast<uint32_t>(count);
        }
    }
    return true;
}

// Collects the raw value of each data point that lies in this file, with its offset.
// fillFromDataPoints copies them into the image later, once the buffer has its size.
void CLWFileTransfer::collectDataPointValues(const DriverDevice& device)
{
    // On the driver's thread, which owns the data points; the worker only puts them in.
    std::vector<std::pair<uint32_t, base::Buffer>> values;
    int32_t fileIndex = -1;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        fileIndex = _context.fileIndex;
    }
    for (const auto& block : device.getFbs()) {
        for (const auto& point : block.second->getDps()) {
            const auto* dp = dynamic_cast<const DriverDp*>(point.second);
            // Skips points of other files and those without a place in the file.
            if (!dp || fileIndex < 0 || dp->getFileIndex() != fileIndex || dp->getFileOffset() < 0) continue;
            base::Buffer raw;
            if (dp->convertToRaw(dp->getCurrentValue(), raw) && raw.getSize() > 0)
                values.emplace_back(static_cast<uint32_t>(dp->getFileOffset()), raw);
        }
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _dpValues = std::move(values);
}

// Needs _mutex held and _context.data at its final size. Later values overwrite earlier ones where
// they overlap.
void CLWFileTransfer::fillFromDataPoints()
{
    base::Buffer& buffer = _context.data;
    for (const auto& value : _dpValues) {
        // A value that does not fit as a whole is left out, never cut.
        if (static_cast<uint64_t>(value.first) + value.second.getSize() > buffer.getSize()) continue;
        std::memcpy(buffer.getData() + value.first, value.second.getData(), value.second.getSize());
    }
}

bool CLWFileTransfer::sendObjectRequest(int32_t id, uint8_t request)
{
    int32_t selector;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        selector = _objectRequestSelector;
    }
    // The id goes out high byte first: object 258 with request 7 is sent as 1, 2, 7.
    const uint8_t value[3] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), request};
    return sendVariable(selector, value, 3);
}

bool CLWFileTransfer::readObjectStatus(uint8_t* status)
{
    int32_t index;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        index = _objectStatusIndex;
    }
    return fetchVariable(index, status, kObjectStatusSize) == kObjectStatusSize;
}

// Disables the listed objects and narrows the list to those it really disabled. enableObjects
// works from that list, so an object that was disabled before the transfer stays so afterwards.
bool CLWFileTransfer::disableObjects()
{
    std::set<int32_t> ids;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ids = _context.disableFbs;
    }
    std::set<int32_t> kept;
    for (int32_t id : ids) {
        uint8_t status[kObjectStatusSize] = {};
        if (!sendObjectRequest(id, kObjectUpdateStatus) || !readObjectStatus(status)) return false;
        // An object that answers for another id, or is disabled already, stays as it is.
        if (static_cast<int32_t>(big(status, 2)) != id || (status[2] & kObjectDisabledBit) != 0) continue;
        if (!sendObjectRequest(id, kObjectDisable)) return false;
        kept.insert(id);
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _context.disableFbs = kept;
    return true;
}

// Asks for each object up to five times, until its status names the same id with the disabled bit
// clear. The result is false when a request cannot be sent or a status cannot be read.
bool CLWFileTransfer::enableObjects()
{
    std::set<int32_t> ids;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ids = _context.disableFbs;
    }
    for (int32_t id : ids) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            uint8_t status[kObjectStatusSize] = {};
            if (!sendObjectRequest(id, kObjectEnable) || !readObjectStatus(status)) return false;
            if (static_cast<int32_t>(big(status, 2)) == id && (status[2] & kObjectDisabledBit) == 0) break;
        }
    }
    return true;
}

// Asks the node for its status. On failure the two outputs keep their values, so callers test the
// result before using them.
bool CLWFileTransfer::queryNodeState(int& state, int& resetCause)
{
    const Link to = link();
    lonstack::LtStatus status;
    if (!withHost([&](HostNI& host) { return host.queryStatus(&to.target, to.txTimer, to.retries, status, false); }))
        return false;
    state = status.getNodeState() & lonstack::LtStatus::STATE_MASK;
    resetCause = status.getResetCause();
    return true;
}

// Takes a running node offline, then checks up to five times, 10 ms apart, whether its state has
// changed.
bool CLWFileTransfer::takeOffline()
{
    int state = 0;
    int cause = 0;
    if (!queryNodeState(state, cause)) return false;
    if (state != lonstack::LtStatus::STATE_CONFIGURED) {
        // Not online now: not brought online afterwards either.
        std::lock_guard<std::mutex> lock(_mutex);
        _context.offlineDevice = false;
        return true;
    }
    const Link to = link();
    if (!withHost([&](HostNI& host) { return host.setOnline(&to.target, false, to.txTimer, to.retries, false, false); }))
        return false;
    for (int poll = 0; poll < 5; ++poll) {
        if (queryNodeState(state, cause) && state != lonstack::LtStatus::STATE_CONFIGURED) break;
        lonstack::OsalSleep(10);
    }
    return true;
}

bool CLWFileTransfer::bringOnline()
{
    int state = 0;
    int cause = 0;
    if (!queryNodeState(state, cause)) return false;
    // Already running, so no command is sent.
    if (state == lonstack::LtStatus::STATE_CONFIGURED) return true;
    const Link to = link();
    if (!withHost([&](HostNI& host) { return host.setOnline(&to.target, true, to.txTimer, to.retries, false, false); }))
        return false;
    for (int poll = 0; poll < 5; ++poll) {
        if (queryNodeState(state, cause) && state == lonstack::LtStatus::STATE_CONFIGURED) break;
        lonstack::OsalSleep(10);
    }
    return true;
}

// Resets the node and waits for it to answer with a software reset as the cause, asking five times
// at most with 20 ms before each.
bool CLWFileTransfer::resetAndWait()
{
    const Link to = link();
    if (!withHost([&](HostNI& host) { return host.resetNode(&to.target, to.txTimer, to.retries, false, false); }))
        return false;
    for (int poll = 0; poll < 5; ++poll) {
        lonstack::OsalSleep(20);
        int state = 0;
        int cause = 0;
        if (queryNodeState(state, cause) && (cause & 0x1F) == kResetCauseSoftware) return true;
    }
    return false;
}

// ---------------------------------------------------------------- protocol

void CLWFileTransfer::StartTransfer()
{
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Cleared first: setReplyAddress later keeps some bits of these bytes, and they must not
        // come from an earlier transfer.
        _request.fill(0);
        _ticks = 0;
        // A read, and the read before a write, starts by looking the file up, because its size is
        // needed for the buffer. A write proper asks the device to open the file.
        if (!_write || _readBeforeWrite) {
            if (Logger::debugOn())
                Logger::debug(_write ? "StartTransfer Write, Send Directory Lookup \n"
                                     : "StartTransfer Read, Send Directory Lookup \n");
            _request[0] = REQ_DIRECTORY;
            _state = LOOKUP_UNDERWAY;
        } else {
            const bool random = _filePositionSelector >= 0;
            if (Logger::debugOn())
                Logger::debug("StartTransfer Write, Send Open to receive %s\n", random ? "Random access" : "");
            _request[0] = random ? REQ_RANDOM_WRITE : REQ_WRITE;
            // 10000 is 0x2710, so the two bytes are 0x27 and 0x10.
            _request[3] = static_cast<uint8_t>(10000 >> 8);
            _request[4] = static_cast<uint8_t>(10000 & 0xFF);
            _state = WAIT_FOR_RECEIVER;
        }
        _request[1] = static_cast<uint8_t>(_context.fileIndex >> 8);
        _request[2] = static_cast<uint8_t>(_context.fileIndex);
    }
    // The state is already set, so an answer that arrives quickly finds the engine waiting for it.
    // Sent outside the lock, which sendRequest takes itself.
    ok = sendRequest();
    std::lock_guard<std::mutex> lock(_mutex);
    if (!ok) {
        StopTransfer(STOP_SEND_FAILED);
        return;
    }
    if (Logger::debugOn())
        Logger::debug(!_write           ? "CLWFileTransfer::StartTransfer: Start Timer for READ\n"
                      : _readBeforeWrite ? "CLWFileTransfer::StartTransfer: Start Timer for READ before WRITE\n"
                                         : "CLWFileTransfer::StartTransfer: Start Timer for WRITE\n");
    // The timer starts after a successful send, and the first poll is queued at once without
    // waiting for a tick.
    startTimer(TICK_MS, true);
    requestFileStatusAsync();
}

// Placeholder
bool CLWFileTransfer::statusAddressMatches(const uint8_t* status) const
{
    // The receiver names the domain of the host's own node and the address it takes
    // packets at, which must be the one the packets go to.
    const int length = _ownDomainLength;
    // The length is checked before the comparison, so memcmp stays within the 6 domain bytes of
    // the status.
    if (length < 0 || length > 6 || status[11] != length) return false;
    if (std::memcmp(status + 5, _ownDomain.data(), static_cast<size_t>(length)) != 0) return false;
    // The node number is in the low seven bits; the top bit is not compared.
    return status[12] == _subnet && (status[13] & 0x7F) == _node;
}

// A handle of 0 opens the gate: sending, completions, responses and arriving packets are ignored
// while it is below 0.
void CLWFileTransfer::openTransfer()
{
    _handle = 0;
    clearWindow();
}

// Forgets the packets of the current window. The offset, the bytes left and the range number stay,
// so this can be called between ranges.
void CLWFileTransfer::clearWindow()
{
    _window = 0;
    _packet = 0;
    _complete = false;
    _windowEnd = false;
    _packetsInWindow = 0;
    _inFlight = false;
    _sendPending = false;
    _lastPacketLength = 0;
}

// Writes the current range into the position variable, high bytes first: offset 0x00010203 and
// length 300 become 00 01 02 03 01 2C. It also sets _offset and _bytesLeft, so both sides count
// from the same place. Past the last range it yields offset 0 and length 0.
void CLWFileTransfer::positionFromRange()
{
    const FileTransferContext::Range range = _range < _ranges.size() ? _ranges[_range] : FileTransferContext::Range{0, 0};
    _position[0] = static_cast<uint8_t>(range.offset >> 24);
    _position[1] = static_cast<uint8_t>(range.offset >> 16);
    _position[2] = static_cast<uint8_t>(range.offset >> 8);
    _position[3] = static_cast<uint8_t>(range.offset);
    // The length field has two bytes, so 65535 is the most one position can ask for.
    const uint32_t length = std::min<uint32_t>(range.length, 0xFFFF);
    _position[4] = static_cast<uint8_t>(length >> 8);
    _position[5] = static_cast<uint8_t>(length);
    _offset = range.offset;
    _bytesLeft = length;
}

// Tells the device where to send the file's packets. Some bytes hold two values: node 5 is stored
// as 0x0A with the low bit kept, and 3 retries become 0x30 beside the low four bits.
void CLWFileTransfer::setReplyAddress()
{
    _request[5] = 1;
    _request[6] = static_cast<uint8_t>((_node << 1) | (_request[6] & 0x01));
    _request[7] = static_cast<uint8_t>((_request[7] & 0x0F) | ((_retries & 0x0F) << 4));
    _request[8] = static_cast<uint8_t>((_request[8] & 0x0F) | ((encodeTxTimer(_txTimer) & 0x0F) << 4));
    _request[9] = static_cast<uint8_t>(_subnet);
    _request[10] = 0;
    _request[11] = 0;
}

// Moves the transfer on according to its state and the device's file status. What to send is noted
// in `next` under the lock and sent after it, because the send functions lock _mutex themselves. A
// status that does not fit the state changes nothing and is waited out.
void CLWFileTransfer::HandleNvUpdateFileStatus(const uint8_t* status)
{
    enum { NOTHING, REQUEST, REQUEST_POLL, POSITION, POSITION_POLL, PACKET } next = NOTHING;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A poll may finish after the transfer has ended; its status must not start anything.
        if (_done || _stopping) return;
        std::memcpy(_status.data(), status, STATUS_SIZE);
        const int s = status[0];
        if (Logger::debugOn()) Logger::debug("HandleNvUpdateFileStatus: FTPStatus: %d\n", _state);
        switch (_state) {
        case WAIT_FOR_RECEIVER:
            if (Logger::debugOn())
                Logger::debug("HandleNvUpdateFileStatus: FTP Status: WaitForReceiver: FileStatus: %d\n", s);
            if (s != FS_CANNOT_OPEN && s != FS_RUNNING && s != FS_RANDOM_READY) break;
            // Checked before the meaning of the status: one that names another address fails the
            // transfer even if it also says the file cannot be opened.
            if (!statusAddressMatches(status)) {
                _state = FAILED;
                if (Logger::debugOn())
                    Logger::debug("CLWFileTransfer::HandleNvUpdateFileStatus: stop Timer, FTPstatus: %d\n", _state);
                stopTimer();
                StopTransfer(STOP_STATUS_ADDRESS);
            } else if (s == FS_CANNOT_OPEN) {
                _state = CANNOT_OPEN;
                if (Logger::debugOn())
                    Logger::debug("CLWFileTransfer::HandleNvUpdateFileStatus: stop Timer, FTPstatus: %d, FileStatus: %d\n",
                                  _state, s);
                stopTimer();
                StopTransfer(STOP_CANNOT_OPEN);
            } else {
                stopTimer();
                openTransfer();
                // Running means a sequential write; the other status left here, ready for random
                // access, means a write range by range.
                _requestType = s == FS_RUNNING ? REQ_WRITE : REQ_RANDOM_WRITE;
                // The file read before is kept; what it lacks is zero. A random write
                // knows no size but its ranges'.
                uint32_t size = _expectedSize;
                // The buffer has to reach the end of the furthest range: with nothing read before
                // and ranges 0 to 10 and 100 to 120, it gets 120 bytes.
                if (s == FS_RANDOM_READY)
                    for (const FileTransferContext::Range& range : _ranges)
                        size = static_cast<uint32_t>(
                            std::max<uint64_t>(size, std::min<uint64_t>(uint64_t(range.offset) + range.length, 0xFFFF)));
                base::Buffer sized(size);
                const uint32_t keep = std::min<uint32_t>(size, _context.data.getSize());
                if (keep > 0) std::memcpy(sized.getData(), _context.data.getData(), keep);
                _context.data = sized;
                fillFromDataPoints();
                _ticks = 0;
                if (s == FS_RUNNING) {
                    // A sequential write sends the whole buffer from its start, whatever the
                    // ranges say.
                    _offset = 0;
                    _bytesLeft = static_cast<uint32_t>(_context.data.getSize());
                    _state = EXCHANGING;
                    startTimer(TICK_MS, true);
                    next = PACKET;
                } else {
                    positionFromRange();
                    _state = SENDING_RANDOM;
                    startTimer(TICK_MS, true);
                    // The first packet has to wait until the device has taken the position, which
                    // the poll finds out.
                    next = POSITION_POLL;
                }
            }
            break;
        case LOOKUP_UNDERWAY:
            if (Logger::debugOn())
                Logger::debug("HandleNvUpdateFileStatus: FTP Status: LookupUnderway: FileStatus: %d\n", s);
            if (s == FS_DIRECTORY && big(status + 21, 4) > MAX_FILE_SIZE) {
                // The device's size is not taken on trust for the buffer.
                stopTimer();
                _state = FAILED;
                StopTransfer(STOP_SEND_FAILED);
            } else if (s == FS_DIRECTORY) {
                openTransfer();
                // The file's size is in bytes 21 to 24 of the status, high byte first.
                _expectedSize = big(status + 21, 4);
                _context.data = base::Buffer(_expectedSize);
                setReplyAddress();
                if (Logger::debugOn())
                    Logger::debug("CLWFileTransfer::HandleNvUpdateFileStatus: Set FileRequest: node: %d, subnet: %d, "
                                  "retry: %d, tx_timer: %d \n",
                                  _node, _subnet, _retries, _txTimer);
                _ticks = 0;
                // Without a position variable the file comes as a whole from its start. With one,
                // the device must first report that it is ready for random access. The timer
                // started by StartTransfer keeps running in both cases, so silence still ends the
                // transfer.
                if (_filePositionSelector < 0) {
                    _offset = 0;
                    _bytesLeft = _expectedSize;
                    _requestType = _request[0] = REQ_READ;
                    _state = EXCHANGING;
                    next = REQUEST;
                } else {
                    _requestType = _request[0] = REQ_RANDOM_READ;
                    _state = SEEK_WAIT;
                    next = REQUEST_POLL;
                }
            } else if (s == FS_NO_SUCH_FILE) {
                if (Logger::debugOn())
                    Logger::debug("CLWFileTransfer::HandleNvUpdateFileStatus: stop Timer, FTPstatus: %d, FileStatus: %d\n",
                                  _state, s);
                stopTimer();
                _state = NO_SUCH_FILE;
                StopTransfer(STOP_NO_SUCH_FILE);
            }
            break;
        case SEEK_WAIT:
            if (Logger::debugOn()) Logger::debug("HandleNvUpdateFileStatus: FTP Status: SeekWait: FileStatus: %d\n", s);
            // The request is not waited for: the status may still be the lookup's answer.
            if (s == FS_DIRECTORY || s == FS_RUNNING) break;
            if (s != FS_RANDOM_READY) {
                _state = FAILED;
                stopTimer();
                StopTransfer(STOP_SEEK_REFUSED);
                break;
            }
            positionFromRange();
            clearWindow();
            // Set before the position is sent, so the first packet that answers it is taken as the
            // start of the range.
            _rangeStart = true;
            _state = EXCHANGING;
            _ticks = 0;
            next = POSITION;
            break;
        case SENDING_RANDOM:
            if (Logger::debugOn())
                Logger::debug("HandleNvUpdateFileStatus: FTP Status: SendingRandomAccess: FileStatus: %d\n", s);
            if (s == FS_CANNOT_OPEN) {
                _state = CANNOT_OPEN;
                stopTimer();
                StopTransfer(STOP_CANNOT_OPEN);
            } else if (s == FS_SEEK_REFUSED) {
                // A position beyond the file.
                _state = FAILED;
                stopTimer();
                StopTransfer(STOP_SEEK_REFUSED);
            } else if (s == FS_RUNNING || s == FS_RANDOM_READY) {
                // The device has taken the position, so the range's first packet can go out. The
                // timer is started again to watch for silence.
                _state = EXCHANGING;
                _ticks = 0;
                startTimer(TICK_MS, true);
                next = PACKET;
            }
            break;
        case RECEIVING_RANDOM:
            if (Logger::debugOn()) Logger::debug("HandleNvUpdateFileStatus: FTP Status: ReceiveRandomAccess\n");
            positionFromRange();
            clearWindow();
            _rangeStart = true;
            _state = EXCHANGING;
            next = POSITION;
            break;
        default:
            break;
        }
    }
    switch (next) {
    case NOTHING:
        return;
    case REQUEST:
    case REQUEST_POLL:
        // A failed send leaves the switch and reaches the common stop below; the successful paths
        // return.
        if (!sendRequest()) break;
        if (next == REQUEST_POLL) {
            std::lock_guard<std::mutex> lock(_mutex);
            requestFileStatusAsync();
        }
        return;
    case POSITION:
    case POSITION_POLL:
        if (!sendPosition()) break;
        if (next == POSITION_POLL) {
            std::lock_guard<std::mutex> lock(_mutex);
            requestFileStatusAsync();
        }
        return;
    case PACKET:
        sendNextPacket();
        return;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    StopTransfer(STOP_SEND_FAILED);
}

// Placeholder
void CLWFileTransfer::sendNextPacket()
{
    uint8_t data[PACKET_SIZE] = {};
    int32_t length = 0;
    uint8_t window = 0;
    bool windowEnd = false;
    int32_t subnet, node, txTimer, retries;
    bool authenticated;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // One packet is under way at a time, and a full window waits for the device before the
        // next one begins.
        if (_handle < 0 || _stopping || _inFlight || _packet >= WINDOW_PACKETS) return;
        const uint8_t number = _packet;
        // _packet can be below the count of packets built when the receiver asked for an earlier
        // one. That one is sent from its stored copy, and offset and bytes left do not move.
        if (number < _packetsInWindow) {
            // Sent before and asked for again.
            length = number + 1 == _packetsInWindow ? _lastPacketLength : PACKET_SIZE;
        } else {
            const uint64_t available =
                _offset < _context.data.getSize() ? _context.data.getSize() - _offset : 0;
            length = static_cast<int32_t>(std::min<uint64_t>(std::min<uint32_t>(_bytesLeft, PACKET_SIZE), available));
            // The range still wants bytes that the buffer does not have, so the transfer ends
            // here.
            if (length <= 0 && _bytesLeft > 0) {
                StopTransfer(STOP_SEND_FAILED);
                return;
            }
            // Kept by its number in the window, so it can be sent again after _offset has moved
            // on.
            if (length > 0) std::memcpy(_packets[number].data(), _context.data.getData() + _offset, static_cast<size_t>(length));
            _offset += static_cast<uint32_t>(length);
            _bytesLeft -= static_cast<uint32_t>(length);
            _packetsInWindow = static_cast<uint8_t>(number + 1);
            _lastPacketLength = length;
            _complete = length < PACKET_SIZE || _bytesLeft == 0;
            _windowEnd = _packetsInWindow == WINDOW_PACKETS || _complete;
        }
        std::memcpy(data, _packets[number].data(), static_cast<size_t>(length));
        // The window is in the high four bits and the packet in the low four: window 0x20 and
        // packet 3 give 0x23.
        window = static_cast<uint8_t>(_window | number);
        windowEnd = _windowEnd && number + 1 == _packetsInWindow;
        if (Logger::debugOn())
            Logger::debug("SendNextPacket: Send FTP Msg with Window number: %d and packet in window: %d\n", _window >> 4,
                          number);
        _packet = static_cast<uint8_t>(number + 1);
        // Set before the lock is released, so a completion that comes before the send returns
        // finds it set.
        _inFlight = true;
        subnet = _subnet;
        node = _node;
        txTimer = _txTimer;
        retries = _retries;
        authenticated = _authenticated;
    }
    const bool sent = withHost([&](HostNI& host) {
        return host.sendFileTransferMessage(subnet, node, txTimer, retries, window, data, length, windowEnd,
                                            authenticated);
    });
    if (sent) return;
    std::lock_guard<std::mutex> lock(_mutex);
    _inFlight = false;
    StopTransfer(STOP_SEND_FAILED);
}

void CLWFileTransfer::HandleMsgComplete(bool success)
{
    ++_completed;
    // Runs on the stack's application thread: the next send is the worker's.
    post([this, success] { onMsgComplete(success); });
}

// Continues after a sent packet: with the next packet, the next window, the next range, or the end
// of the transfer.
void CLWFileTransfer::onMsgComplete(bool success)
{
    bool sendNext = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_handle < 0 || _stopping) return;
        _inFlight = false;
        if (!success) {
            StopTransfer(STOP_PACKET_FAILED);
            return;
        }
        _ticks = 0;
        // Both parts are needed. If the last of 4 packets was sent but the receiver asked for
        // packet 2, _packet is 2 and the window is not done, so packet 2 goes out again.
        const bool windowDone = _windowEnd && _packet >= _packetsInWindow;
        if (windowDone) {
            // The window number counts in the high four bits and wraps: 0x00, 0x10 and so on to
            // 0xF0, then 0x00 again.
            _window = static_cast<uint8_t>((_window + 0x10) & 0xF0);
            _packet = 0;
            _packetsInWindow = 0;
            _windowEnd = false;
            if (_complete) {
                if (_requestType == REQ_RANDOM_WRITE) {
                    ++_range;
                    _sendPending = false;
                    if (_range >= _ranges.size()) {
                        StopTransfer(STOP_DONE);
                        return;
                    }
                    clearWindow();
                    _state = SENDING_RANDOM;
                    _ticks = 0;
                    if (Logger::debugOn())
                        Logger::debug("CLWFileTransfer::HandleMsgComplete: Start Timer for next sector\n");
                    // A single short pause; onTimer then sends the position of the next range, and
                    // the packets follow when the device has taken it.
                    startTimer(NEXT_SECTOR_MS, false);
                    return;
                }
                StopTransfer(STOP_DONE);
                return;
            }
            sendNext = true;
        } else {
            sendNext = true;
        }
        _sendPending = false;
    }
    if (sendNext) sendNextPacket();
}

void CLWFileTransfer::HandleRespArrives(int32_t code)
{
    ++_responses;
    post([this, code] {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_handle < 0) return;
        _ticks = 0;
        // The receiver answers with the first packet it lacks.
        if (code >= 0) _packet = static_cast<uint8_t>(std::min<int32_t>(_packet, code));
    });
}

void CLWFileTransfer::HandleMsgArrives(const lonstack::LtMsgIn& message)
{
    ++_arrived;
    // The stack frees its message when this returns; the worker answers from a copy.
    auto copy = std::make_shared<lonstack::LtMsgIn>(message);
    post([this, copy] {
        int respondWith = -1;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            processPacket(*copy, respondWith);
        }
        // Still -1 when the packet was ignored or did not ask for a response.
        if (respondWith < 0) return;
        withHost([&](HostNI& host) { return host.sendResponse(copy.get(), respondWith); });
    });
}

// Takes in one packet of a read, with _mutex held. It stores the data in order, follows the
// windows, detects the end of a range, and sets respondWith to the number of the next packet
// wanted if the sender asked for a response.
void CLWFileTransfer::processPacket(const lonstack::LtMsgIn& message, int& respondWith)
{
    if (_handle < 0 || _stopping || (_write && !_readBeforeWrite)) return;
    const int length = message.getDataLength();
    if (length < 1) return;
    const uint8_t* data = message.getData();
    if (_state != EXCHANGING) {
        // Between the sectors of a random read: what the sender still has (such as the
        // empty packet after a sector of whole packets) belongs to no range.
        if (message.getServiceType() == lonstack::LT_REQUEST) respondWith = _packet;
        return;
    }
    // The first byte splits as sendNextPacket builds it: 0x23 is window 0x20, packet 3. The data
    // follows it.
    const uint8_t window = data[0] & 0xF0;
    const uint8_t number = data[0] & 0x0F;
    _ticks = 0;
    if (_rangeStart && number == 0) {
        // A fresh range: servers differ in whether its windows go on or start again.
        _window = window;
        _packet = 0;
        _complete = false;
        _rangeStart = false;
    } else if (window != _window) {
        const uint8_t next = static_cast<uint8_t>((_window + 0x10) & 0xF0);
        // A new window must be the next one, and the current one must be full or complete. From
        // 0x10, a packet of 0x30 stops the transfer, as packets between them are missing.
        if (window != next || (_packet < WINDOW_PACKETS && !_complete)) {
            StopTransfer(STOP_WINDOW_SEQUENCE);
            return;
        }
        _window = window;
        _packet = 0;
        _complete = false;
    }
    // A repeated packet or one that came too early is not stored, but the response below still
    // names the packet that is wanted.
    if (number == _packet && !_complete) {
        if (Logger::debugOn()) Logger::debug("ProcessPacket: Receive FTP Msg with packet in window: %d\n", number);
        const uint32_t received = static_cast<uint32_t>(std::min(length - 1, PACKET_SIZE));
        const uint32_t taken = std::min(received, _bytesLeft);
        // Bytes beyond the buffer count as received but are not kept.
        if (taken > 0 && static_cast<uint64_t>(_offset) + taken <= _context.data.getSize())
            std::memcpy(_context.data.getData() + _offset, data + 1, taken);
        _offset += taken;
        _bytesLeft -= taken;
        _packet = static_cast<uint8_t>(_packet + 1);
        // The sender delivered more than the range asked for, which ends the transfer as failed.
        if (taken < received) {
            StopTransfer(STOP_SEND_FAILED);
            return;
        }
        // A sender ends a range with a short packet, an empty one after whole packets:
        // answered, it lets the sender finish too.
        if (received < static_cast<uint32_t>(PACKET_SIZE)) {
            _complete = true;
            bool more = false;
            if (_requestType == REQ_RANDOM_READ) {
                ++_range;
                more = _range < _ranges.size();
                if (more) {
                    if (Logger::debugOn())
                        Logger::debug("ProcessPacket: Transfer for sector complete. Start Timer for next sector\n");
                    // Leaving EXCHANGING keeps late packets of this range out of the next one
                    // until the pause is over and the new position is set.
                    _state = RECEIVING_RANDOM;
                    startTimer(NEXT_SECTOR_MS, false);
                } else if (Logger::debugOn()) {
                    Logger::debug("ProcessPacket: Transfer for Random Access complete\n");
                }
            } else if (Logger::debugOn()) {
                Logger::debug("ProcessPacket: Transfer Complete");
            }
            if (!more) StopTransfer(STOP_RECEIVED);
        }
    }
    if (message.getServiceType() == lonstack::LT_REQUEST) {
        if (Logger::debugOn())
            Logger::debug("ProcessPacket: Send Response for FTP Msg with packet in window: %d\n", _packet);
        // Also reached after the transfer was found complete: the response goes out in this same
        // task, before the queued end runs.
        respondWith = _packet;
    }
}

// The first call decides the status; later ones are ignored until StartFileTransfer clears the
// flag.
void CLWFileTransfer::StopTransfer(int status)
{
    // The lock is held; the end runs on the worker, after what is queued now.
    if (_stopping) return;
    _stopping = true;
    post([this, status] { StopTransferTask(status); });
}

// Closes the packet exchange on the worker and hands the result to the driver's thread, where
// devices and data points may be used.
void CLWFileTransfer::StopTransferTask(int status)
{
    if (Logger::debugOn()) Logger::debug("StopTransferTask: FileStatus: %d\n", status);
    LonDriver* driver = nullptr;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _bytesLeft = 0;
        _handle = -1;
        _lastStop = status;
        stopTimer();
        driver = _driver;
    }
    const bool success = status == STOP_DONE || status == STOP_RECEIVED;
    base::MessageQueue* queue = driver ? driver->getMessageQueue() : nullptr;
    auto* message = new TransferReadyMessage(_alive, [success](CLWFileTransfer& engine) { engine.FileTransferReady(success); });
    // The queue takes over the message when push succeeds. Otherwise it still belongs here and is
    // deleted.
    if (!queue || !queue->push(message)) {
        delete message;
        // Without the driver's thread the transfer still ends, with nobody to report to.
        std::lock_guard<std::mutex> lock(_mutex);
        _readBeforeWrite = false;
        _context.data = base::Buffer();
        _done = true;
    }
}

// Ends a protocol transfer on the driver's thread: it tells the device that the exchange is over,
// then starts the write after a successful read before write, or restores the objects and reports.
void CLWFileTransfer::FileTransferReady(bool success)
{
    bool write = false;
    bool readBeforeWrite = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_done) return;
        if (Logger::debugOn()) Logger::debug("FileTransferReady: %s\n", success ? "true" : "false");
        stopTimer();
        // Tells the write proper from the read that precedes it, since _write is set for both.
        write = _write && !_readBeforeWrite;
        readBeforeWrite = _readBeforeWrite;
        _request[0] = success ? REQ_END : (write ? REQ_END_FAILED : REQ_END);
        _ready = success;
        if (Logger::debugOn())
            Logger::debug(success ? (write ? "FileTransferReady: WRITE OK\n" : "FileTransferReady: READ OK\n")
                                  : (write ? "FileTransferReady: WRITE FAILED\n" : "FileTransferReady: READ FAILED\n"));
    }
    sendRequest();
    DriverDevice* device = findDevice();
    if (readBeforeWrite && success && device) {
        FileTransferContext context;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            context = _context;
        }
        // The write proper: the file as read, with the data points' values put in.
        StartFileTransfer(device, context);
        return;
    }
    if (readBeforeWrite) {
        // A failed read of a sequential write writes nothing and fails the write.
        std::lock_guard<std::mutex> lock(_mutex);
        _ready = false;
    }
    if (write && success) {
        bool reset = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            reset = _context.resetDevice;
        }
        // Switches on the objects that disableObjects switched off, before a possible reset takes
        // the node away for a moment.
        enableObjects();
        if (reset) resetAndWait();
    }
    finish(device);
}

} // namespace lon_driver
} // namespace kest
