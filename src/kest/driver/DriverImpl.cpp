#include "kest/driver/DriverImpl.h"

#include "kest/base/LogText.h"
#include "kest/base/Logger.h"

namespace kest {
namespace driver {

using base::Logger;
using base::LogText;

void DriverImpl::addDocType(const std::string& id, DocumentType type)
{
    if (type == DT_invalid && Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[DriverImpl::addDocType] adding invalid doc-type: id=%s\n", LogText::excerpt(id).c_str());
    DocumentType& slot = _documentTypes[id];
    if (slot != DT_invalid && slot != type)
        Logger::warning("[DriverImpl::addDocType] switching doc-type: id=%s, dt=%s -> %s\n",
                        LogText::excerpt(id).c_str(), toString(slot), toString(type));
    slot = type;
}

DocumentType DriverImpl::getDocType(const std::string& id) const
{
    auto it = _documentTypes.find(id);
    return it == _documentTypes.end() ? DT_invalid : it->second;
}

void DriverImpl::removeDocType(const std::string& id) { _documentTypes.erase(id); }

void DriverImpl::moveDocType(const std::string& oldId, const std::string& newId)
{
    const DocumentType type = getDocType(oldId);
    if (type == DT_invalid) return;
    if (Logger::_logLevel >= Logger::DEBUG)
        Logger::debug("[DriverImpl::moveDocType] move doctype: %d from %s to %s\n", static_cast<int>(type),
                      LogText::excerpt(oldId).c_str(), LogText::excerpt(newId).c_str());
    addDocType(newId, type);
    _documentTypes.erase(oldId);
}

} // namespace driver
} // namespace kest
