#pragma once

#include "OXA_driver/ApbFile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kest {
namespace base {
class Message;
}
namespace lon_driver {

class DadDevice;

// Downloads an application image into a device: checks that the image fits, makes the
// device applicationless, writes the memory records in chunks (contiguous records merged),
// the network-variable configuration records, has the checksum recalculated and brings the
// device back. Progress and the outcome go out as status messages.
class Download {
public:
    // Takes the message (true) or refuses it; a refused one is deleted by the sink.
    typedef std::function<bool(base::Message*)> Sink;

    static constexpr int32_t maxFileName = 260;
    static constexpr int32_t maxJoinedBlock = 10240;
    static constexpr int attempts = 3;
    static constexpr int checksumAttempts = 6;

    explicit Download(Sink sink);

    // At most 260 characters are kept.
    void setFileName(const std::string& name);
    // The result code: 0 done, else one of resultText's.
    int32_t DoDownload(DadDevice& device);

    int32_t SetTotal();
    int32_t writeImage();
    int32_t finish();
    void SetProgress(int32_t progress);
    void report(bool done, const std::string& text);

    // Block and record joined for writing; 5 when the joined size is above 10240 bytes.
    static int32_t joinBlock(const std::vector<uint8_t>& block, const std::vector<uint8_t>& data,
                             std::vector<uint8_t>& joined);
    static const char* resultText(int32_t code);

    int32_t getProgress() const { return _progress; }
    int32_t getTotal() const { return _total; }
    int32_t getChunkSize() const { return _chunkSize; }

private:
    int32_t getBufferSize(int32_t modelNumber);
    int32_t resetTarget(bool checkStatus);
    // Writes whole chunks of the block from its start; the bytes written, code on failure.
    int32_t writeBlock(const std::vector<uint8_t>& block, int32_t start, int32_t mode, int32_t form, int32_t& code);
    int32_t flush(int32_t start, int32_t mode, int32_t form);
    // "[hh:mm:ss] Download aborted because ..." on standard output.
    static void printAbort(const char* format, ...) __attribute__((format(printf, 1, 2)));

    bool _authenticated = false;
    ApbFile _file;
    std::string _fileName;
    int32_t _progress = 0;
    int32_t _total = 0;
    int32_t _chunkSize = 11;
    DadDevice* _device = nullptr;
    std::vector<uint8_t> _chunk;
    Sink _sink;
    std::string _status;
};

} // namespace lon_driver
} // namespace kest
