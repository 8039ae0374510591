/*
 * Loads an application image file into a device and reports progress through a sink. DoDownload
 * makes a limited number of attempts, each in three stages: SetTotal checks the image against the
 * device and takes the device offline, writeImage sends the records, and finish recalculates the
 * checksum and sets the final state. The stages share the open file, the device pointer, the chunk
 * size and the progress counter, so their order is fixed: writeImage relies on the chunk size that
 * SetTotal derives from the device. A stage returns 0 or a result code, and a non-zero code ends
 * the attempt.
 */
#include "OXA_driver/Download.h"

#include "OXA_driver/DadDevice.h"
#include "OXA_driver/DeviceApplicationDownloadStatusMessage.h"
#include "kest/base/Logger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kest {
namespace lon_driver {

using base::Logger;

namespace {

// The result codes index the table in resultText, so a number here and its text there must change
// together; 13 gives "Out of range".
constexpr int32_t kOk = 0;
constexpr int32_t kStopped = 3;
constexpr int32_t kFirmwareMismatch = 4;
constexpr int32_t kImageCrc = 5;
constexpr int32_t kImageNotFound = 6;
constexpr int32_t kInternal = 7;
constexpr int32_t kInvalidDeviceType = 9;
constexpr int32_t kModelMismatch = 10;
constexpr int32_t kOutOfRange = 13;
constexpr int32_t kProtected = 14;
constexpr int32_t kUnexpectedReset = 16;
constexpr int32_t kNotApplicationless = 2;
// Not a result code but the flag number passed to GetFuncFlag; when that flag is off, writeImage
// stops.
constexpr int32_t kGoOnFlag = 8;
constexpr int kModelOffset = 10;
constexpr int kVersionOffset = 11;
constexpr int kParagraphMode = 7;
constexpr int kByteMode = 0;
constexpr int32_t kParagraphBase = 0x1000;
constexpr int32_t kParagraphSize = 16;
constexpr int kStateApplicationless = 3;
constexpr int kStateConfigured = 4;
constexpr int kStateUnconfigured = 2;
constexpr int kStateApplicationlessConfigured = 7;

// Puts byte and paragraph records on one byte-address scale so that adjacency can be tested by
// plain addition. Paragraph address 2 becomes (2 + 0x1000) * 16 = 0x10020.
int32_t absoluteAddress(const ApbFile::Record& record)
{
    return record.isParagraph() ? (record.address + kParagraphBase) * kParagraphSize : record.address;
}

// Undoes absoluteAddress for the device call: in paragraph mode 0x10020 becomes 2 again, and a
// 32-byte step moves the result by two paragraphs. Byte addresses pass unchanged.
int32_t writeOffset(int32_t address, int32_t mode)
{
    return mode == kParagraphMode ? (address - kParagraphBase * kParagraphSize) / kParagraphSize : address;
}

} // namespace

Download::Download(Sink sink) : _sink(std::move(sink)) {}

// A name longer than maxFileName is cut without an error; SetTotal then tries to open the
// shortened name.
void Download::setFileName(const std::string& name) { _fileName = name.substr(0, maxFileName); }

const char* Download::resultText(int32_t code)
{
    static const char* const texts[] = {"No error",
                                        "Success",
                                        "Node not applicationless and unconfigured",
                                        "Download stopped",
                                        "Firmware mismatch",
                                        "Image CRC failure",
                                        "Image not found",
                                        "Internal failure",
                                        "Invalid date time",
                                        "Invalid device type",
                                        "Model mismatch",
                                        "Node not reachable",
                                        "Node not reachabler agent",
                                        "Out of range",
                                        "RW protected",
                                        "Response failure",
                                        "Unexpected reset",
                                        "File close",
                                        "File EOF",
                                        "File error",
                                        "File not open",
                                        "NI host missing",
                                        "Fail"};
    // Tested before the range check, which would otherwise turn -1 into "Unknown Error" like every
    // other negative code.
    if (code == -1) return "Junk";
    if (code < 0 || code >= static_cast<int32_t>(sizeof(texts) / sizeof(texts[0]))) return "Unknown Error";
    return texts[code];
}

// The format must bring its own line end, as none is added. A reason longer than 511 characters is
// cut, and the time text stays "Time unavailable" if the clock cannot be read.
void Download::printAbort(const char* format, ...)
{
    char when[20] = "Time unavailable";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now != static_cast<std::time_t>(-1) && localtime_r(&now, &local))
        std::snprintf(when, sizeof(when), "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    char reason[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(reason, sizeof(reason), format, arguments);
    va_end(arguments);
    std::printf("[%s] Download aborted because %s", when, reason);
    std::fflush(stdout);
}

void Download::SetProgress(int32_t progress)
{
    _progress = progress;
    // A total of 0 would be a division by zero in the percentage.
    if (_total != 0)
        Logger::info("[Download::%s]Enter (%5.2f%% lProgress: %d/%d)\n", "SetProgress",
                     static_cast<double>(_progress) * 100.0 / _total, _progress, _total);
    // The sink receives a newly allocated message and no pointer to it is kept here, so the sink
    // has to take it over.
    if (_device && _sink)
        _sink(new DeviceApplicationDownloadStatusMessage(_device->getNeuronId(), _total, _progress, false, _status));
}

void Download::report(bool done, const std::string& text)
{
    // "Done" does not replace the status text, so the closing message still carries the last error
    // if there was one.
    if (!text.empty() && text != "Done") _status = text;
    if (_device && _sink)
        _sink(new DeviceApplicationDownloadStatusMessage(_device->getNeuronId(), _total, _progress, done, _status));
}

int32_t Download::DoDownload(DadDevice& device)
{
    _device = &device;
    int32_t code = kOk;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        code = SetTotal();
        if (code == kOk) {
            // writeBlock copies whole chunks into this buffer, so it needs its full size before
            // the first record; SetTotal has just determined that size.
            _chunk.assign(static_cast<size_t>(_chunkSize), 0);
            code = writeImage();
            _chunk.clear();
            _chunk.shrink_to_fit();
            if (code == kOk) code = finish();
        }
        // Closed after failures too, because the next attempt opens the file again in SetTotal.
        _file.close();
        if (code == kOk) {
            report(true, "Done");
            return kOk;
        }
        // A broken image or a stop stays so on the next attempt.
        if (code == kStopped || code == kImageCrc || code == kInvalidDeviceType) break;
    }
    Logger::info("[Download::%s]Error: %d\n", "DoDownload", code);
    // A failure sends two messages marked done: this one stores the error text as the status, and
    // the next repeats it.
    report(true, resultText(code));
    report(true, "Done");
    return code;
}

