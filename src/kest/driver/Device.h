#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/ProgId.h"
#include "kest/base/Timer.h"
#include "kest/driver/TDocument.h"
#include "kest/schema/Device.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace kest {
namespace json {
class Value;
}
namespace rest {
class RestRequest;
}
namespace driver {

class Channel;
class DeviceImpl;
class Dp;
class Fb;
class NetworkInterface;
namespace app {
class ScannerApp;
}

// The driver's live object for one device document, addressed as "/~/<id>"; a
// plug-in derives its devices from it. It owns the function blocks made from the
// document's "fb" map, is bound to one channel, asks the host for templates and
// answers the service commands "requestTemplate", "addPollRate" and "removePollRate".
class KEST_API Device : public TDocument<schema::Device>, public base::ITimerListener {
public:
    typedef std::map<std::string, Fb*> FbMap;

    enum Category : int32_t {
        Cat_Standard = 0,
        Cat_NetworkInterface = 1,
    };

    static const std::string str_channel;            // "channel", the meta link of the bound channel
    static const std::string statusOffline;          // "offline"
    static const std::string statusCondition;        // "condition"
    static const std::string statusError;            // "error"
    static const std::string commandRequestTemplate; // "requestTemplate"
    static const std::string commandAddPollRate;     // "addPollRate"
    static const std::string commandRemovePollRate;  // "removePollRate"
    static const std::string str_genericType;        // "/~/type/dev": the device found on the bus decides

    static const char* toString(Category category);

    Device();
    ~Device() override;

    // Takes ownership. The fragments the function blocks point into are kept until
    // the blocks follow the new configuration (the next update or commit).
    void setCfg(schema::Device* cfg, bool snapshot);

    // --- document hooks ---
    // Keeps the driver's count of devices with uncommitted changes.
    void setCfgChanged(bool changed) override;
    void inheritPropertiesToTemplate(schema::Object& templateCfg) const override;
    void afterServiceCommand(Command& command) override;
    // Meta, status and extension, then the function blocks and data points that differ.
    void propagateChanges() override;
    void getRelatedObjects(RelatedObjects& related) override;

    // --- own slots ---
    // The device's own role for a network interface, else its channel's; null without.
    virtual NetworkInterface* getNetworkInterface();
    // A local network interface answers from its own scanners, any other device asks
    // its channel's interface; null without.
    virtual app::ScannerApp* getScanner(const std::string& scannerType);
    // Enters the device's id in the "existing" list of its default scanner.
    virtual void addToScannerExisting();
    virtual bool canTryGoOnline() const;
    virtual void processRestGet(rest::RestRequest& request);
    virtual void poll();
    // Called just before a template request, a type request, when neither found a
    // template, and after an answered template was applied.
    virtual void onRequestTemplate();
    virtual void onRequestTypeForProgId();
    virtual void onNoTemplateFound();
    virtual void onAppliedRequestedTemplate();
    // Without a channel link, links the driver's first channel.
    virtual void setDefaultChannel();
    virtual void onChannelChanged();
    virtual void processRestGetFbList(rest::RestRequest& request);
    virtual void processRestGetFb(rest::RestRequest& request);
    virtual void processRestGetDpList(rest::RestRequest& request);
    virtual void processRestGetDp(rest::RestRequest& request);
    virtual void processRestPutFb(rest::RestRequest& request);
    virtual void processRestDeleteFb(rest::RestRequest& request);
    // An offline device asks its function blocks, one after the other, to re-issue a
    // pending read or write; the bus result then decides.
    virtual void tryGoOnline();

    // Host requests below the device; each throws a RestError text.
    void processRestPutFragment(rest::RestRequest& request);
    void processRestDeleteFragment(rest::RestRequest& request);

    // --- life cycle ---
    void keysUpdated() override;
    void afterCreate() override;
    void afterUpdate() override;
    void beforeDelete() override;
    // Sends the differences, then, when the configuration changed, renews the function
    // blocks' references into it (and creates the blocks it names that are missing).
    void commit() override;
    void commitDue() override;

    void onTimer(base::Timer& timer) override;

    // --- function blocks ---
    // A new function block under the name with a copy of the fragment (an empty one
    // when none); null for an empty or taken name, or when the driver makes none.
    Fb* addFb(const std::string& name, const schema::fragment::DeviceFb* fragment);
    bool deleteFb(const std::string& name);
    void deleteFbs();
    // Removes the function blocks whose names are not in the set; the configuration stays.
    void cleanupFbs(const std::set<std::string>& keep);
    Fb* getFb(const base::Uri& uri) const;
    Fb* getFbByName(const std::string& name) const;
    Dp* getDp(const base::Uri& uri) const;
    // The name the block is held under; empty when it is not this device's.
    const std::string& getFbId(const Fb& fb) const;
    FbMap& getFbs() { return _fbs; }
    const FbMap& getFbs() const { return _fbs; }

    // --- the origin brought up to date (a change the host already has) ---
    void applyDatChangesToOrigin(Dp& dp);
    void applyDpChangesToOrigin(Dp& dp);
    void applyFbChangesToOrigin(Fb& fb);
    // The block's fragment in the origin; the changing form creates it when missing.
    schema::fragment::DeviceFb* getFbOrigin(const Fb& fb);
    const schema::fragment::DeviceFb* getFbOrigin(const Fb& fb) const;

    // --- channel ---
    Channel* getChannel() const { return _channel; }
    void setChannel(Channel* channel);
    // The meta link "channel"; empty without one.
    std::string getChannelLink() const;
    void setChannelLink(const std::string& link);

