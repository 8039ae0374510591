/*
 * Serves a small fixed set of files to a remote node, either packet by packet or as a flat memory
 * area with a directory in front. An open request selects a file, a seek request selects a range,
 * and packets then travel in numbered windows whose last packet asks for an answer. One outgoing
 * message is in flight at a time, and its completion drives the next packet. Transfer state and
 * file contents are guarded by _mutex. Status records are queued under that lock and written to
 * the owner once it is released.
 */
#include "OXA_driver/FileXfer.h"

#include "kest/base/Logger.h"
#include "kest/util/BinaryUtils.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"
#include "platform/lonstack/values/LtMsgIn.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kest {
namespace lon_driver {

using base::Logger;
using lonstack::LtIncomingAddress;
using lonstack::LtMsgIn;
using lonstack::LtMsgOut;

namespace {

// Transaction timers of LonTalk by their 4-bit code.
constexpr int32_t TX_TIMER_MS[16] = {16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 3072};

// The constant of status bytes 1-2 and of directory byte 0.
constexpr uint8_t STATUS_KIND = 3;
constexpr uint8_t DIRECTORY_KIND = 0x20;

// The index is in bytes 1 and 2, high byte first, so it lies between 0 and 65535 and needs no
// check for negative values.
int32_t indexOf(const uint8_t* request) { return (request[1] << 8) | request[2]; }

// Fills from the last byte backwards: 300 in two bytes becomes 0x01, 0x2C. Higher bits that do not
// fit are dropped.
void putBig(uint8_t* out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) out[i] = static_cast<uint8_t>(value);
}

} // namespace

// Writes the queued status records when its scope ends. It must be declared before the lock on
// _mutex: locals are destroyed in reverse order, so the lock is gone when the owner is called.
// With the two swapped, a slow write to the network would hold up each thread that needs the
// transfer state.
class FileXfer::PublishedWriter {
public:
    explicit PublishedWriter(FileXfer& server) : _server(server) {}
    ~PublishedWriter() { _server.writePublished(); }
    // A copy would write a second time from its own destructor.
    PublishedWriter(const PublishedWriter&) = delete;
    PublishedWriter& operator=(const PublishedWriter&) = delete;

private:
    FileXfer& _server;
};

// The tag belongs to this object. The owner does not, and it may be null, which is why its uses
// are guarded.
FileXfer::FileXfer(FileXferOwner* owner) : _tag(new lonstack::LtMsgTag(MESSAGE_TAG)), _owner(owner) {}

FileXfer::~FileXfer() { delete _tag; }

lonstack::LtMsgTag* FileXfer::messageTag() { return _tag; }

bool FileXfer::createFile(int32_t fileIndex, uint16_t type, const char* name, const base::Buffer& data)
{
    if (fileIndex < 0 || fileIndex >= FILE_COUNT || data.getSize() > static_cast<uint32_t>(MAX_FILE_SIZE))
        return false;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Files follow the directory, in the order they are made.
    uint32_t address = DIRECTORY_ADDRESS + DIRECTORY_SIZE;
    // Files not yet made count as zero bytes. If the first file has 100 bytes, the second starts
    // 100 bytes after the end of the directory.
    for (const Entry& entry : _files) address += entry.data.getSize();
    Entry& entry = _files[static_cast<size_t>(fileIndex)];
    entry.path = name ? name : "";
    // The short name is for the directory answer, while the full path is kept to open the file on
    // disk.
    entry.name = entry.path.substr(0, NAME_LENGTH);
    entry.type = type;
    entry.address = static_cast<uint16_t>(address);
    entry.data = data;
    return true;
}

// The caller must hold _mutex. The sum is made in 64 bits so that a large offset cannot wrap round
// to a small one. A length of zero does not fit, so empty reads and writes are refused.
bool FileXfer::fits(int32_t fileIndex, int32_t offset, int64_t length) const
{
    if (fileIndex < 0 || fileIndex >= FILE_COUNT || offset < 0 || length <= 0) return false;
    return static_cast<int64_t>(offset) + length <= _files[static_cast<size_t>(fileIndex)].data.getSize();
}