int32_t Download::SetTotal()
{
    _progress = 0;
    const int32_t opened = _file.open(_fileName);
    if (opened != kOk) {
        printAbort("file %s cannot be opened (%d)\n", _fileName.c_str(), opened);
        return kImageNotFound;
    }
    _total = _file.getSize();
    Logger::info("[Download::%s]Enter (lTotal: %d)\n", "SetTotal", _total);
    int32_t code = _file.readHeader();
    if (code != kOk) {
        printAbort("APB file header not found (%d)\n", code);
        return code;
    }
    const uint8_t* header = _file.getHeader();
    // A marker in the header's model byte means that the model and version to compare come from a
    // separate build record instead of the header.
    const bool fromRecord = header[kModelOffset] == ApbFile::modelFromSysImageBuild;
    uint8_t build[ApbFile::sysImageBuildSize] = {};
    if (fromRecord && (code = _file.findSysImageBuild(build)) != kOk) {
        printAbort("APB file Sys Image Build not found (%d)\n", code);
        return code;
    }
    int32_t resetCause = 0;
    int32_t model = 0;
    int32_t version = 0;
    if ((code = _device->LonQueryStatus(resetCause, model, version)) != kOk) {
        printAbort("query status failed (%d)\n", code);
        return code;
    }
    // Clearing the reset cause here lets resetTarget(true) below treat any non-zero cause as a
    // reset that happened during preparation.
    _device->LonClearStatus();
    // This changes the member, so authentication stays off for later attempts as well.
    if (model < 8) _authenticated = false;
    if (!fromRecord) {
        if (model != header[kModelOffset]) {
            printAbort("model number mismatch\n");
            return kModelMismatch;
        }
        if (version != header[kVersionOffset]) {
            printAbort("firmware version mismatch\n");
            return kFirmwareMismatch;
        }
    } else {
        uint8_t full[5] = {};
        if ((code = _device->LonQueryFullVersion(full)) != kOk) {
            printAbort("query full version failed (%d)\n", code);
            return code;
        }
        if (model != build[1]) {
            printAbort("model number mismatch\n");
            return kModelMismatch;
        }
        // The device's answer and the build record are laid out differently: answer bytes 0, 3 and
        // 4 pair with record bytes 2, 3 and 4.
        const struct {
            uint8_t answer;
            uint8_t wanted;
            const char* what;
        } checks[] = {{full[0], build[2], "major"}, {full[3], build[3], "minor"}, {full[4], build[4], "build"}};
        for (const auto& check : checks)
            if (check.answer != check.wanted) {
                printAbort("firmware %s version mismatch\n", check.what);
                return kFirmwareMismatch;
            }
    }
    if ((code = getBufferSize(fromRecord ? ApbFile::modelFromSysImageBuild : model)) != kOk) return code;
    uint8_t readOnly[13];
    bool protectedFlag = false;
    if ((code = _device->LonReadShortReadOnly(readOnly, protectedFlag)) != kOk) {
        printAbort("failed to read read-only data \n");
        return code;
    }
    // Checked before the device is set offline, so a protected device is refused while its state
    // is still unchanged.
    if (protectedFlag) {
        printAbort("read-write-protect flag is set \n");
        return kProtected;
    }
    if ((code = _device->LonSetOffline()) != kOk) {
        printAbort("set offline failed \n");
        return code;
    }
    // LonAuthRequired is called only when authentication is still on; both conditions must hold
    // for state 7, otherwise the device goes to state 3. The finish stage picks the final state
    // from this choice.
    const bool toConfigured = _authenticated && _device->LonAuthRequired();
    if ((code = _device->LonChangeState(toConfigured ? kStateApplicationlessConfigured : kStateApplicationless)) !=
        kOk) {
        printAbort("set unconfigured failed \n");
        return code;
    }
    if ((code = resetTarget(true)) != kOk) {
        printAbort("reset node failed \n");
        return code;
    }
    return kOk;
}

