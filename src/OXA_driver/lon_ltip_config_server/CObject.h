#pragma once

class CArchive;

// Root of the configuration server's saved classes.
class CObject {
public:
    CObject() = default;
    virtual ~CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;

    virtual void Serialize(CArchive&) {}
};