// Serves the bytes in memory, not those on disk, and leaves out unchanged when the range is
// refused.
bool FileXfer::readFromFile(int32_t fileIndex, int32_t offset, int32_t length, base::Buffer& out) const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!fits(fileIndex, offset, length)) return false;
    const base::Buffer& data = _files[static_cast<size_t>(fileIndex)].data;
    out = base::Buffer(data.getData() + offset, static_cast<uint32_t>(length));
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[FileXfer::readFromFile] FileIndex: '%d', Offset: %d, Data: '%s'\n", fileIndex, offset,
                      util::BinaryUtils::toString(out).c_str());
    return true;
}

// Changes only the bytes in memory. Unlike writeDirectMemory it does not tell the owner, and
// nothing is saved to disk here.
bool FileXfer::writeToFile(int32_t fileIndex, int32_t offset, const base::Buffer& data)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!fits(fileIndex, offset, data.getSize())) return false;
    std::memcpy(_files[static_cast<size_t>(fileIndex)].data.getData() + offset, data.getData(), data.getSize());
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[FileXfer::writeToFile] FileIndex: '%d', Offset: %d, Data: '%s'\n", fileIndex, offset,
                      util::BinaryUtils::toString(data).c_str());
    return true;
}

std::array<uint8_t, FileXfer::DIRECTORY_SIZE> FileXfer::getDirectory() const
{
    std::array<uint8_t, DIRECTORY_SIZE> out{};
    out[0] = DIRECTORY_KIND;
    out[1] = FILE_COUNT;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    for (size_t i = 0; i < _files.size(); ++i) {
        const Entry& entry = _files[i];
        // Each file takes six bytes after the two-byte head: size, type and address. File 1
        // therefore has its size at 8, its type at 10 and its address at 12.
        putBig(&out[2 + 6 * i], entry.data.getSize(), 2);
        putBig(&out[4 + 6 * i], entry.type, 2);
        putBig(&out[6 + 6 * i], entry.address, 2);
    }
    return out;
}

// A read must lie wholly inside the directory or wholly inside one file. A range that crosses from
// one into the next is refused even though the addresses adjoin.
bool FileXfer::readDirectMemory(int32_t address, uint8_t* data, int32_t length) const
{
    if (!data || length <= 0 || address < DIRECTORY_ADDRESS || static_cast<int64_t>(address) + length >= 65535)
        return false;
    if (address < DIRECTORY_ADDRESS + DIRECTORY_SIZE) {
        if (address + length > DIRECTORY_ADDRESS + DIRECTORY_SIZE) return false;
        // The directory is not stored but built for each read, so it shows the files as they are
        // now.
        const auto directory = getDirectory();
        std::memcpy(data, directory.data() + (address - DIRECTORY_ADDRESS), static_cast<size_t>(length));
        return true;
    }
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    for (const Entry& entry : _files) {
        const int64_t size = entry.data.getSize();
        // A file that was not made has no bytes and is passed over.
        if (size > 0 && address >= entry.address && address + length <= entry.address + size) {
            std::memcpy(data, entry.data.getData() + (address - entry.address), static_cast<size_t>(length));
            return true;
        }
    }
    return false;
}

