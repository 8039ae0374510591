// Configuration files of a device: the ranges its data points ask to read or write are
// collected per file, handed to the transfer engine (or, for a device the driver runs
// itself, answered from the file's bytes), and the results go back to the data points.

#include "OXA_driver/DriverDevice.h"

#include "OXA_driver/CLWFileTransfer.h"
#include "OXA_driver/DriverDp.h"
#include "OXA_driver/LonDriver.h"
#include "kest/base/Logger.h"
#include "kest/driver/BusCallbacks.h"
#include "kest/driver/Fb.h"
#include "kest/json/Value.h"

#include <set>

namespace kest {
namespace lon_driver {

using base::Logger;

namespace {

// Neighbouring requests of one file wait this long to go as one transfer.
constexpr long kCollectMs = 4000;
// Reads that wait behind a write follow it after this.
constexpr long kReadAfterWriteMs = 500;
// The engine is busy or missing: asked again after this.
constexpr long kRetryMs = 1000;

const char* trueFalse(bool value) { return value ? "true" : "false"; }

} // namespace

FileTransferContext* DriverDevice::findFileTransfer(int32_t fileIndex, bool create)
{
    if (fileIndex < 0) return nullptr;
    for (FileTransferContext& context : _fileTransfers)
        if (context.fileIndex == fileIndex) return &context;
    if (!create) return nullptr;
    _fileTransfers.emplace_back();
    _fileTransfers.back().fileIndex = fileIndex;
    return &_fileTransfers.back();
}

bool DriverDevice::requestFileTransfer(int32_t direction, int32_t fileIndex, int32_t offset, int32_t length)
{
    _recorded.fileTransfers.push_back({direction, fileIndex, offset, length});
    if (!_interfaceFileRead) readInterfaceFile();
    FileTransferContext* context = findFileTransfer(fileIndex);
    if (!context) return false;
    if (offset == -1) {
        offset = 0;
        length = context->size;
    }
    // A negative region would wrap round to one that covers most of the file.
    if (offset < 0 || length < 0) return false;
    FileTransferContext::addRange(direction == 1 ? context->writeRanges : context->readRanges,
                                  static_cast<uint32_t>(offset), static_cast<uint32_t>(length));
    if (!context->timer.getRunning()) context->timer.start(this, kCollectMs, false);
    return true;
}

bool DriverDevice::onFileTransferTimer(base::Timer& timer)
{
    FileTransferContext* context = nullptr;
    for (FileTransferContext& candidate : _fileTransfers)
        if (&candidate.timer == &timer) context = &candidate;
    if (!context) return false;
    LonDriver* driver = getLonDriver();
    if (!driver) return true;

    if (hasInterface()) {
        // The file is in the driver's own memory: what it holds is the answer.
        const FileTransferContext::RangeList reads = context->readRanges;
        context->readRanges.clear();
        EndFileTransferLMFile(context->fileIndex, true, false, reads, context->data);
        return true;
    }

    CLWFileTransfer* engine = driver->getFileTransfer();
    if (!engine || !engine->isIdle()) {
        context->timer.start(this, kRetryMs, false);
        return true;
    }
    context->timer.stop();
    if (context->readRanges.empty() && context->writeRanges.empty()) return true;
    // The engine works on a copy, so new requests collect here meanwhile.
    const FileTransferContext copy = *context;
    if (!context->writeRanges.empty()) {
        context->offlineDevice = false;
        context->resetDevice = false;
        context->disableFbs.clear();
        context->writeRanges.clear();
        if (!context->readRanges.empty()) context->timer.start(this, kReadAfterWriteMs, false);
    } else {
        context->readRanges.clear();
    }
    engine->StartFileTransfer(this, copy);
    return true;
}

bool DriverDevice::EndFileTransferLMFile(int32_t fileIndex, bool success, bool write,
                                         const FileTransferContext::RangeList& ranges, const base::Buffer& data)
{
    if (Logger::debugOn())
        Logger::debug("EndFileTransferLMFile: FileIndex: %d, Success: %s, RW: %s\n", fileIndex, trueFalse(success),
                      write ? "WRITE" : "READ");
    if (fileIndex < 0) return false;
    // Ranges may overlap: a data point inside two of them hears its result once.
    std::set<const DriverDp*> reported;
    for (const FileTransferContext::Range& range : ranges) {
        const int64_t rangeEnd = int64_t{range.offset} + range.length;
        for (const auto& block : getFbs()) {
            for (const auto& entry : block.second->getDps()) {
                const auto* dp = dynamic_cast<const DriverDp*>(entry.second);
                if (!dp || dp->getFileIndex() != fileIndex) continue;
                const int32_t offset = dp->getFileOffset();
                const int32_t length = dp->getLength();
                if (offset < 0 || length < 0 || offset < int64_t{range.offset} || int64_t{offset} + length > rangeEnd)
                    continue;
                if (!reported.insert(dp).second) continue;
                if (write) {
                    if (Logger::debugOn())
                        Logger::debug("Get WriteAck for internal CP FileIndex: '%d', FileOffset: '%d', success: %s\n",
                                      fileIndex, offset, trueFalse(success));
                    driver::BusCallbacks::writeAcknowledge(dp->getRID(), success);
                    continue;
                }
                // Bytes that never arrived are no value: the read failed.
                const bool held = int64_t{offset} + length <= int64_t{data.getSize()};
                const bool ok = success && held;
                json::Value* value = nullptr;
                if (ok) {
                    value = new json::Value();
                    dp->bufferToJson(base::Buffer(data.getData() + offset, static_cast<uint32_t>(length)), *value);
                }
                if (Logger::debugOn())
                    Logger::debug("Get read received for CP FileIndex: '%d', FileOffset: '%d', success: %s, Size: %d\n",
                                  fileIndex, offset, trueFalse(ok), length);
                driver::BusCallbacks::valueReceived(dp->getRID(), ok, value, false);
            }
        }
    }
    return findFileTransfer(fileIndex) != nullptr;
}

} // namespace lon_driver
} // namespace kest
