#pragma once

#include "OXA_driver/lon_ltip_config_server/CString.h"

#include <netinet/in.h>

#include <cstdint>
#include <vector>

// "a.b.c.d" of a host-order IPv4 address, with ":port" when the port is not 0.
void FormatIpAddress(uint32_t address, uint16_t port, CString& out);

// The stack's monotonic clock, in microseconds and in milliseconds.
uint64_t GetMicroseconds();
uint64_t GetMilliseconds();

// An IPv4 socket address of a host-order address and port; gives the port in network order.
uint16_t MakeSockAddrIn(uint32_t address, uint16_t port, sockaddr_in& out);

// Makes buffer hold a copy of size bytes of data and sets length to size and, when sizeValue
// is given, *sizeValue to four times count; 1. Without memory for the copy both are 0 and
// the copy empty; 0.
int StorePacketCopy(uint32_t size, uint32_t& length, std::vector<uint8_t>& buffer, const uint8_t* data,
                    uint32_t count, uint32_t* sizeValue);
