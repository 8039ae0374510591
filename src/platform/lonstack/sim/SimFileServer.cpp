/*
 * Serves a node's files to a client in numbered packets, for reading and for writing. A request
 * opens a file or asks for a directory entry, a position picks a range, and a status is published
 * along the way. In a read, the completion of one packet triggers the next, and a response can
 * step back to resend; in a write, arriving packets fill an image that goes to memory when a short
 * packet ends it. The event methods hold one non-recursive mutex while they call the host, so the
 * host must not call back into them on the same thread.
 */
#include "platform/lonstack/sim/SimFileServer.h"

#include <algorithm>
#include <cstring>

namespace lonstack {
namespace sim {

namespace {

// [P] transmit timer codes of the request's byte 8.
const int kTxTimerMs[16] = {16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536, 2048, 3072};

constexpr int kStopClose = 64;     // [P] a stop code from here on closes the file
constexpr int kStatusConstant = 3; // [P] status bytes 1-2
constexpr int kNameLength = 16;

// Request bytes. [P]
constexpr int kReqType = 0;
constexpr int kReqIndex = 1;
constexpr int kReqNode = 6;     // bits 7-1 the node
constexpr int kReqRetries = 7;  // high nibble
constexpr int kReqTimer = 8;    // high nibble
constexpr int kReqSubnet = 9;
constexpr int kReqAuthenticated = 10;
constexpr int kReqPriority = 11;
// Status bytes. [P]
constexpr int kStCode = 0;
constexpr int kStIndex = 3;
constexpr int kStDetail = 5;

void put16(byte* at, int value)
{
    at[0] = static_cast<byte>(value >> 8);
    at[1] = static_cast<byte>(value);
}

} // namespace

void FileServer::publish() { _host.publishStatus(_status, STATUS_LENGTH); }

void FileServer::setAddress(int index)
{
    put16(_status + 1, kStatusConstant);
    put16(_status + kStIndex, index);
}

// Puts the node's own address in the receiving domain into the status detail: the domain id
// zero-padded to 6 bytes, its length, the subnet and the node. On false the detail is unchanged.
bool FileServer::takeReceivingDomain(const LtIncomingAddress& from)
{
    // A flex domain has no address to report: the request is not taken.
    if (from.isFlexDomain()) return false;
    int subnet = 0;
    int node = 0;
    if (!_host.ownAddress(from.getDomainIndex(), subnet, node)) return false;
    byte* detail = _status + kStDetail;
    std::memset(detail, 0, STATUS_LENGTH - kStDetail);
    const LtDomain& domain = from.getDomain();
    std::memcpy(detail, domain.getData(), static_cast<size_t>(std::min(domain.getLength(), 6)));
    detail[6] = static_cast<byte>(domain.getLength());
    detail[7] = static_cast<byte>(subnet);
    detail[8] = static_cast<byte>(node);
    return true;
}

void FileServer::onRequest(const byte* value, int length, const LtIncomingAddress& from)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (length != REQUEST_LENGTH) return;
    const int type = value[kReqType];
    const int index = (value[kReqIndex] << 8) | value[kReqIndex + 1];
    setAddress(index);
    switch (type) {
    case READ:
    case WRITE:
    case RANDOM_READ:
    case RANDOM_WRITE: {
        // Comes before the resets below, so that a request not taken leaves an open file's
        // transfer state alone.
        if (!takeReceivingDomain(from)) return;
        _handle = -1;
        _pendingStop = -1;
        _window = _packet = _filled = 0;
        _complete = _inFlight = _sentWindowEnd = _sendPending = false;
        if (index >= static_cast<int>(_files.size())) {
            _status[kStCode] = CANNOT_OPEN;
            break;
        }
        std::memcpy(_request, value, REQUEST_LENGTH);
        _handle = index;
        _type = type;
        _offset = 0;
        _left = _files[static_cast<size_t>(index)].size;
        _authenticated = value[kReqAuthenticated] != 0;
        _priority = readType() && value[kReqPriority] != 0;
        // A plain read starts at once; a random read waits for onPosition to choose the range.
        _sendPending = type == READ;
        if (!readType()) {
            // The image starts as the file's present content because all of it is written back at
            // the end: a write shorter than the file keeps the old tail.
            _incoming.resize(static_cast<size_t>(_left));
            if (_left > 0) _host.readBytes(_files[static_cast<size_t>(index)].address, _incoming.data(), _left);
        }
        _status[kStCode] = type == READ || type == WRITE ? RUNNING : RANDOM_READY;
        break;
    }
    case DIRECTORY: {
        byte* detail = _status + kStDetail;
        std::memset(detail, 0, STATUS_LENGTH - kStDetail);
        const int count = static_cast<int>(_files.size());
        // The index after the last answers with an empty entry: the end.
        _status[kStCode] = index <= count ? DIRECTORY_ANSWER : NO_SUCH_FILE;
        if (index < count) {
            const File& file = _files[static_cast<size_t>(index)];
            // A name of 16 or more characters fills the field without a closing zero.
            std::memcpy(detail, file.name.data(), std::min(file.name.size(), static_cast<size_t>(kNameLength)));
            detail[16] = static_cast<byte>(static_cast<uint32_t>(file.size) >> 24);
            detail[17] = static_cast<byte>(file.size >> 16);
            detail[18] = static_cast<byte>(file.size >> 8);
            detail[19] = static_cast<byte>(file.size);
            put16(detail + 20, file.type);
        }
        break;
    }
    case END:
    case END_FAILED: stop(STOPPED); return;
    default: return;
    }
    publish();
    // Follows publish, so that the host gets the status before the first packet.
    continueSending();
}

void FileServer::onPosition(const byte* value, int length)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (length != POSITION_LENGTH || _handle < 0) return;
    // The shifts are unsigned because a top byte of 0x80 or more would overflow an int; such a
    // position turns negative and is refused below.
    const int position = static_cast<int>((static_cast<uint32_t>(value[0]) << 24) | (static_cast<uint32_t>(value[1]) << 16) |
                                          (static_cast<uint32_t>(value[2]) << 8) | value[3]);
    const int count = (value[4] << 8) | value[5];
    const int size = _files[static_cast<size_t>(_handle)].size;
    if (position < 0 || position >= size) {
        stop(SEEK_REFUSED);
        return;
    }
    // A range of the open file: sent for a read, taken for a write. Window
    // numbers go on, so that the client takes the next range's first window.
    _offset = position;
    // A range past the end is cut: size 100, position 90 and count 50 leave 10 bytes.
    _left = std::min(count, size - position);
    _packet = _filled = 0;
    _complete = false;
    _status[kStCode] = RUNNING;
    _sendPending = readType();
    setAddress(_handle);
    publish();
    continueSending();
}

