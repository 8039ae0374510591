#pragma once

#include "OXA_driver/lon_ltip_config_server/CString.h"

#include <cstdint>
#include <mutex>

// A record of two SNTP servers: their names and the block of addresses and ports that packets
// carry. The driver task sets names while listen threads read the block: every access is
// guarded.
class NtpIpAddrsEx {
public:
    // What is archived and copied into packets.
    struct ServerBlock {
        uint32_t none = 1; // set: no usable servers
        uint32_t address1 = 0;
        uint32_t address2 = 0;
        uint16_t port1 = 0;
        uint16_t port2 = 0;
        bool operator==(const ServerBlock& o) const
        {
            return none == o.none && address1 == o.address1 && address2 == o.address2 && port1 == o.port1 &&
                   port2 == o.port2;
        }
    };

    explicit NtpIpAddrsEx(uint16_t port = 123);
    NtpIpAddrsEx(const NtpIpAddrsEx& other);
    NtpIpAddrsEx& operator=(const NtpIpAddrsEx& other);
    virtual ~NtpIpAddrsEx() = default;

    // The block; while the names are not resolved, first marked as having no servers.
    ServerBlock updateNtpServerList();
    void setFirstServer(const char* name);
    void setSecondServer(const char* name);

    ServerBlock GetBlock() const;
    void SetBlock(const ServerBlock& block);
    // The servers as whoever resolved the names found them: the block stays as given until
    // a name changes.
    void SetResolved(const ServerBlock& block);
    bool IsResolved() const;
    CString GetFirstServer() const;
    CString GetSecondServer() const;
    // Names as loaded from an archive: they do not change the resolved flag.
    void SetNames(const CString& first, const CString& second);

    // The driver's servers.
    static NtpIpAddrsEx& Driver();
    // No servers: the answer when a record has none, and the record of local routers.
    static NtpIpAddrsEx& NoServers();
    static NtpIpAddrsEx& LocalRouters();

private:
    mutable std::mutex m_mutex;
    uint32_t m_bResolved = 0;
    ServerBlock m_block;
    CString m_strServer1;
    CString m_strServer2;
};