bool FileXfer::writeDirectMemory(int32_t address, const uint8_t* data, int32_t length)
{
    if (!data || length <= 0 || address < 0 || static_cast<int64_t>(address) + length >= 65535) return false;
    // Refuses any overlap, not just a start inside the directory: two bytes written from one below
    // DIRECTORY_ADDRESS would change its first byte.
    if (address < DIRECTORY_ADDRESS + DIRECTORY_SIZE && address + length > DIRECTORY_ADDRESS) {
        Logger::debug("[FileXfer::writeDirectMemory] Write Directory to Offset: %d Length: %d, Address: %p should FAIL\n",
                      address - DIRECTORY_ADDRESS, length, static_cast<const void*>(data));
        return false;
    }
    std::unique_lock<std::recursive_mutex> lock(_mutex);
    // Only the value file (index 1, type 1) takes writes through memory.
    Entry& entry = _files[1];
    const int64_t size = entry.data.getSize();
    if (entry.type != 1 || size == 0 || address < entry.address || address + length > entry.address + size)
        return false;
    const int32_t offset = address - entry.address;
    std::memcpy(entry.data.getData() + offset, data, static_cast<size_t>(length));
    // The owner is called with _mutex held. A call back into this object from the same thread gets
    // through because the mutex is recursive, but another thread would wait.
    if (_owner) _owner->fileRegionWritten(1, offset, length, data);
    return true;
}

std::array<uint8_t, FileXfer::STATUS_SIZE> FileXfer::getStatusRecord() const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _status;
}

int32_t FileXfer::getOpenHandle() const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _handle;
}

// Returns the file index as the handle, or -1. The caller must hold _mutex. A file with no bytes
// cannot be opened, since its size is fixed by createFile and a transfer does not let it grow.
int32_t FileXfer::openFile(int32_t fileIndex, uint8_t requestType)
{
    _offset = 0;
    if (fileIndex < 0 || fileIndex >= FILE_COUNT) return -1;
    Entry& entry = _files[static_cast<size_t>(fileIndex)];
    const uint32_t size = entry.data.getSize();
    if (size == 0 || entry.path.empty() || size > static_cast<uint32_t>(MAX_FILE_SIZE)) return -1;
    _fileSize = size;
    // The whole file is due until seek narrows it to a range.
    _bytesLeft = size;
    // A write does not touch the disk yet. closeFile saves the bytes when the transfer ends well.
    if (requestType == WRITE || requestType == RANDOM_WRITE) return fileIndex;
    if (requestType != READ && requestType != RANDOM_READ) return -1;
    // A read serves what is on disk now; a shorter file leaves the rest as it was.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(entry.path.c_str(), "rb"), &std::fclose);
    if (!file) return -1;
    // Reads at most size bytes, so a file that has grown on disk is served cut to its declared
    // size.
    const size_t got = std::fread(entry.data.getData(), 1, size, file.get());
    (void)got;
    return fileIndex;
}

// Returns false only when a save was tried and failed. An aborted transfer, a read or no open file
// leaves nothing to save and counts as success. It relies on _requestType still being that of the
// open file.
bool FileXfer::closeFile(bool aborted)
{
    bool saved = true;
    if (!aborted && !isReadType() && _handle >= 0 && _handle < FILE_COUNT) {
        const Entry& entry = _files[static_cast<size_t>(_handle)];
        std::FILE* file = std::fopen(entry.path.c_str(), "wb");
        saved = file != nullptr;
        if (file) {
            saved = std::fwrite(entry.data.getData(), 1, entry.data.getSize(), file) == entry.data.getSize();
            // fclose writes out what is still buffered, so its failure also means the file was not
            // saved. It stands first in the condition so that the file is closed even after a
            // short write.
            saved = std::fclose(file) == 0 && saved;
        }
        if (!saved) Logger::error("[FileXfer::closeFile] could not save file %d\n", _handle);
    }
    _bytesLeft = 0;
    return saved;
}

bool FileXfer::setAddressInfo(const LtIncomingAddress& address)
{
    if (address.getDomainIndex() == LtIncomingAddress::FLEX_DOMAIN) return false;
    lonstack::LtDomainConfiguration own;
    if (_owner) _owner->fileDomainConfig(own);
    // Bytes 5 to 10 hold the domain id. A one-byte domain fills byte 5, and clearing first keeps
    // remains of a longer id or of a directory answer out of the others.
    std::memset(&_status[5], 0, 6);
    const lonstack::LtDomain& domain = address.getDomain();
    std::memcpy(&_status[5], domain.getData(), static_cast<size_t>(std::min(domain.getLength(), 6)));
    _status[11] = static_cast<uint8_t>(domain.getLength());
    _status[12] = static_cast<uint8_t>(own.getSubnet());
    _status[13] = static_cast<uint8_t>(own.getNode());
    return true;
}

