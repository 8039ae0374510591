#pragma once

#include <cstddef>
#include <memory>
#include <string>

// An owned text of any length, with a separate writable copy on request.
class CString {
public:
    CString() = default;
    CString(const char* text) : m_strText(text != nullptr ? text : "") {} // NOLINT: converts like a text
    // The n bytes up to the first NUL among them.
    CString(const char* bytes, size_t n);
    CString(const CString& other) : m_strText(other.m_strText) {}
    CString& operator=(const CString& other);
    CString& operator=(const char* text);
    virtual ~CString() = default;

    operator const char*() const { return m_strText.c_str(); } // NOLINT: the text wherever a C text goes
    const char* c_str() const { return m_strText.c_str(); }
    const std::string& str() const { return m_strText; }
    size_t GetLength() const { return m_strText.size(); }
    bool IsEmpty() const { return m_strText.empty(); }
    void Empty() { m_strText.clear(); }

    bool operator==(const CString& other) const { return m_strText == other.m_strText; }
    bool operator!=(const CString& other) const { return m_strText != other.m_strText; }
    bool operator==(const char* text) const { return m_strText == (text != nullptr ? text : ""); }
    bool operator!=(const char* text) const { return !(*this == text); }

    // printf into a buffer of the format's length plus 256 bytes; a longer result is cut.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Texts from resources are not kept: this only traces that.
    void Format(unsigned int resourceId, ...);
    // The built-in string table: 305 "Registration", 306 "Configuration"; 0 for any other
    // id, which leaves the text as it was.
    int LoadStringA(unsigned int id);

    // A writable copy of the text (the length is not used); the text itself stays as it is.
    char* GetBuffer(int length);
    void ReleaseBuffer(int length = -1);

private:
    std::string m_strText;
    std::unique_ptr<char[]> m_pBuffer;
};
