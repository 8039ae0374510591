#pragma once

// What must hold whatever network tools send a host device's file server: any sequence of
// file requests, positions, code-62 packets, completions, responses, node-object requests
// and memory accesses reads and writes nothing outside the files and packets, publishes only
// status codes of the protocol's table, sends packets of at most 32 bytes behind their
// header and answers node objects only with the table's status bytes. The seeded fuzz test
// and the libFuzzer entry check the same.

#include "OXA_driver/FileXferTestSupport.h"
#include "fuzz/FuzzSeeds.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

namespace kest {
namespace fuzz {

inline const FuzzInputs& fileXferServerInputs()
{
    static const FuzzInputs inputs{
        {
            // a read of file 0 carried through two windows
            std::string("\x00\x00\x00\x00\x00\x00\x00\x0F\x20\x40\x03\x00\x00\x06\x03\x03\x03\x03\x03\x05\x06\x03"
                        "\x03\x05\x01\x03",
                        26),
            // a random read with a position, then one beyond the file
            std::string("\x00\x05\x00\x00\x00\x00\x00\x0F\x20\x40\x03\x00\x00\x01\x00\x00\x00\x28\x00\x0A\x06\x03"
                        "\x01\x00\x00\x01\x00\x00\x04",
                        29),
            // a write of file 1 in two packets, the second asking for an answer
            std::string("\x00\x01\x00\x01\x00\x00\x00\x0F\x20\x40\x03\x00\x00\x02\x20\x00\x00\x02\x09\x01\x01", 21),
            // a directory query, node objects, memory
            std::string("\x00\x04\x00\x03\x00\x00\x00\x0F\x20\x40\x03\x00\x00\x07\x00\x05\x05\x08\x00\x20\x14"
                        "\x09\x00\x3E\x02",
                        25),
            // a write whose position, taken for an unknown request, lies far past the file
            std::string("\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\xF4\xDA\x00\x00\x08\x00\x00\x00\x00\x19\xF4"
                        "\x01\x01\x01\x00\x00\x00\x09\x02\xF4\x02\x00\x09\x02\xF4\x02\x00\xF4\x01\x01\x01\x00"
                        "\x00\x00\x82\x09\x02\xF4\x02\x00\x09\x02\xF4\x02\x00\x5A\x09\x01\x09\x01\x01",
                        61),
        },
        {std::string("\x00\x00\x00", 3), std::string("\x01\x00\x00\x00", 4), std::string("\x02\x20", 2),
         std::string("\x03", 1), std::string("\x05\x06", 2), std::string("\xFF\xFF", 2)},
        std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x10\x20\x3E\x40\x80\xF0\xFF", 17)};
    return inputs;
}

// A server of three files on disk, fed the operations an input spells: a selector byte
// (taken modulo 10), then what that operation reads.
inline std::string fileXferServerFault(std::string_view input)
{
    char folder[] = "/tmp/filexfer_fuzz_XXXXXX";
    if (!::mkdtemp(folder)) return "";
    const std::string base = folder;
    testing::RecordingFileOwner owner;
    std::string fault;
    {
        lon_driver::FileXfer server(&owner);
        const uint32_t sizes[3] = {200, 40, 7};
        for (int32_t i = 0; i < 3; ++i) {
            base::Buffer data(sizes[i]);
            const std::string path = base + "/f" + std::to_string(i);
            std::FILE* file = std::fopen(path.c_str(), "wb");
            if (file) {
                std::fwrite(data.getData(), 1, data.getSize(), file);
                std::fclose(file);
            }
            server.createFile(i, static_cast<uint16_t>(i), path.c_str(), data);
        }
        lonstack::LtIncomingAddress address;
        size_t at = 0;
        auto take = [&](size_t count, uint8_t* out) {
            for (size_t i = 0; i < count; ++i) out[i] = at < input.size() ? static_cast<uint8_t>(input[at++]) : 0;
        };
        while (at < input.size()) {
            const uint8_t op = static_cast<uint8_t>(input[at++]) % 10;
            uint8_t bytes[64] = {};
            switch (op) {
            case 0: take(12, bytes); server.OpenFileForTransfer(bytes, 12, address); break;
            case 1: take(6, bytes); server.SeekFileForTransfer(bytes, 6, address); break;
            case 2: {
                take(2, bytes);
                const int length = bytes[1] % 40;
                take(static_cast<size_t>(length), bytes + 2);
                lonstack::LtMsgIn message;
                message.setCode(62);
                message.setServiceType(bytes[0] & 0x80 ? lonstack::LT_REQUEST : lonstack::LT_UNACKD);
                message.setData(bytes + 2, length);
                server.handleMsgArrives(&message);
                break;
            }
            case 3: server.abort_transfer(); break;
            case 4: server.messageFailed(); break;
            case 5: {
                take(1, bytes);
                lonstack::LtRespIn response;
                response.setCode(bytes[0]);
                server.respArrives(&response);
                break;
            }
            case 6: server.continueSending(); break;
            case 7: take(3, bytes); server.handleObjectRequest(bytes, 3); break;
            case 8: {
                take(3, bytes);
                uint8_t out[64];
                server.readDirectMemory((bytes[0] << 8) | bytes[1], out, bytes[2] % 64);
                break;
            }
            default: {
                take(3, bytes);
                const int length = bytes[2] % 16;
                take(static_cast<size_t>(length), bytes + 3);
                server.writeDirectMemory((bytes[0] << 8) | bytes[1], bytes + 3, length);
                break;
            }
            }
        }
        for (const std::string& status : owner.statuses) {
            const int code = std::stoi(status.substr(0, 2), nullptr, 16);
            if (code == 9 || code > 11) fault = "status " + status;
        }
        for (const lonstack::LtMsgOut* message : owner.sent)
            if (message->getCode() != 62 || message->getDataLength() < 1 || message->getDataLength() > 33)
                fault = "packet of " + std::to_string(message->getDataLength()) + " bytes";
        if (!owner.objectStatus.empty()) {
            const std::string status = owner.objectStatus.substr(6, 2);
            if (status != "00" && status != "02" && status != "04") fault = "object status " + owner.objectStatus;
        }
    }
    for (int i = 0; i < 3; ++i) std::remove((base + "/f" + std::to_string(i)).c_str());
    ::rmdir(folder);
    return fault;
}

} // namespace fuzz
} // namespace kest
