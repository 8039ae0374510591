#pragma once

#include "OXA_driver/lon_ltip_config_server/CObject.h"
#include "OXA_driver/lon_ltip_config_server/CString.h"

#include <cstdint>

class CLtipChannel;
class CLtipNATDevice;

// The common part of the channel, its members, NAT boxes and configuration-server record.
class CLtipNode : public CObject {
public:
    // Node types.
    static constexpr uint32_t TYPE_CHANNEL = 1;
    static constexpr uint32_t TYPE_ORPHANS = 2;
    static constexpr uint32_t TYPE_DEFAULT = 5;

    CLtipNode() : m_i64NodeId(static_cast<int64_t>(reinterpret_cast<intptr_t>(this))) {}
    ~CLtipNode() override = default;
    CLtipNode(const CLtipNode&) = delete;
    CLtipNode& operator=(const CLtipNode&) = delete;

    uint32_t m_nNodeType = TYPE_DEFAULT;
    // The node's own identity; not saved.
    int64_t m_i64NodeId;
    CString m_strText2;
    CString m_strName;
    // Host order: the first octet is the most significant byte.
    uint32_t m_u32IpAddress = 0;
    // In a member, whether its status is to be published at the next transaction check.
    uint32_t m_u32CheckConfig = 0;
};

// The channel's own configuration server, reached directly or behind a NAT box.
class CLtipConfigServer : public CLtipNode {
public:
    CLtipConfigServer(CLtipChannel* channel, CLtipNATDevice* natDevice)
        : m_pChannel(channel), m_pNatDevice(natDevice)
    {
    }
    ~CLtipConfigServer() override = default;

    // Only the node type is saved.
    void Serialize(CArchive& ar) override;

    CLtipChannel* m_pChannel;
    CLtipNATDevice* m_pNatDevice;
};
