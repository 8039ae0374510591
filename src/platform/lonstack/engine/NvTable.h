#pragma once

#include "platform/lonstack/engine/NodeTables.h"
#include "platform/lonstack/engine/TransactionEngine.h"

#include <map>
#include <memory>
#include <vector>

namespace lonstack {

class LtNetworkVariable;

// The network variables a node serves: one record per variable, served at
// its index and the indexes of its other elements, with the configuration
// and alias entries of the node's tables that bind them to selectors.
// Guarded by the node's state mutex: every call is made with it held. It
// owns the records (a deleted one is handed back to be freed once the
// application was told); the tables are the node's.
class NvTable {
public:
    explicit NvTable(NodeTables& tables);
    ~NvTable();
    NvTable(const NvTable&) = delete;
    NvTable& operator=(const NvTable&) = delete;

    // Configuration entries 0 to capacity - 1 are variables'; aliases follow.
    void setCapacity(int capacity) { _capacity = capacity; }
    int capacity() const { return _capacity; }

    // Serves nv from index (-1: the next static index) on; the table owns
    // it then. A refused variable stays the caller's.
    LtErrorType add(LtNetworkVariable* nv, int index, bool dynamic);
    // Takes a dynamic variable off; its record comes back in retired.
    LtErrorType remove(int index, LtNetworkVariable*& nv, std::shared_ptr<LtNetworkVariable>& retired);
    // The variable served at index (any element of an array); null for none.
    LtNetworkVariable* at(int index) const;
    // Below the capacity the entry of a served variable; from it on the
    // alias entries.
    LtErrorType readConfig(int index, LtNetworkVariableConfiguration& out) const;
    // The entry of a variable keeps the application's direction: entry
    // comes back as stored. notify is the variable to give it, when it is
    // the first element.
    LtErrorType writeConfig(int index, LtNetworkVariableConfiguration& entry, LtNetworkVariable*& notify);
    // Every served variable's entry back to its default (the tables were reset).
    void resetConfigs();
    // The entries of variables first to last back to their defaults.
    void clearConfigs(int first, int last);

    // An element that takes a value of length bytes at index: its variable
    // and element number; false for none.
    bool writable(int index, int length, LtNetworkVariable*& nv, int& arrayIndex) const;
    // The inputs bound to selector (directly or through an alias) that take
    // a value of length bytes; each once.
    struct Target {
        LtNetworkVariable* nv;
        int arrayIndex;
    };
    std::vector<Target> updateTargets(int selector, int length) const;
    // The value of the first output bound to selector; false for none.
    bool pollAnswer(int selector, std::vector<byte>& value) const;
    // The current value of the element at index.
    bool fetch(int index, std::vector<byte>& value) const;

    // What a propagation (outputs) or poll (inputs) of nv sends: one item
    // per bound element, and the values of elements bound to the node itself
    // (selector, value). LT_NOT_READY while the previous one is under way.
    struct Local {
        int selector;
        std::vector<byte> value;
    };
    LtErrorType plan(LtNetworkVariable* nv, bool poll, std::vector<OutItem>& items, std::vector<Local>& local);
    // The propagation or poll of the variable at index ended; its variable.
    LtNetworkVariable* ended(int index);

    std::vector<NodeTables::DynamicNv> dynamicRecords() const;

private:
    struct Slot {
        LtNetworkVariable* nv = nullptr;
        int arrayIndex = 0;
        bool inTransit = false;
        bool dynamic = false;
    };
    std::vector<int> targetsOf(int selector) const;
    bool outgoingAddress(int addressIndex, LtOutgoingAddress& out) const;
    OutItem itemFor(const LtNetworkVariable& nv, int element, bool poll, const byte* value, int length,
                    const LtOutgoingAddress& address) const;

    NodeTables& _tables;
    int _capacity = 0;
    std::map<int, Slot> _slots;
    std::vector<std::unique_ptr<LtNetworkVariable>> _owned;
    int _nextStatic = 0;
};

} // namespace lonstack
