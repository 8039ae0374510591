#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Unique.h"
#include "kest/base/Uri.h"
#include "kest/driver/CommandTable.h"
#include "kest/driver/Lifecycle.h"
#include "kest/schema/Object.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kest {
namespace base {
class JsonSchema;
struct Credentials;
}
namespace rest {
class RestRequest;
}
namespace driver {

class Command;
class CmdTableWrapper;
class DocumentImpl;
class Driver;

// A live document of the driver (the driver itself, networks, channels, devices): its
// configuration, the URI under which the host addresses it, its commands, and the
// origin, the configuration as the host last received it. Changes made by the driver
// mark the document changed and reach the host as differences at the next commit;
// changes from the host go into configuration and origin alike and are not echoed.
class KEST_API Document : public base::Unique, public Lifecycle {
public:
    typedef schema::Object::Extension Extension;
    // Link path ("meta/link/<name>") to URL.
    typedef std::map<std::string, std::string> RelatedObjects;

    static const std::string str_SYS;          // "sys": system tags live below it
    static const std::string str_maintenance;  // "maintenance"
    static const std::string str_authenticate; // "authenticate"
    static const std::string str_user;         // "user"
    static const std::string str_password;     // "password"
    static const std::string str_persistent;   // "persistent"
    static const std::string str_true;         // "true"
    static const std::string str_link;         // "link"
    static const std::string str_host;         // "host"

    Document();
    ~Document() override;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // --- hooks a plug-in overrides ---
    virtual void onCredentialsUpdate();
    virtual void onCredentialsDelete();
    virtual void onAuthenticate(const base::Credentials& credentials);
    virtual void setCfgChanged(bool changed);
    // The next commit has something to send for the document.
    virtual void commitDue() {}
    // Whether the configuration differs from the copy taken before the update.
    virtual bool hasChanged();
    virtual void inheritProperties(const schema::Object& previous);
    virtual void inheritPropertiesToTemplate(schema::Object& templateCfg) const;
    virtual void beforeCommandUpdate(Command& command, const Command* previous);
    virtual void afterCommandUpdate(Command& command);
    virtual void onCommand(Command& command);
    virtual void onCommandDelete(Command& command);
    virtual void onCommandTimer(CmdTableWrapper& commands);
    virtual void afterServiceCommand(Command& command);
    virtual void onServiceCommand(Command& command);
    virtual void onRelatedObjectUpdate(const std::string& linkPath, const std::string& linkType,
                                       const base::JsonSchema& document);
    virtual void onRelatedObjectDelete(const std::string& linkPath, const std::string& linkType);
    // Removes from a copy of a configuration what must not count as a change.
    virtual void stripCfgForCompare(schema::Object& copy);
    virtual void propagateChanges();
    virtual void getRelatedObjects(RelatedObjects& related);
    virtual void subscribeToRelatedObject(const std::string& linkPath, const std::string& url);
    virtual void unsubscribeFromRelatedObject(const std::string& linkPath);
    // Handlers of host requests below the document. Each throws a RestError text.
    virtual void processRestPutStatus(rest::RestRequest& request);
    virtual void processRestDeleteStatus(rest::RestRequest& request);
    virtual void processRestPutMeta(rest::RestRequest& request);
    virtual void processRest_MetaFragment(rest::RestRequest& request);
    virtual void processRest_GenericFragment(rest::RestRequest& request);

    // --- life cycle ---
    void afterCreate() override;
    void beforeUpdate() override;
    void afterUpdate() override;
    void beforeDelete() override;
    void commit() override;

