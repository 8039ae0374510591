/*
 * Implements FileXferOwner in memory, so a test can drive a file server without a device behind
 * it. Allocated messages and responses stay owned by the recorder's vectors, and sent holds bare
 * pointers to the same messages, so these are valid only while the recorder lives. Records and
 * written regions become text on arrival, which lets a test compare them as strings. Two switches
 * make message allocation or sending fail on demand.
 */
#pragma once

// A stand-in for the device a file server works for: it hands out messages and responses,
// and keeps what the server sends, publishes and reports.

#include "OXA_driver/FileXfer.h"
#include "kest/base/Buffer.h"
#include "kest/util/BinaryUtils.h"
#include "platform/lonstack/values/LtDomainConfiguration.h"
#include "platform/lonstack/values/LtMsgIn.h"

#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace testing {

using lon_driver::FileXferOwner;
using lonstack::LtMsgIn;
using lonstack::LtMsgOut;
using lonstack::LtRespOut;

inline std::string fileHex(const uint8_t* data, size_t length)
{
    return util::BinaryUtils::toString(base::Buffer(data, static_cast<uint32_t>(length)));
}

// Keeps what the server asks of its device.
class RecordingFileOwner : public FileXferOwner {
public:
    LtMsgOut* fileMsgAlloc(bool priority) override
    {
        // A refused allocation records nothing, so allocatedPriority and owned keep one entry for
        // each message handed out.
        if (!messagesFree) return nullptr;
        allocatedPriority.push_back(priority);
        owned.push_back(std::make_unique<LtMsgOut>());
        return owned.back().get();
    }
    bool fileMsgSend(LtMsgOut* message) override
    {
        // Recorded before the result is returned, so a message whose send fails still shows up in
        // sent.
        sent.push_back(message);
        return sendSucceeds;
    }
    LtRespOut* fileRespAlloc(LtMsgIn* request) override
    {
        responsesOwned.push_back(std::make_unique<LtRespOut>(*request));
        return responsesOwned.back().get();
    }
    void fileRespSend(LtRespOut* response) override { responses.push_back(response->getCode()); }
    bool fileDomainConfig(lonstack::LtDomainConfiguration& out) override
    {
        out.setSubnet(5);
        out.setNode(9);
        return true;
    }
    void writeFileStatus(const uint8_t* record, int32_t length) override
    {
        statuses.push_back(fileHex(record, static_cast<size_t>(length)));
    }
    void writeObjectStatus(const uint8_t* value, int32_t length) override
    {
        objectStatus = fileHex(value, static_cast<size_t>(length));
    }
    void armFileTimer(int32_t ms) override { timerMs = ms; }
    void fileRegionWritten(int32_t fileIndex, int32_t offset, int32_t length, const uint8_t*) override
    {
        // The written bytes are not kept: 32 bytes at offset 64 of file 1 give "1@64+32".
        regions.push_back(std::to_string(fileIndex) + "@" + std::to_string(offset) + "+" + std::to_string(length));
    }

    // The status code of the last published record.
    int lastStatus() const { return statuses.empty() ? -1 : std::stoi(statuses.back().substr(0, 2), nullptr, 16); }

    bool messagesFree = true;
    bool sendSucceeds = true;
    std::vector<std::unique_ptr<LtMsgOut>> owned;
    std::vector<std::unique_ptr<LtRespOut>> responsesOwned;
    std::vector<bool> allocatedPriority;
    std::vector<LtMsgOut*> sent;
    std::vector<int> responses;
    // lastStatus reads the first two hex digits of the newest entry, so a record starting with
    // "0A" gives 10; -1 means nothing was published.
    std::vector<std::string> statuses;
    std::vector<std::string> regions;
    std::string objectStatus;
    int32_t timerMs = 0;
};

} // namespace testing
} // namespace kest
