#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A growing byte buffer read from a position: the memory file under an archive.
class CFile {
public:
    CFile() = default;
    virtual ~CFile() = default;

    void Write(const void* bytes, uint32_t n);
    // n bytes, or nothing (0) when fewer remain after the position.
    uint32_t Read(void* buffer, uint32_t n);
    void SeekToBegin() { m_u32Position = 0; }
    void SetLength0();
    // Traces the bytes as hexadecimal, 16 a line. Never for a buffer that holds a secret.
    void Dump() const;

    uint32_t GetLength() const { return static_cast<uint32_t>(m_data.size()); }
    uint32_t GetPosition() const { return m_u32Position; }
    uint32_t Remaining() const { return GetLength() - m_u32Position; }
    const std::vector<uint8_t>& GetData() const { return m_data; }

private:
    std::vector<uint8_t> m_data;
    uint32_t m_u32Position = 0;
};
