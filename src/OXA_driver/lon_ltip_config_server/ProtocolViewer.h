#pragma once

#include "OXA_driver/lon_ltip_config_server/CSemaphore.h"

#include <sys/socket.h>

#include <cstdint>
#include <string>

// Shows one IP-852 packet as readable lines: peer, time, a hexadecimal dump, the header and
// the body of the types the configuration server deals with. It decodes the raw bytes itself
// and never reads past the packet, whatever its counts claim. Whole dumps do not interleave.
class LtIpProtocolViewer : public CSemaphore {
public:
    LtIpProtocolViewer() = default;
    ~LtIpProtocolViewer() override = default;

    // peer may be null ("unknown address"); bytes may be null ("No data").
    void ShowPacket(bool sending, const sockaddr* peer, uint32_t length, const uint8_t* bytes);

protected:
    virtual void Show(const char* line) { (void)line; }

private:
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    // A fixed text field: empty when fewer bytes than its size remain.
    std::string text(uint32_t size);
    uint32_t left() const { return m_u32Length - m_u32Position; }

    void line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void wideLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void dateTime(const char* label, uint32_t value);
    void timeStamp(const char* label, uint32_t value);
    void address(const char* label, uint32_t value);
    void byteList(const char* label, uint32_t count);

    void header();
    void channelMembers();
    void channelRouting();
    void deviceConfigure();
    void vendorConfigure();
    void vendorVersion();
    void timeSync();
    void requestChannelRouting();
    void requestDeviceConfig();
    void response();

    uint32_t m_u32Position = 0;
    uint32_t m_u32Length = 0;
    const uint8_t* m_pBytes = nullptr;
    uint32_t m_u32PacketType = 0;
};

// The viewer of the configuration server: standard output and debug channels 0 and 1.
class ProtocolViewer : public LtIpProtocolViewer {
public:
    static ProtocolViewer& instance();

protected:
    void Show(const char* line) override;
};
