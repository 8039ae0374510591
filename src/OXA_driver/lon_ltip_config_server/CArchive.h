#pragma once

#include "OXA_driver/lon_ltip_config_server/CFile.h"
#include "OXA_driver/lon_ltip_config_server/CString.h"
#include "OXA_driver/lon_ltip_config_server/CTime.h"

#include <cstdint>

// A binary archive over a memory file, little-endian: numbers as they are; a text as its u32
// length n, its n bytes and a NUL; a time as the low 32 bits of its seconds, read back signed.
// A loading archive reads from the start; every length it reads is checked against the bytes
// left, and once a read comes up short the archive counts as broken and the target of that
// read stays as it was.
class CArchive {
public:
    CArchive(CFile& file, bool storing);
    virtual ~CArchive() = default;
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsStoring() const { return m_bStoring; }
    bool IsLoading() const { return !m_bStoring; }
    uint32_t GetObjectSchema() const { return m_nSchema; }
    void SetObjectSchema(uint32_t schema) { m_nSchema = schema; }

    // n bytes or nothing (0).
    uint32_t Read(void* bytes, uint32_t n);
    void Write(const void* bytes, uint32_t n);
    uint32_t Remaining() const { return m_file.Remaining(); }
    bool IsBroken() const { return m_bBroken; }
    void MarkBroken() { m_bBroken = true; }

    CArchive& operator<<(uint16_t value);
    CArchive& operator<<(uint32_t value);
    CArchive& operator<<(int32_t value);
    CArchive& operator<<(const CString& text);
    CArchive& operator<<(const CTime& time);
    CArchive& operator>>(uint16_t& value);
    CArchive& operator>>(uint32_t& value);
    CArchive& operator>>(int32_t& value);
    CArchive& operator>>(CString& text);
    CArchive& operator>>(CTime& time);

private:
    bool ReadU32(uint32_t& value);

    uint32_t m_nSchema = 0;
    bool m_bStoring;
    CFile& m_file;
    bool m_bBroken = false;
};
