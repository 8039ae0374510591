#pragma once

// A host device that serves its files on the virtual network, and a requester node beside
// it on the same channel that asks as a network tool does: it writes the server's file
// request, position and node-object request variables, records the code-62 packets it is
// sent, answers each window end with the packet it expects next, and sends packets of its
// own for writes. Status variables are read back over the network by the host node.

#include "OXA_driver/LonBusTestSupport.h"

#include "OXA_driver/HostDevice.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kest {
namespace testing {

class HostFileServerFixture : public LonSimFixture {
protected:
    static constexpr int kServerIndex = 2;
    static constexpr int kRequesterIndex = 3;
    static constexpr int kSubnet = 1;
    static constexpr int kServerNode = 20;
    static constexpr int kRequesterNode = 30;
    static constexpr int kFileCode = 62;
    // The server's variables, in the order of its interface file.
    enum ServerNv { nvFileRequest, nvFileStatus, nvFilePosition, nvObjectRequest, nvObjectStatus };

    void SetUp() override
    {
        LonSimFixture::SetUp();
        startHeldWithNi();
        giveUniqueId(kServerIndex, 0x0100000020ull);
        giveUniqueId(kRequesterIndex, 0x0100000030ull);
        server = std::make_unique<lon_driver::HostDevice>(kServerIndex, channel.get(),
                                                          testData("OXA_driver/host_file_server.xif").c_str());
        ASSERT_EQ(lonstack::LT_NO_ERROR, server->getRegistrationResult());
        server->setFileNvIndexes(nvFileRequest, nvFileStatus, nvFilePosition, nvObjectRequest, nvObjectStatus);
        server->updateDomainConfiguration(0, lonstack_test::domainEntry(0, "11", kSubnet, kServerNode), false, false);
        server->goConfigured();
        server->setOffline(false);

        requester = std::make_unique<lonstack_test::TestApp>("requester", channel.get());
        ASSERT_EQ(lonstack::LT_NO_ERROR, requester->start(kRequesterIndex));
        requester->updateDomainConfiguration(0, lonstack_test::domainEntry(0, "11", kSubnet, kRequesterNode), true,
                                             false);
        requester->goConfigured();
        requester->setOffline(false);
        // A window end is answered with the number of the packet that follows it: all came.
        requester->setResponder([](const lonstack_test::Call& request, std::vector<lonstack::byte>& data) {
            data.clear();
            if (request.code != kFileCode || request.data.empty()) return -1;
            return (request.data[0] & 0x0F) + 1;
        });
    }
    void TearDown() override
    {
        requester.reset();
        server.reset();
        LonSimFixture::TearDown();
    }

