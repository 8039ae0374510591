#pragma once

#include "kest/base/KestApi.h"
#include "kest/base/Uri.h"
#include "kest/schema/fragment/Cmd.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace kest {
namespace driver {

class Document;

// One named command of a document: its fragment, the copy the host last received
// and its master document. The host sees it at "/~/cmd/<document id>/state/<name>".
class KEST_API Command {
public:
    Command();
    // Same name and master; the fragment is cloned and taken as already known.
    Command(const Command& other);
    Command& operator=(const Command&) = delete;
    ~Command();

    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }

    const schema::fragment::Cmd* getCmd() const { return _cmd.get(); }
    // Every change of the content goes through here: it marks the command and its
    // master document changed, so the next commit sends it.
    schema::fragment::Cmd* getCmdChangeable();
    // Takes ownership; the fragment counts as known to the host.
    void setCmd(schema::fragment::Cmd* cmd);
    // Hands the fragment to the caller; the copy last sent stays.
    schema::fragment::Cmd* releaseCmd();
    schema::fragment::Cmd* getCfgOrigin() { return _cfgOrigin.get(); }
    const schema::fragment::Cmd* getCfgOrigin() const { return _cfgOrigin.get(); }
    void populateCfgOrigin();
    bool isChanged() const { return _changed; }

    Document* getMasterDoc() { return _masterDoc; }
    const Document* getMasterDoc() const { return _masterDoc; }
    int64_t getMasterRid() const { return _masterRid; }
    void setMasterDoc(Document* document);
    // Finds the master again by its id; a master that is gone leaves none.
    void refreshMasterDoc();

    // Stamps "lastUpdate" with the given wall-clock time, or now.
    void setLastUpdateToNow(const timespec* time = nullptr);
    // "/~/cmd/" + the master's document id + suffix (for example "/state/name").
    base::Uri calculateUri(const std::string& suffix) const;
    // Sends the fragment when it was changed and differs from the copy last sent.
    void commit();

private:
    std::string _name;
    std::unique_ptr<schema::fragment::Cmd> _cmd;
    std::unique_ptr<schema::fragment::Cmd> _cfgOrigin;
    int64_t _masterRid = 0;
    Document* _masterDoc = nullptr;
    bool _changed = false;
};

} // namespace driver
} // namespace kest