// Resets windows and pending stops but not _inFlight: a message still with the stack has to be
// waited for before another is sent. The open file and the position are left to openFile and seek.
void FileXfer::clearTransfer()
{
    _stopPending = false;
    _pendingStop = 0;
    _window = 0;
    _packetNumber = 0;
    _complete = false;
    _windowEnd = false;
    _packetsInWindow = 0;
    _sendPending = false;
    _lastPacketLength = 0;
}

void FileXfer::setStatusHeader(int32_t fileIndex)
{
    putBig(&_status[1], STATUS_KIND, 2);
    putBig(&_status[3], static_cast<uint32_t>(fileIndex), 2);
}

void FileXfer::OpenFileForTransfer(const uint8_t* request, int32_t length, const LtIncomingAddress& address)
{
    if (!request || length < REQUEST_SIZE) return;
    PublishedWriter published(*this);
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Remembered even when the request is then refused, because a later seek takes its file index
    // and type from here. _request, in contrast, changes only when a file was opened.
    std::memcpy(_lastRequest.data(), request, REQUEST_SIZE);
    const int32_t fileIndex = indexOf(request);
    setStatusHeader(fileIndex);
    const uint8_t type = request[0];
    switch (type) {
    case READ:
    case WRITE:
    case RANDOM_READ:
    case RANDOM_WRITE:
        if (!setAddressInfo(address)) return;
        clearTransfer();
        // Another file left open is dropped unsaved.
        _handle = -1;
        _requestType = type;
        _handle = openFile(fileIndex, type);
        if (_handle >= 0) {
            // start_transfer reads its settings from _request, so the copy must come first.
            std::memcpy(_request.data(), request, REQUEST_SIZE);
            start_transfer();
        } else {
            _status[0] = OPEN_FAILED;
        }
        break;
    case DIRECTORY:
        if (fileIndex < FILE_COUNT) {
            const Entry& entry = _files[static_cast<size_t>(fileIndex)];
            _status[0] = DIRECTORY_ANSWER;
            // These 22 bytes are the name at 5 to 20, the size at 21 to 24 and the type at 25 and
            // 26. They overlap the address bytes that setAddressInfo writes for a transfer.
            std::memset(&_status[5], 0, 22);
            std::memcpy(&_status[5], entry.name.data(), std::min<size_t>(entry.name.size(), NAME_LENGTH));
            putBig(&_status[21], entry.data.getSize(), 4);
            putBig(&_status[25], entry.type, 2);
        } else if (fileIndex == FILE_COUNT) {
            // The index just past the last file is answered with a blank entry, while higher ones
            // get NO_SUCH_FILE.
            _status[0] = DIRECTORY_ANSWER;
            std::memset(&_status[5], 0, 22);
        } else {
            _status[0] = NO_SUCH_FILE;
        }
        break;
    case END:
    case END2:
        stop_transfer(0);
        break;
    default:
        return;
    }
    publishStatus();
}

void FileXfer::start_transfer()
{
    _authenticated = _request[10] != 0;
    if (isReadType()) {
        _request[6] &= 0xFE; // replies go out in domain 0
        _priority = _request[11] != 0;
        // Only a whole-file read starts sending by itself. A random read waits until a seek names
        // the range.
        _sendPending = _requestType == READ;
    }
    _status[0] = (_requestType == RANDOM_READ || _requestType == RANDOM_WRITE) ? RANDOM_READY : RUNNING;
}