    // --- program id and templates ---
    base::ProgId getProgId() const;
    // Of the configuration before the running update; empty without one.
    base::ProgId getPreviousProgId() const;
    void setProgId(const base::ProgId& progId);
    // Asks the host for the template of the device type; the command
    // "requestTemplate" is pending until the answer.
    void requestTemplate();
    void requestTypeForProgId();
    // With the driver flag DF_EnableInheritFbs, before a template replaces the
    // configuration: the blocks that the key index finds in the template pass their
    // properties (and their data points') on to the template's.
    void inheritFbsToTemplate(schema::Device& templateCfg) const;
    // The document of the device found on the bus (taken over) replaces the generic one.
    void createdFromBus(schema::Device* found);

    // --- online state ---
    // The bus result of the device. Going offline is reported after the channel's
    // "offlineDelay", and an offline device tries again every "minOfflineTime".
    void setOnline(bool online);
    bool getOnline() const { return _online; }
    void setCondition(bool condition);
    bool hasCondition() const { return _condition; }
    // Also the maintenance status; set, it takes the device offline.
    void setAddressError(bool addressError);
    bool getAddressError() const { return _addressError; }
    bool hasError() const { return _addressError; }
    // While the offline report is held back.
    bool isInOfflineIhb() const { return _offlineDelayTimer.getRunning(); }
    // While bus requests of the device's data points only mark them offline.
    bool isInMinOffline() const { return _minOfflineTimer.getRunning(); }
    // Monotonic; all zero while online.
    const timespec& getOfflineSince() const { return _offlineSince; }
    base::Timer& getOfflineDelayTimer() { return _offlineDelayTimer; }
    base::Timer& getMinOfflineTimer() { return _minOfflineTimer; }
    // Above 0 starts the command-retry timer once; otherwise stops it.
    void startCommandRetryTimer(int32_t ms);
    base::Timer& getCommandRetryTimer() { return _commandRetryTimer; }

    // --- scanner ---
    void addToScannerExisting(const std::string& scannerType);
    void removeFromScannerExisting(const std::string& scannerType);
    void removeFromScannerExisting();
    // The host confirmed the device the driver created with a temporary id: the scanner
    // that waits for it lists it, else the default scanner enters it in "existing".
    void offerToScanners();
    // The type of the bound channel's default scanner (empty without channel).
    std::string getDefaultScannerType() const;

    // --- other ---
    Category getCategory() const { return _category; }
    bool isNetworkInterface() const { return _category == Cat_NetworkInterface; }
    bool isCreateFromBus() const { return _createFromBus; }
    void setCreateFromBus(bool createFromBus) { _createFromBus = createFromBus; }
    // Whether the meta link "host" names a cached host document of the local kind.
    bool isLocal() const;
    // The meta "label"; empty without one.
    std::string getReadableName() const;
    DeviceImpl* getImpl() { return _impl.get(); }
    const DeviceImpl* getImpl() const { return _impl.get(); }

protected:
    friend class NetworkInterface;
    friend class DeviceImpl;
    friend class DriverImpl;

    void setCategory(Category category) { _category = category; }
    Fb* addNewFb(const std::string& name, schema::fragment::DeviceFb* fragment);
    // Makes the function blocks follow the configuration's "fb" map; with
    // ignoreExisting the existing ones only get their references renewed.
    void updateFbs(bool ignoreExisting);
    void updateFb(bool ignoreExisting, Fb& fb, schema::fragment::DeviceFb* fragment);
    void deleteFb(FbMap::iterator position);
    // A "requestTemplate" command in state request is carried out.
    void checkCommands();
    void checkTypeChange();
    void checkCreateFromBus();

    // --- online state ---
    void goOnline();
    // The offline path, `online` left as it is.
    void goOffline();
    // True while the offline report is held back; starts the delay on the first failure.
    bool checkOfflineDelay();
    void recheckMinOfflineTime();
    // Every queued bus request of the device and its data points is cancelled.
    void removePendingMessages();
    void updateOnline();
    void updateCondition();
    void updateError();
    void updateOnlineStatusFromCfg();
    void updateConditionStatusFromCfg();
    void updateErrorStatusFromCfg();

private:
    schema::Device* cfgQuiet();
    void retireFbFragments(const schema::Device* next);
    void releaseRetiredFbs();
    // The fragment under the name in the configuration's "fb" map (taken over); the
    // previous one is handed back, so that it outlives the block's update.
    std::unique_ptr<schema::fragment::DeviceFb> replaceFbFragment(const std::string& name,
                                                                  schema::fragment::DeviceFb* fragment);
    // A network interface without host link takes the driver's host.
    void takeLocalHost();

    std::unique_ptr<DeviceImpl> _impl;
    Channel* _channel = nullptr;
    FbMap _fbs;
    Category _category = Cat_Standard;
    bool _online = true;
    bool _addressError = false;
    bool _condition = false;
    bool _createFromBus = false;
    // On the driver's list for the next commit, or in the commit under way before its turn.
    bool _listedForCommit = false;
    timespec _offlineSince{};
    base::Timer _minOfflineTimer;
    base::Timer _offlineDelayTimer;
    base::Timer _commandRetryTimer;
    // Fragments of a replaced configuration that function blocks still point into.
    std::map<std::string, std::unique_ptr<schema::fragment::DeviceFb>> _retiredFbs;
};

// Whether the function blocks and data points agree with the configuration they
// point into; each disagreement is logged.
KEST_API bool checkConstraints(const Device* device);

} // namespace driver
} // namespace kest