void FileServer::continueSending()
{
    if (!_sendPending || _inFlight || _handle < 0) return;
    _sendPending = false;
    sendNext();
}

// Sends the packet numbered _packet. Once that has caught up with _filled, one more packet is read
// into the window's buffer; after onResponse has moved it back, the buffered packets go again
// without a new read.
void FileServer::sendNext()
{
    if (_packet >= _filled) {
        if (_filled >= WINDOW_PACKETS) return;
        const int n = std::min(_left, PACKET_SIZE);
        if (n > 0) _host.readBytes(_files[static_cast<size_t>(_handle)].address + _offset, _buffer[_filled], n);
        _offset += n;
        _left -= n;
        _lastLength = n;
        // Only a short packet marks the end, so a range of exactly two full packets goes out as
        // two full ones and an empty one.
        _complete = n < PACKET_SIZE;
        ++_filled;
    }
    const int packet = _packet;
    const bool last = packet == _filled - 1;
    const int length = last ? _lastLength : PACKET_SIZE;
    const bool windowEnd = last && (_filled == WINDOW_PACKETS || _complete);
    std::vector<byte> data(static_cast<size_t>(1 + length));
    // The window is the high nibble and the packet the low one: window 0x20 and packet 3 give
    // 0x23.
    data[0] = static_cast<byte>(_window | packet);
    std::memcpy(data.data() + 1, _buffer[packet], static_cast<size_t>(length));
    LtOutgoingAddress to;
    // A nibble cannot leave the 16-entry timer table; a timer byte of 0x50 picks entry 5, 96 ms.
    to.setSubnetNode(0, _request[kReqSubnet], _request[kReqNode] >> 1, kTxTimerMs[_request[kReqTimer] >> 4],
                     _request[kReqRetries] >> 4);
    // The window's last packet is a request, since its response names the packet the receiver
    // still lacks. LonTalk does not authenticate unacknowledged messages, so the others are
    // acknowledged when authentication is on.
    const int service = windowEnd ? LT_REQUEST : (_authenticated ? LT_ACKD : LT_UNACKD);
    if (!_host.sendPacket(to, service, _authenticated, _priority, data)) {
        stop(SEND_FAILED);
        return;
    }
    ++_packet;
    _inFlight = true;
    _sentWindowEnd = windowEnd;
}