// Derives the chunk size from the low four bits of the first two codes. A first code of 5 gives 11
// whatever the second is; 0 and 0 give 32; 12 and 5 give 11. Images with a build record need at
// least 16, so 11 is refused for them.
int32_t Download::getBufferSize(int32_t modelNumber)
{
    uint8_t codes[5];
    const int32_t code = _device->LonReadEncodedBuffers(codes);
    if (code != kOk) {
        printAbort("get buffer size failed \n");
        return code;
    }
    const int c0 = codes[0] & 0x0F;
    const int c1 = codes[1] & 0x0F;
    _chunkSize = (c0 >= 1 && c0 <= 11) ? 11 : (c1 == 0 || c1 >= 12) ? 32 : 11;
    if (modelNumber == ApbFile::modelFromSysImageBuild && _chunkSize < 16) {
        printAbort("needed buffer size exceeds buffer size on device \n");
        return kOutOfRange;
    }
    return kOk;
}

// With checkStatus set, a pending reset cause fails with kUnexpectedReset before anything is
// reset. The status is cleared after the reset so that this intended reset is not mistaken for an
// unexpected one later.
int32_t Download::resetTarget(bool checkStatus)
{
    int32_t code = kOk;
    if (checkStatus) {
        int32_t cause = 0;
        int32_t model = 0;
        int32_t version = 0;
        if ((code = _device->LonQueryStatus(cause, model, version)) != kOk) return code;
        if (cause != 0) return kUnexpectedReset;
    }
    if ((code = _device->LonApplReset()) != kOk) return code;
    return _device->LonClearStatus();
}

int32_t Download::joinBlock(const std::vector<uint8_t>& block, const std::vector<uint8_t>& data,
                            std::vector<uint8_t>& joined)
{
    // An oversized join counts as a broken image, a code that DoDownload does not retry.
    if (block.size() + data.size() > static_cast<size_t>(maxJoinedBlock)) return kImageCrc;
    joined.reserve(block.size() + data.size());
    joined.assign(block.begin(), block.end());
    joined.insert(joined.end(), data.begin(), data.end());
    return kOk;
}

// Sends only whole chunks and returns the number of bytes sent; the caller keeps the rest. With a
// chunk size of 32, a block of 70 bytes sends 64 and leaves 6. On failure, code is set and the
// return value covers just the chunks before it.
int32_t Download::writeBlock(const std::vector<uint8_t>& block, int32_t start, int32_t mode, int32_t form,
                             int32_t& code)
{
    code = kOk;
    const int32_t size = static_cast<int32_t>(block.size());
    int32_t offset = 0;
    while (size - offset >= _chunkSize) {
        std::memcpy(_chunk.data(), block.data() + offset, static_cast<size_t>(_chunkSize));
        code = _device->LonWriteMemory(mode, writeOffset(start + offset, mode), _chunk.data(), _chunkSize, form);
        if (code != kOk) return offset;
        offset += _chunkSize;
        SetProgress(_progress + _chunkSize);
    }
    return offset;
}

