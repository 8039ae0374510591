#pragma once

#include "OXA_driver/lon_ltip_config_server/CLtipNode.h"
#include "OXA_driver/lon_ltip_config_server/LtipDeviceList.h"

// A NAT box some members sit behind: its name and public address are the node's.
class CLtipNATDevice : public CLtipNode {
public:
    explicit CLtipNATDevice(CLtipChannel* channel) : m_pChannel(channel) {}
    ~CLtipNATDevice() override = default;

    // Removes a member of this box from the box and from the channel and deletes it; 0 when
    // the member is not behind this box.
    int RemoveDev(CLtipDev** dev);
    // The first member whose NAT port is this one and has not expired.
    CLtipDev* FindDevByPort(uint16_t port);
    // Members that are enabled and have an address of their own.
    int CountEnabledDevs();

    // The box with its members; loading appends them to the channel too.
    void Serialize(CArchive& ar) override;

    // The members behind the box; the channel's member list holds the same pointers.
    LtipDeviceList m_members;
    CLtipChannel* m_pChannel;

private:
    // Loading: the box's own fields were read whole.
    bool m_bRecordRead = false;

    friend class CLtipChannel;
};