// Limits the range to what the file holds: in a file of 100 bytes, position 90 with length 40
// leaves 10 bytes. A position at or past the end is refused.
bool FileXfer::seek(uint32_t position, uint16_t length)
{
    _offset = position;
    if (position >= _fileSize) return false;
    _bytesLeft = std::min<uint32_t>(length, _fileSize - position);
    return true;
}

void FileXfer::SeekFileForTransfer(const uint8_t* position, int32_t length, const LtIncomingAddress& address)
{
    if (!position || length < POSITION_SIZE) return;
    PublishedWriter published(*this);
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Four bytes of position, then two of length, high byte first: 00 00 01 2C is position 300.
    _position = (static_cast<uint32_t>(position[0]) << 24) | (static_cast<uint32_t>(position[1]) << 16) |
                (static_cast<uint32_t>(position[2]) << 8) | position[3];
    _positionLength = static_cast<uint16_t>((position[4] << 8) | position[5]);
    const int32_t fileIndex = indexOf(_lastRequest.data());
    const int32_t statusIndex = (_status[3] << 8) | _status[4];
    // Worked out now because stop_transfer below may close the file and reset _handle.
    const bool random = _handle >= 0 && (_requestType == RANDOM_READ || _requestType == RANDOM_WRITE);
    if ((fileIndex == statusIndex || _complete) && _handle >= 0) {
        _status[0] = RUNNING;
        if (random) {
            // A new range starts its windows afresh on the open file.
            const bool inFlight = _inFlight;
            clearTransfer();
            _inFlight = inFlight;
        }
        if (isReadType()) _sendPending = true;
        if (!seek(_position, _positionLength)) stop_transfer(SEEK_REFUSED);
    } else {
        stop_transfer(SEEK_REFUSED);
    }
    // Queues a copy of the record, so the header and status changes that follow do not alter what
    // this one says.
    publishStatus();
    setStatusHeader(fileIndex);
    if (random) {
        if (_requestType == RANDOM_WRITE) publishStatus();
        return;
    }
    const uint8_t type = _lastRequest[0];
    if (type != READ && type != WRITE) return;
    // A whole-file transfer starts again from the beginning.
    if (!setAddressInfo(address)) {
        Logger::debug("[FileXfer::SeekFileForTransfer] Address not correct\n");
        return;
    }
    clearTransfer();
    _requestType = type;
    _handle = openFile(fileIndex, type);
    Logger::debug("[FileXfer::SeekFileForTransfer] Index: %d, Request: %d, Handle: %d\n", fileIndex, type, _handle);
    if (_handle >= 0) {
        Logger::debug("[FileXfer::SeekFileForTransfer] Open OK for Index: %d, Request: %d, Handle: %d\n", fileIndex,
                      type, _handle);
        std::memcpy(_request.data(), _lastRequest.data(), REQUEST_SIZE);
        start_transfer();
    } else {
        _status[0] = OPEN_FAILED;
    }
    publishStatus();
}