int32_t Download::writeImage()
{
    ApbFile::Record record;
    bool more = false;
    int32_t code = _file.firstRecord(record, more);
    if (code != kOk) return code;
    // Sets the outer code and record by reference. The head size is counted only when a record was
    // really delivered, not at the end of the file.
    auto readNext = [&]() {
        code = _file.nextRecord(record, more);
        if (code == kOk && more) _progress += ApbFile::recordHeadSize;
        return code;
    };
    if (more) _progress += ApbFile::recordHeadSize;
    while (more) {
        // The stop flag is looked at before each record, here or in the inner loop, so a stop
        // takes effect between records and not within one.
        if (!_device->GetFuncFlag(kGoOnFlag)) return kStopped;
        if (record.isMemory()) {
            const int32_t mode = record.isParagraph() ? kParagraphMode : kByteMode;
            const int32_t form = (record.flags & 0x80) ? 0x10 : 0;
            int32_t start = absoluteAddress(record);
            std::vector<uint8_t> block;
            for (;;) {
                // Data that just fits stays buffered. With a chunk size of 32, 20 + 12 bytes wait
                // for more, while 20 + 20 send 32, keep 8 and advance start by 32.
                if (block.size() + record.data.size() <= static_cast<size_t>(_chunkSize)) {
                    block.insert(block.end(), record.data.begin(), record.data.end());
                } else {
                    std::vector<uint8_t> joined;
                    if ((code = joinBlock(block, record.data, joined)) != kOk) return code;
                    int32_t written = writeBlock(joined, start, mode, form, code);
                    if (code != kOk) return code;
                    if (written > static_cast<int32_t>(joined.size())) return kInternal;
                    block.assign(joined.begin() + written, joined.end());
                    start += written;
                }
                if (readNext() != kOk) return code;
                if (!more) break;
                const bool sameMode = record.isMemory() && (record.isParagraph() ? kParagraphMode : kByteMode) == mode;
                // A run goes on only without a gap: with start 0x4000 and 20 bytes buffered, the
                // next record must be at 0x4014.
                if (!sameMode || absoluteAddress(record) != start + static_cast<int32_t>(block.size())) break;
                if (!_device->GetFuncFlag(kGoOnFlag)) return kStopped;
            }
            // The buffer shrinks to the tail's length because flush takes its write length from
            // the buffer's size.
            _chunk.assign(block.begin(), block.end());
            if ((code = flush(start, mode, form)) != kOk) return code;
            // Back to full size, or writeBlock would copy past the end of the shortened buffer in
            // the next run.
            _chunk.assign(static_cast<size_t>(_chunkSize), 0);
            // The inner loop has already read the following record, so reading again here would
            // lose one.
            continue;
        }
        // Each three bytes are one entry, and the index counts up from the record's address: bytes
        // 3 to 5 at address 10 go to entry 11. An incomplete trailing group is ignored.
        if (record.flags & 0x02) {
            for (size_t i = 0; i + 3 <= record.data.size(); i += 3)
                if ((code = _device->LonSetNvConfig(record.address + static_cast<int32_t>(i / 3), &record.data[i])) !=
                    kOk)
                    return code;
        }
        // Runs after the entries above when a record has both kinds of flag. The cause is checked
        // here, so resetTarget is told not to query it again.
        if (record.flags & 0x05) {
            int32_t cause = 0;
            int32_t model = 0;
            int32_t version = 0;
            if ((code = _device->LonQueryStatus(cause, model, version)) != kOk) return code;
            if (cause != 0) return kUnexpectedReset;
            if ((code = resetTarget(false)) != kOk) return code;
        }
        _progress += record.length;
        if (readNext() != kOk) return code;
    }
    return kOk;
}

int32_t Download::flush(int32_t start, int32_t mode, int32_t form)
{
    // A run without data has nothing to write and is no error.
    if (_chunk.empty()) return kOk;
    const int32_t length = static_cast<int32_t>(_chunk.size());
    const int32_t code = _device->LonWriteMemory(mode, writeOffset(start, mode), _chunk.data(), length, form);
    if (code != kOk) return code;
    _progress += length;
    return kOk;
}

int32_t Download::finish()
{
    int32_t high = 0;
    int32_t low = 0;
    int32_t code = _device->LonGetClock(high, low);
    if (code != kOk) return code;
    // Stops at the first success; otherwise the last attempt's code is kept for the check below.
    for (int attempt = 0; attempt < checksumAttempts; ++attempt)
        if ((code = _device->LonRecalcChecksum()) == kOk) break;
    // A checksum never recalculated leaves no runnable application: the download fails.
    if (code != kOk) return code;
    // Only the low three bits are compared. State 7, chosen in SetTotal for authenticated devices,
    // leads to 4, any other to 2.
    const int state = (_device->GetState() & 0x07) == kStateApplicationlessConfigured ? kStateConfigured
                                                                                       : kStateUnconfigured;
    if ((code = _device->LonChangeState(state)) != kOk) return code;
    if ((code = _device->LonApplReset()) != kOk) return code;
    if ((code = _device->LonClearStatus()) != kOk) return code;
    if ((code = _device->LonQueryStatus()) != kOk) return code;
    // A device still in state 3 after the reset fails this attempt, and DoDownload may try again.
    if ((_device->GetState() & 0x07) == kStateApplicationless) return kNotApplicationless;
    // The counter adds up record heads and data but not the file header, so it is set to the total
    // for the closing message.
    _progress = _total;
    return kOk;
}

} // namespace lon_driver
} // namespace kest
