#pragma once

#include "kest/base/Buffer.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lonstack {
class LtDomainConfiguration;
class LtIncomingAddress;
class LtMsgIn;
class LtMsgOut;
class LtMsgTag;
class LtRespIn;
class LtRespOut;
} // namespace lonstack

namespace kest {
namespace lon_driver {

// What the file server needs of the device it serves for: messages, responses, its domain,
// its status variables, a continuation timer and word of written regions.
class FileXferOwner {
public:
    virtual ~FileXferOwner() = default;
    // Null when none is free.
    virtual lonstack::LtMsgOut* fileMsgAlloc(bool priority) = 0;
    // The message belongs to the stack afterwards, whatever the answer.
    virtual bool fileMsgSend(lonstack::LtMsgOut* message) = 0;
    virtual lonstack::LtRespOut* fileRespAlloc(lonstack::LtMsgIn* request) = 0;
    virtual void fileRespSend(lonstack::LtRespOut* response) = 0;
    virtual bool fileDomainConfig(lonstack::LtDomainConfiguration& out) = 0;
    virtual void writeFileStatus(const uint8_t* record, int32_t length) = 0;
    virtual void writeObjectStatus(const uint8_t* value, int32_t length) = 0;
    virtual void armFileTimer(int32_t ms) = 0;
    // The offset is where the written region starts.
    virtual void fileRegionWritten(int32_t fileIndex, int32_t offset, int32_t length, const uint8_t* data) = 0;
};

// The file server of a host device: up to three files held in memory, mapped behind a
// file directory at the directory address, served to network tools by the file transfer
// protocol (message code 62) and kept in step with the files on disk. The bus interface
// reads and writes data points that lie in these files directly.
class FileXfer {
public:
    static constexpr int32_t FILE_COUNT = 3;
    static constexpr int32_t MAX_FILE_SIZE = 65535;
    static constexpr uint16_t DIRECTORY_ADDRESS = 32;
    static constexpr int32_t DIRECTORY_SIZE = 20;
    static constexpr int32_t NAME_LENGTH = 16;
    static constexpr int32_t PACKET_SIZE = 32;
    static constexpr int32_t WINDOW_PACKETS = 6;
    static constexpr int32_t REQUEST_SIZE = 12;
    static constexpr int32_t POSITION_SIZE = 6;
    static constexpr int32_t STATUS_SIZE = 27;
    static constexpr int32_t MESSAGE_CODE = 62;
    // The tag of packet messages, by which the owner hands their completions back.
    static constexpr int32_t MESSAGE_TAG = -2;
    static constexpr int32_t CONTINUATION_MS = 50;

    // Request types of the file-request variable.
    enum Request : uint8_t { READ = 0, WRITE = 1, END = 2, END2 = 3, DIRECTORY = 4, RANDOM_READ = 5, RANDOM_WRITE = 6 };
    // Codes of the status record.
    enum Status : uint8_t {
        STOPPED = 0,
        DIRECTORY_ANSWER = 1,
        OPEN_FAILED = 2,
        NO_SUCH_FILE = 3,
        RUNNING = 4,
        SEND_FAILED = 5,
        PACKET_FAILED = 6,
        WINDOW_SEQUENCE = 7,
        UNAUTHENTICATED = 8,
        SEEK_REFUSED = 10,
        RANDOM_READY = 11,
    };
    // Stop codes of 64 and more close the file; 64 itself saves it.
    static constexpr uint8_t CLOSE = 64;

    explicit FileXfer(FileXferOwner* owner = nullptr);
    virtual ~FileXfer();
    FileXfer(const FileXfer&) = delete;
    FileXfer& operator=(const FileXfer&) = delete;

    // False for an index of 3 or more (or below 0) and for more than 65535 bytes. The name is
    // the file's path on disk; its first 16 characters are shown in directory answers.
    bool createFile(int32_t fileIndex, uint16_t type, const char* name, const base::Buffer& data);
    // A copy out of or into a file; false for an unknown file, an empty request, or a region
    // beyond the file's end.
    bool readFromFile(int32_t fileIndex, int32_t offset, int32_t length, base::Buffer& out) const;
    bool writeToFile(int32_t fileIndex, int32_t offset, const base::Buffer& data);