// The caller must hold _mutex. Does nothing while a message is in flight, so each packet waits for
// the completion of the one before.
void FileXfer::send_next_packet()
{
    if (_handle < 0 || _inFlight) return;
    const uint8_t number = _packetNumber;
    if (number >= WINDOW_PACKETS) return;
    int32_t length = PACKET_SIZE;
    // This packet was built earlier and the requester lacks it, so it is sent again from _packets
    // without moving the file position. Only the last one built can be shorter than PACKET_SIZE.
    if (number < _packetsInWindow) {
        if (number + 1 == _packetsInWindow) length = _lastPacketLength;
    } else {
        const Entry& entry = _files[static_cast<size_t>(_handle)];
        length = static_cast<int32_t>(std::min<uint32_t>(_bytesLeft, PACKET_SIZE));
        if (length > 0) std::memcpy(_packets[number].data(), entry.data.getData() + _offset, static_cast<size_t>(length));
        _offset += static_cast<uint32_t>(length);
        _bytesLeft -= static_cast<uint32_t>(length);
        _packetsInWindow = static_cast<uint8_t>(number + 1);
        _lastPacketLength = length;
        // A short packet marks the end. A file that is an exact multiple of PACKET_SIZE therefore
        // ends with a packet without data: two full packets are followed by an empty third.
        _complete = length < PACKET_SIZE;
        _windowEnd = _packetsInWindow == WINDOW_PACKETS || _complete;
    }
    const bool windowEnd = _windowEnd && number + 1 == _packetsInWindow;
    LtMsgOut* message = _owner ? _owner->fileMsgAlloc(_priority) : nullptr;
    if (!message) {
        stop_transfer(SEND_FAILED);
        return;
    }
    message->setTag(_tag);
    message->setAuthenticated(_authenticated);
    message->setCode(MESSAGE_CODE);
    message->setPriority(_priority);
    // Byte 6 holds the domain index in bit 0 and the node above it, and byte 9 the subnet. The
    // high half of byte 8 selects the timer, so 0x40 gives entry 4, 64 ms. The high half of byte 7
    // is the retry count.
    message->getAddress().setSubnetNode(_request[6] & 0x01, _request[9], _request[6] >> 1, TX_TIMER_MS[_request[8] >> 4],
                                        _request[7] >> 4);
    // Only the last packet of a window goes out as a request, and its answer tells which packets
    // arrived.
    if (windowEnd)
        message->setServiceType(lonstack::LT_REQUEST);
    else if (!_authenticated)
        message->setServiceType(lonstack::LT_UNACKD);
    uint8_t data[1 + PACKET_SIZE];
    // The window is in the high half and the packet number in the low half: window 0x20 with
    // packet 3 gives 0x23.
    data[0] = static_cast<uint8_t>(_window | number);
    std::memcpy(data + 1, _packets[number].data(), static_cast<size_t>(length));
    message->setData(data, 1 + length);
    _packetNumber = static_cast<uint8_t>(number + 1);
    _inFlight = true;
    if (!_owner->fileMsgSend(message)) {
        // Must be cleared before the stop, which would otherwise be put off until a completion
        // that will not come.
        _inFlight = false;
        stop_transfer(SEND_FAILED);
    }
}

// Runs the step after a sent message is done: it carries out a stop that was put off, moves to the
// next window when this one has arrived, and sends the next packet while the transfer is running.
void FileXfer::abort_transfer()
{
    PublishedWriter published(*this);
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    Logger::debug("[FileXfer::abort_transfer]\n");
    _inFlight = false;
    if (_stopPending) {
        stop_transfer(_pendingStop);
        return;
    }
    // False when respArrives has set _packetNumber back. The window then stays, and sending
    // resumes at the missing packet.
    if (_windowEnd && _packetNumber >= _packetsInWindow) {
        // The window number wraps: 0xF0 is followed by 0x00.
        _window = static_cast<uint8_t>((_window + 0x10) & 0xF0);
        _packetNumber = 0;
        _packetsInWindow = 0;
        _windowEnd = false;
        if (_complete) {
            if (_requestType == RANDOM_READ) {
                // The file stays open, ready for the next seek.
                _status[0] = RANDOM_READY;
                if (!_sendPending) publishStatus();
            } else {
                stop_transfer(0);
            }
        }
    }
    if (_status[0] == RUNNING) send_next_packet();
}

void FileXfer::messageFailed()
{
    PublishedWriter published(*this);
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Cleared first so that the stop takes effect now and is not merely noted.
    _inFlight = false;
    stop_transfer(PACKET_FAILED);
}

// Only moves _packetNumber back and sends nothing itself. For an answered request it must run
// before abort_transfer, which judges by that number whether the window is done. After six
// packets, an answer of 3 makes packet 3 the next one.
void FileXfer::respArrives(const lonstack::LtRespIn* response)
{
    if (!response) return;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // The requester answers with the first packet it lacks.
    _packetNumber = std::min<uint8_t>(_packetNumber, static_cast<uint8_t>(response->getCode()));
}

