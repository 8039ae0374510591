#pragma once

#include "platform/lonstack/values/LtTypes.h"

#include <vector>

namespace lonstack {

// A reference to a buffer the stack hands to a link; the link releases it once
// the buffer was sent. When a send fails the sender keeps it and releases it.
class LtMsgRef {
public:
    virtual ~LtMsgRef() = default;
    virtual void release() = 0;
};

// A copied datagram with the address (host order) and port it came from or
// goes to. release() frees one made with new.
class LtPktInfo : public LtMsgRef {
public:
    LtPktInfo() = default;
    LtPktInfo(const byte* data, int length, uint32_t address, int port) { set(data, length, address, port); }

    void set(const byte* data, int length, uint32_t address, int port)
    {
        if (data == nullptr || length <= 0)
            _data.clear();
        else
            _data.assign(data, data + length);
        _address = address;
        _port = port;
    }
    const byte* getData() const { return _data.data(); }
    int getLength() const { return static_cast<int>(_data.size()); }
    const std::vector<byte>& getBytes() const { return _data; }
    uint32_t getAddress() const { return _address; }
    int getPort() const { return _port; }

    void release() override { delete this; }

private:
    std::vector<byte> _data;
    uint32_t _address = 0;
    int _port = 0;
};

} // namespace lonstack