void FileServer::onCompletion(bool success)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_inFlight) return;
    _inFlight = false;
    if (!success) {
        stop(PACKET_FAILED);
        return;
    }
    // A stop asked for while the packet was in flight takes effect here, before anything more is
    // sent.
    if (_pendingStop >= 0) {
        stop(_pendingStop);
        return;
    }
    // The window is done only if no response moved _packet back; otherwise sendNext below resends.
    // Window numbers wrap from 0xF0 to 0.
    if (_sentWindowEnd && _packet >= _filled) {
        _window = (_window + 16) & 0xF0;
        _packet = _filled = 0;
        if (_complete) {
            if (_type == RANDOM_READ) {
                _status[kStCode] = RANDOM_READY;
                publish();
            } else {
                stop(STOPPED);
            }
            return;
        }
    }
    if (_status[kStCode] == RUNNING) sendNext();
}

// Has to run before onCompletion of the same request, which would otherwise go on to the next
// window. With three packets sent, code 1 makes packets 1 and 2 go again, while code 3 changes
// nothing.
void FileServer::onResponse(int code)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The first packet the receiver lacks: from there on again.
    if (code >= 0 && code < _packet) _packet = code;
}

void FileServer::onPacket(LtMsgIn* message)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_handle < 0 || readType() || message->getDataLength() < 1) return;
    const byte* data = message->getData();
    const int window = data[0] & 0xF0;
    const int packet = data[0] & 0x0F;
    if (window != _window) {
        // The next window may begin only when the current one is full or was ended by a short
        // packet.
        const bool next = window == ((_window + 16) & 0xF0) && (_packet == WINDOW_PACKETS || _complete);
        if (!next) {
            stop(OUT_OF_SEQUENCE);
            return;
        }
        _window = window;
        _packet = 0;
        _complete = false;
    }
    // A repeated or early packet is not stored, yet a request is still answered with the number
    // expected next, which tells the client where to resume.
    if (packet == _packet && !processPacket(data + 1, message->getDataLength() - 1)) return;
    if (message->getServiceType() == LT_REQUEST) {
        if (_authenticated && !message->isAuthenticated()) {
            stop(NOT_AUTHENTICATED);
            return;
        }
        _host.answerPacket(message, _packet);
    }
}

bool FileServer::processPacket(const byte* data, int length)
{
    const int n = std::min(length, PACKET_SIZE);
    // _offset plus _left stays within the file's size, so this check also bounds the copy into the
    // image.
    if (n > _left) {
        stop(SEND_FAILED); // more than the file takes
        return false;
    }
    std::memcpy(_incoming.data() + _offset, data, static_cast<size_t>(n));
    _offset += n;
    _left -= n;
    ++_packet;
    // The client ends a file or a range with a short packet (an empty one
    // after a full last packet); it is answered after this.
    if (n == PACKET_SIZE) return true;
    _complete = true;
    const File& file = _files[static_cast<size_t>(_handle)];
    // Nothing reaches memory before the short packet, so a write broken off earlier leaves the
    // file's bytes there as they were.
    _host.writeBytes(file.address, _incoming.data(), file.size);
    if (_type == RANDOM_WRITE) {
        _status[kStCode] = RANDOM_READY;
        publish();
    } else {
        stop(kStopClose); // saved and closed
    }
    return true;
}

// With a packet in flight, the code is only kept for onCompletion. Otherwise a code below 64 is
// published with the file still open and 64 is kept, so that the next stop closes it; a code of 64
// or more closes at once.
void FileServer::stop(int code)
{
    if (_inFlight) {
        _pendingStop = code;
        return;
    }
    if (code < kStopClose && _pendingStop >= 0) code = _pendingStop;
    _pendingStop = -1;
    if (code >= kStopClose) {
        _handle = -1;
        _sendPending = false;
    } else {
        _pendingStop = kStopClose; // open still; the next stop closes it
    }
    // The mask removes the closing bit: 64 is published as 0.
    _status[kStCode] = static_cast<byte>(code & 63);
    publish();
}

} // namespace sim
} // namespace lonstack