void FileXfer::continueSending()
{
    PublishedWriter published(*this);
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_sendPending && !_inFlight) {
        // Cleared before sending so that one seek or open starts the sending once.
        _sendPending = false;
        send_next_packet();
    }
}

// False means the message is not for a running write and may be someone else's. True means it was
// taken, even when it was empty or ended the transfer.
bool FileXfer::handleMsgArrives(LtMsgIn* message)
{
    if (!message || message->getCode() != MESSAGE_CODE) return false;
    PublishedWriter published(*this);
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Packets come in only for a write; during a read they would change the served file.
    if (_handle < 0 || (_requestType != WRITE && _requestType != RANDOM_WRITE)) return false;
    if (message->getDataLength() < 1) return true;
    const uint8_t* data = message->getData();
    if (Logger::_logLevel >= Logger::DEBUG) {
        Logger::debug("[FileXfer::handleMsgArrives] MsgData: '%02X%02X'\n", data[0],
                      message->getDataLength() > 1 ? data[1] : 0);
        Logger::debug("[FileXfer::handleMsgArrives] rcvd window: %d, window: %d\n", data[0] & 0xF0, _window);
    }
    const uint8_t window = data[0] & 0xF0;
    if (window != _window) {
        // Only the following window is accepted, and only after the current one is full or the
        // data complete. From 0x20 a packet of 0x30 moves on, while one of 0x40 stops the
        // transfer.
        const uint8_t next = static_cast<uint8_t>((_window + 0x10) & 0xF0);
        if (window != next || (_packetNumber < WINDOW_PACKETS && !_complete)) {
            stop_transfer(WINDOW_SEQUENCE);
            return true;
        }
        _window = window;
        _packetNumber = 0;
        _complete = false;
    }
    process_packet(*message);
    if (_sendPending && !_inFlight) {
        _sendPending = false;
        send_next_packet();
    }
    return true;
}

// Needs an open file and _mutex held. Returns the number of bytes stored, which is less than
// length when the packet exceeds the range or the file: 20 bytes with 12 left store 12, and
// process_packet then ends the transfer.
int32_t FileXfer::writePacketData(const uint8_t* data, int32_t length)
{
    Entry& entry = _files[static_cast<size_t>(_handle)];
    // Never beyond the file's bytes: a position past its end leaves no room.
    const uint32_t size = static_cast<uint32_t>(entry.data.getSize());
    const uint32_t room = _offset < size ? size - _offset : 0;
    const int32_t written = static_cast<int32_t>(
        std::min<uint32_t>(std::min<uint32_t>(static_cast<uint32_t>(length), _bytesLeft), room));
    if (written <= 0) return 0;
    std::memcpy(entry.data.getData() + _offset, data, static_cast<size_t>(written));
    if (_owner) _owner->fileRegionWritten(_handle, static_cast<int32_t>(_offset), written, data);
    _offset += static_cast<uint32_t>(written);
    _bytesLeft -= static_cast<uint32_t>(written);
    return written;
}

void FileXfer::process_packet(LtMsgIn& message)
{
    const uint8_t* data = message.getData();
    const uint8_t number = data[0] & 0x0F;
    // A repeated packet or one after a gap is not stored, but it can still be answered below. If
    // packet 2 is due and a request with 3 arrives, the answer is 2 and the sender can go back.
    if (number == _packetNumber && _handle >= 0) {
        const int32_t length = std::min(message.getDataLength() - 1, PACKET_SIZE);
        if (writePacketData(data + 1, length) < length) {
            stop_transfer(SEND_FAILED);
        } else if (_bytesLeft == 0) {
            _complete = true;
            if (_requestType == RANDOM_WRITE) {
                _status[0] = RANDOM_READY;
                publishStatus();
            } else {
                // The last byte is in, so the file is saved and closed before the answer goes out.
                stop_transfer(CLOSE);
            }
        }
        // Counted after the last packet too, so the answer tells the sender that it arrived.
        _packetNumber = static_cast<uint8_t>(_packetNumber + 1);
    }
    if (message.getServiceType() != lonstack::LT_REQUEST) return;
    if (_authenticated && !message.isAuthenticated()) {
        stop_transfer(UNAUTHENTICATED);
        return;
    }
    if (!_owner) return;
    lonstack::LtRespOut* response = _owner->fileRespAlloc(&message);
    if (!response) return;
    response->setCode(_packetNumber);
    _owner->fileRespSend(response);
}

