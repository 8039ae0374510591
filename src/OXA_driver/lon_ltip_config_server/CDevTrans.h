#pragma once

#include "OXA_driver/lon_ltip_config_server/ChannelEngine.h"

#include <netinet/in.h>

#include <cstdint>
#include <vector>

class CLtipDev;

// A member's request transaction: a copy of the request as first sent, resent on a fixed
// schedule (2, 3, 4 and 5 s after each send, then given up 6 s later) until the answer it
// waits for arrives. A notification may go on for ever, every 30 s.
class CDevTrans : public IDevTrans {
public:
    static constexpr int RETRIES = 4;
    static constexpr int NOTIFY_RETRIES = 11;
    static constexpr uint32_t ENDLESS_WAIT_MS = 30000;
    // Authentication of the resends.
    static constexpr int AUTH_NEVER = 0;
    static constexpr int AUTH_ALWAYS = 1;
    static constexpr int AUTH_AS_CHANNEL = 2;
    enum Endless : int { eNormal = 0, eGoEndless = 1, eEndless = 2 };
    enum Check : int { eNothing, eResend, eExhausted };

    explicit CDevTrans(CLtipDev* member);
    ~CDevTrans() override = default;

    // Drops any transaction before; false (none open) without memory for the copy.
    bool XStart(const uint8_t* packet, int length, const sockaddr_in& destination, int expectedType, int requestId);
    // One look at the schedule, now being the tick count.
    Check CheckSchedule(uint32_t now);
    // The answer came: the transaction ends.
    void End();
    bool IsOpen() const { return m_u8ExpectedType != 0; }
    // Whether a packet of this type (or a response with this request id) answers it.
    bool IsAnsweredBy(int type, int requestId = -1) const;
    // Goes on for ever after its last retry.
    void MakeEndless();

    // The model's view.
    bool HasRequest() const override { return m_nLength > 0; }
    bool Start(int type, int value) override;
    bool Restart(int type) override;
    // To the member's port at its send address.
    bool StartRequest(const uint8_t* data, int length, int extra, int type, int value) override;
    void SetAuthenticationMode(int mode) override { m_nAuthMode = mode; }
    void Stop() override;

    sockaddr_in m_destination{};
    int32_t m_nLength = 0;
    std::vector<uint8_t> m_buffer;
    uint8_t m_u8ExpectedType = 0;
    int32_t m_nAuthMode = AUTH_NEVER;
    int32_t m_nEndless = eNormal;
    uint32_t m_bFailed = 0;
    int32_t m_nRequestId = -1;
    int32_t m_nRetriesLeft = RETRIES;
    uint32_t m_u32LastSend = 0;

private:
    void Reopen(int type);
    void Clear();

    CLtipDev* m_pMember;
};