    // --- configuration ---
    // The meta id; -1 without configuration.
    int32_t getId() const;
    // The meta type; empty without configuration.
    const std::string& getType() const;
    const schema::Object* getCfg() const { return _cfg.get(); }
    schema::Object* getCfgChangeable();
    schema::Object* getCfgOld() { return _cfgOld.get(); }
    const schema::Object* getCfgOld() const { return _cfgOld.get(); }
    // What the host last received; null before the first commit.
    schema::Object* getCfgOrigin();
    const schema::Object* getCfgOrigin() const;
    const schema::Object::Meta* getMeta() const;
    // Null without configuration.
    schema::Object::Meta* getMetaChangeable();
    // Takes ownership. With snapshot the origin becomes a copy, so that the next commit
    // sends only later changes. A configuration of a class the document does not hold
    // is refused (deleted, logged).
    void setCfg(schema::Object* cfg, bool snapshot);

    bool getCfgChanged() const { return _cfgChanged; }
    bool getSendPost() const { return _sendPost; }
    void setSendPost(bool sendPost)
    {
        _sendPost = sendPost;
        if (sendPost) commitDue();
    }
    bool getGetRequested() const { return _getRequested; }
    void setGetRequested(bool requested) { _getRequested = requested; }
    bool getPutResponse() const { return _putResponse; }
    void setPutResponse(bool response) { _putResponse = response; }

    void populateCfgOld();
    void deleteCfgOld();
    bool checkObjIdChanged(int32_t id) const;

    const Extension* getExtensionObj() const;
    Extension* getExtensionObjChangeable();
    // Created empty when absent; null without configuration.
    Extension* ensureExtensionObj();
    void clearExtension(const std::string& key);

    bool getLink(const std::string& name, std::string& url) const;
    static bool getLinkFromObject(const schema::Object* cfg, const std::string& name, std::string& url);

    static bool hasSysTag(const schema::Object* cfg, const std::string& tag);
    // True when it changed something.
    static bool setSysTag(schema::Object* cfg, const std::string& tag, bool set);
    bool hasSysTag(const std::string& tag) const;
    bool setSysTag(const std::string& tag, bool set);

    // Sets or clears a status flag and, when that changed it, tells the host at once.
    void updateStatus(const std::string& name, bool value);
    void setMaintenanceStatus(bool maintenance);
    bool hasMaintenanceStatus() const { return _maintenance; }

    // Of the last persistent authentication; null when none.
    const base::Credentials* getCredentials() const;

    Driver* getDriver() const { return _driver; }
    void setDriver(Driver* driver) { _driver = driver; }
    const base::Uri& getUri() const { return _uri; }
    void setUri(const base::Uri& uri) { _uri = uri; }
    CommandTable& getCommandTable() { return _commands; }
    const CommandTable& getCommandTable() const { return _commands; }
    DocumentImpl* getImpl() { return _impl.get(); }
    DocumentImpl* getImplBase() { return _impl.get(); }

    // --- sends to the host ---
    void propagateStatus(const std::string& name);
    void propagateWholeStatus();
    void propagateWholeMeta();
    void propagateWholeExtension();
    // Sends the origin (not the configuration) whole, without storing it again.
    void propagateWholeDoc();
    void propagateCommand(Command& command);
    void propagateWholeCommand();
    void propagateCmdProperty(Command& command, const std::string& property);

    // Hands the links of getRelatedObjects to the driver's related-object table.
    void updateRelatedObjectSubscription();
    // Links that name a document the driver cannot resolve keep their previous target.
    void inheritLinkProperties(const schema::Object& previous);

protected:
    // Whether the document can hold a configuration of this class.
    virtual bool isCfgClass(const schema::Object& cfg) const;

private:
    friend class DocumentImpl;

    bool setStatus(const std::string& name, bool value);
    void authenticate(Command& command);
    void applyInUpdate(base::JsonSchema& object, const std::string& subPath, rest::RestRequest& request);
    std::unique_ptr<DocumentImpl> _impl;
    bool _maintenance = false;
    Driver* _driver = nullptr;
    base::Uri _uri;
    std::unique_ptr<schema::Object> _cfg;
    CommandTable _commands;
    bool _sendPost = false;
    bool _cfgChanged = false;
    bool _getRequested = false;
    bool _putResponse = false;
    std::unique_ptr<schema::Object> _cfgOld;
};

} // namespace driver
} // namespace kest