// Ends a transfer in two steps. A code below CLOSE sets the status but leaves the file open and
// notes CLOSE for the next stop, while a code from CLOSE up closes the file at once. Only CLOSE
// itself saves a written file, and higher codes drop it. The caller must hold _mutex.
void FileXfer::stop_transfer(uint8_t code)
{
    Logger::debug("[FileXfer::stop_transfer] Status: '%d'\n", code);
    // The stack still has a message, so the stop is only noted. A later stop in the meantime
    // replaces the noted code.
    if (_inFlight) {
        _stopPending = true;
        _pendingStop = code;
        return;
    }
    // This is where a second stop becomes the noted CLOSE: after a finished whole-file read, the
    // requester's END closes the file.
    if (code < CLOSE && _stopPending) code = _pendingStop;
    _stopPending = false;
    _pendingStop = 0;
    uint8_t status = static_cast<uint8_t>(code & 63);
    if (code >= CLOSE) {
        // A file that should have been saved and was not is a failed transfer, not a done one.
        if (!closeFile(code != CLOSE) && status == STOPPED) status = SEND_FAILED;
        _handle = -1;
    } else {
        _stopPending = true;
        _pendingStop = CLOSE;
    }
    _sendPending = false;
    _status[0] = status;
    publishStatus();
}

// The caller must hold _mutex. The record is copied with a running number and left for
// writePublished. Without an owner nothing is queued, which is why writePublished can use _owner
// unchecked.
void FileXfer::publishStatus()
{
    if (!_owner) return;
    _unwritten.push_back({++_publishedCount, _status});
    _owner->armFileTimer(CONTINUATION_MS);
}

void FileXfer::writePublished()
{
    std::vector<Published> records;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (_unwritten.empty()) return;
        // Taking the whole list in one step lets other threads queue new records while these are
        // written.
        records.swap(_unwritten);
    }
    // Keeps writers in turn without holding _mutex. If one thread took record 4 and another wrote
    // record 5 first, _writtenUpTo is 5 and record 4 is skipped, so an old status does not replace
    // a newer one.
    std::lock_guard<std::mutex> order(_writeMutex);
    for (const Published& published : records) {
        // Another thread got a later record out first: this one is out of date.
        if (published.sequence <= _writtenUpTo) continue;
        _writtenUpTo = published.sequence;
        _owner->writeFileStatus(published.record.data(), STATUS_SIZE);
    }
}

void FileXfer::handleObjectRequest(const uint8_t* value, int32_t length)
{
    if (!value || length < 3) return;
    // The first two bytes are echoed and 0x02 stands for requests not listed below. A value of 00
    // 01 05 is answered with 00 01 04 00 0C 00.
    uint8_t answer[6] = {value[0], value[1], 0x02, 0, 0, 0};
    switch (value[2]) {
    case 0:
    case 2:
    case 7:
    case 9: answer[2] = 0x00; break;
    case 1: answer[2] = 0x04; break;
    case 5:
        answer[2] = 0x04;
        answer[4] = 0x0C;
        break;
    default: break;
    }
    // The answer depends on nothing the lock guards, and its write may wait for the network.
    if (_owner) _owner->writeObjectStatus(answer, 6);
}

} // namespace lon_driver
} // namespace kest