    uint16_t getDirectoryAddress() const { return DIRECTORY_ADDRESS; }
    // The directory as mapped at the directory address.
    std::array<uint8_t, DIRECTORY_SIZE> getDirectory() const;
    // Memory of the directory and the files behind it.
    bool readDirectMemory(int32_t address, uint8_t* data, int32_t length) const;
    bool writeDirectMemory(int32_t address, const uint8_t* data, int32_t length);

    // --- the protocol: what the owner forwards ---
    // A file-request update (12 bytes; shorter ones are ignored).
    void OpenFileForTransfer(const uint8_t* request, int32_t length, const lonstack::LtIncomingAddress& address);
    // A file-position update (6 bytes) for the file of the last request.
    void SeekFileForTransfer(const uint8_t* position, int32_t length, const lonstack::LtIncomingAddress& address);
    // True when the message was a packet of the transfer under way; the owner releases it.
    bool handleMsgArrives(lonstack::LtMsgIn* message);
    // Completions of packet messages.
    void abort_transfer();
    void messageFailed();
    void respArrives(const lonstack::LtRespIn* response);
    void continueSending();
    // A node-object request (object id 2 bytes, request 1 byte).
    void handleObjectRequest(const uint8_t* value, int32_t length);

    std::array<uint8_t, STATUS_SIZE> getStatusRecord() const;
    int32_t getOpenHandle() const;

    // The tag packet messages carry.
    lonstack::LtMsgTag* messageTag();

protected:
    void setFileXferOwner(FileXferOwner* owner) { _owner = owner; }

private:
    struct Entry {
        std::string name;
        std::string path;
        uint16_t type = 0;
        uint16_t address = 0;
        base::Buffer data;
    };
    // The region lies inside the file.
    bool fits(int32_t fileIndex, int32_t offset, int64_t length) const;

    int32_t openFile(int32_t fileIndex, uint8_t requestType);
    // False when a file that should have been saved could not be.
    bool closeFile(bool aborted);
    bool setAddressInfo(const lonstack::LtIncomingAddress& address);
    void clearTransfer();
    void start_transfer();
    bool seek(uint32_t position, uint16_t length);
    void send_next_packet();
    void process_packet(lonstack::LtMsgIn& message);
    int32_t writePacketData(const uint8_t* data, int32_t length);
    void stop_transfer(uint8_t code);
    // Takes the record for the owner and arms the continuation; the record is written
    // once the lock is released (writePublished), as the write may wait for the network.
    void publishStatus();
    void writePublished();
    // Writes what the entry point published when it goes, after its lock.
    class PublishedWriter;
    void setStatusHeader(int32_t fileIndex);
    bool isReadType() const { return _requestType == READ || _requestType == RANDOM_READ; }

    // The bus task and the stack's threads both reach the files; the owner's calls may
    // come back in.
    mutable std::recursive_mutex _mutex;
    std::array<Entry, FILE_COUNT> _files;

    std::array<std::array<uint8_t, PACKET_SIZE>, WINDOW_PACKETS> _packets{};
    int32_t _handle = -1;
    // A stop of code 0 may wait too, so the flag says whether one does.
    bool _stopPending = false;
    uint8_t _pendingStop = 0;
    uint8_t _requestType = 0;
    uint8_t _window = 0;
    uint8_t _packetNumber = 0;
    bool _complete = false;
    bool _authenticated = false;
    std::array<uint8_t, REQUEST_SIZE> _request{};
    bool _priority = false;
    bool _windowEnd = false;
    uint8_t _packetsInWindow = 0;
    bool _inFlight = false;
    bool _sendPending = false;
    int32_t _lastPacketLength = 0;
    std::array<uint8_t, REQUEST_SIZE> _lastRequest{};
    uint32_t _position = 0;
    uint16_t _positionLength = 0;
    uint32_t _offset = 0;
    uint32_t _fileSize = 0;
    uint32_t _bytesLeft = 0;
    std::array<uint8_t, STATUS_SIZE> _status{};
    struct Published {
        uint64_t sequence;
        std::array<uint8_t, STATUS_SIZE> record;
    };
    std::vector<Published> _unwritten;
    uint64_t _publishedCount = 0;
    // Held while records are written, never with the lock above: a record never overwrites
    // one published after it.
    std::mutex _writeMutex;
    uint64_t _writtenUpTo = 0;
    lonstack::LtMsgTag* _tag;
    FileXferOwner* _owner;
};

} // namespace lon_driver
} // namespace kest
