/*
 * Fills and formats the owned text. Null input leaves a text empty or, in Format, unchanged, and
 * the writable copy lives apart from the text.
 */
#include "OXA_driver/lon_ltip_config_server/CString.h"

#include "OXA_driver/lon_ltip_config_server/DebugLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

CString::CString(const char* bytes, size_t n)
{
    if (bytes == nullptr) return;
    // Bytes "ab", NUL, "c" with n = 4 give "ab"; without a NUL all n bytes are taken, so the input
    // needs no terminator.
    const void* nul = std::memchr(bytes, 0, n);
    m_strText.assign(bytes, nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : n);
}

CString& CString::operator=(const CString& other)
{
    if (this != &other) m_strText = other.m_strText;
    return *this;
}

CString& CString::operator=(const char* text)
{
    m_strText = text != nullptr ? text : "";
    return *this;
}

void CString::Format(const char* format, ...)
{
    if (format == nullptr) return;
    // The format "%s" gets 2 + 256 = 258 bytes, which is room for 257 characters and the NUL.
    std::vector<char> buffer(std::strlen(format) + 256);
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    va_end(arguments);
    // The text is replaced only after formatting, so an argument may point into the old text.
    m_strText = buffer.data();
}

void CString::Format(unsigned int, ...)
{
    CS_TRACE(0, " **** TBD ****");
}

int CString::LoadStringA(unsigned int id)
{
    switch (id) {
    case 305:
        m_strText = "Registration";
        return 1;
    case 306:
        m_strText = "Configuration";
        return 1;
    default:
        CS_TRACE(0, "Unknown string ID: %i", static_cast<int>(id));
        return 0;
    }
}

char* CString::GetBuffer(int)
{
    // Frees an earlier copy: its pointer is invalid from here on.
    m_pBuffer = std::make_unique<char[]>(m_strText.size() + 1);
    std::memcpy(m_pBuffer.get(), m_strText.c_str(), m_strText.size() + 1);
    return m_pBuffer.get();
}

void CString::ReleaseBuffer(int)
{
    m_pBuffer.reset();
}