    // A file of the server at index, on disk in the test's folder with these bytes.
    std::string serveFile(int32_t index, uint16_t type, const std::vector<uint8_t>& bytes)
    {
        const std::string path = _temp.path() + "/served" + std::to_string(index) + ".bin";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, file);
        if (file) {
            EXPECT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), file));
            std::fclose(file);
        }
        EXPECT_TRUE(server->createFile(index, type, path.c_str(),
                                       base::Buffer(bytes.data(), static_cast<uint32_t>(bytes.size()))));
        return path;
    }
    // n bytes counting up from first.
    static std::vector<uint8_t> counting(size_t n, uint8_t first = 0)
    {
        std::vector<uint8_t> bytes(n);
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
        return bytes;
    }

    // Writes one of the server's input variables by its index, as a tool does; true once the
    // server acknowledged it. The server takes the value on its own thread afterwards.
    bool writeServerNv(int nvIndex, const std::vector<uint8_t>& value)
    {
        std::vector<lonstack::byte> data{2, static_cast<lonstack::byte>(nvIndex >> 8), static_cast<lonstack::byte>(nvIndex)};
        data.insert(data.end(), value.begin(), value.end());
        const int tag = ++_tag;
        if (!requester->sendTo(tag, lonstack::LT_REQUEST, kWriteByIndex, data, serverAddress())) return false;
        bool success = false;
        return requester->waitForDone(tag) && (requester->responsesOf(tag, &success), success);
    }
    // A file request naming the requester as the one to answer: type 0 read, 1 write,
    // 2 end, 4 directory, 5 and 6 random access.
    bool requestFile(uint8_t type, uint16_t index, bool authenticated = false, bool priority = false)
    {
        return writeServerNv(nvFileRequest, fileRequest(type, index, authenticated, priority));
    }
    std::vector<uint8_t> fileRequest(uint8_t type, uint16_t index, bool authenticated = false,
                                     bool priority = false) const
    {
        // Three retries, 512 ms (timer code 10).
        return {type,
                static_cast<uint8_t>(index >> 8),
                static_cast<uint8_t>(index),
                0,
                0,
                0,
                static_cast<uint8_t>(kRequesterNode << 1),
                0x30,
                0xA0,
                static_cast<uint8_t>(kSubnet),
                static_cast<uint8_t>(authenticated ? 1 : 0),
                static_cast<uint8_t>(priority ? 1 : 0)};
    }
    bool requestPosition(uint32_t position, uint16_t length)
    {
        return writeServerNv(nvFilePosition,
                             {static_cast<uint8_t>(position >> 24), static_cast<uint8_t>(position >> 16),
                              static_cast<uint8_t>(position >> 8), static_cast<uint8_t>(position),
                              static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    }
    bool requestObject(uint16_t objectId, uint8_t request)
    {
        return writeServerNv(nvObjectRequest,
                             {static_cast<uint8_t>(objectId >> 8), static_cast<uint8_t>(objectId), request});
    }
    // A packet of a write: header (window | number) and data, acknowledged or as a request.
    bool sendPacket(uint8_t header, const std::vector<uint8_t>& bytes, int service = lonstack::LT_UNACKD)
    {
        std::vector<lonstack::byte> data{header};
        data.insert(data.end(), bytes.begin(), bytes.end());
        return requester->sendTo(++_tag, service, kFileCode, data, serverAddress());
    }

    // A variable of the server as the network reads it, in hex; empty when it did not answer.
    std::string readServerNv(int nvIndex, int length)
    {
        std::vector<uint8_t> value(static_cast<size_t>(length));
        const lonstack::LtUniqueId id = server->getOwnUniqueId();
        int got = -1;
        callHostNi([&](HostNI& n) {
            got = n.fetchNvValue(&id, nvIndex, 512, 3, value.data(), length, false);
            return got >= 0;
        });
        if (got < 0) return std::string();
        return util::BinaryUtils::toString(base::Buffer(value.data(), static_cast<uint32_t>(got)), "");
    }
    // The status record's code as the network reads it; -1 when it did not answer.
    int statusCode()
    {
        const std::string record = readServerNv(nvFileStatus, lon_driver::FileXfer::STATUS_SIZE);
        return record.size() < 2 ? -1 : std::stoi(record.substr(0, 2), nullptr, 16);
    }
    // The server's status record, published and unpublished, in hex.
    std::string statusRecord()
    {
        const auto record = server->getStatusRecord();
        return util::BinaryUtils::toString(base::Buffer(record.data(), static_cast<uint32_t>(record.size())), "");
    }

    // The code-62 packets the requester was sent, one line each: header in hex, data bytes,
    // and "request" for those that wait for an answer.
    std::vector<std::string> packets()
    {
        std::vector<std::string> out;
        for (const lonstack_test::Call& c : requester->callsOf("msg")) {
            if (c.code != kFileCode || c.data.empty()) continue;
            char header[8];
            std::snprintf(header, sizeof(header), "%02X", c.data[0]);
            out.push_back(std::string(header) + " " + std::to_string(c.data.size() - 1) +
                          (c.service == lonstack::LT_REQUEST ? " request" : ""));
        }
        return out;
    }
    // The data of those packets, joined.
    std::vector<uint8_t> packetData()
    {
        std::vector<uint8_t> out;
        for (const lonstack_test::Call& c : requester->callsOf("msg"))
            if (c.code == kFileCode && !c.data.empty()) out.insert(out.end(), c.data.begin() + 1, c.data.end());
        return out;
    }
    // Moves the clock on until the requester holds count packets.
    bool advanceToPackets(size_t count)
    {
        return advanceUntil([&] { return packets().size() >= count; }, 16);
    }
    // Moves the clock on until the server's record holds the code.
    bool advanceToStatus(int code)
    {
        return advanceUntil([&] { return server->getStatusRecord()[0] == code; }, 16);
    }

    static lonstack::LtOutgoingAddress serverAddress() { return lonstack_test::toSubnetNode(kSubnet, kServerNode); }

    static constexpr int kWriteByIndex = 0x60;
    std::unique_ptr<lon_driver::HostDevice> server;
    std::unique_ptr<lonstack_test::TestApp> requester;
    int _tag = 0;
};

} // namespace testing
} // namespace kest
