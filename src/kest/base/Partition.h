#pragma once

#include "kest/base/KestApi.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kest {
namespace base {

// A half-open address interval [start, end). Ends saturate at npos: a range
// whose sum of start and size overflows reaches the end of the address space.
class KEST_API Range {
public:
    static const uint32_t npos; // 0xFFFFFFFF

    Range() : start(npos), size(0) {}
    Range(uint32_t s, uint32_t n) : start(s), size(n) {}

    bool isValid() const { return start != npos; }
    void setInvalid()
    {
        start = npos;
        size = 0;
    }
    uint32_t getEnd() const;
    bool contains(uint32_t address) const;
    bool includes(const Range& other) const;
    bool intersects(const Range& other) const;
    // Addresses between the two ranges, whichever comes first; 0 when they
    // touch or overlap, npos when either is invalid.
    uint32_t getGap(const Range& other) const;

    bool operator==(const Range& other) const { return start == other.start && size == other.size; }
    bool operator!=(const Range& other) const { return !(*this == other); }
    bool operator<(const Range& other) const
    {
        return start < other.start || (start == other.start && size < other.size);
    }
    // Hull of both; an invalid operand makes the result invalid.
    Range& operator+=(const Range& other);
    Range operator+(const Range& other) const;

    // "(16, 4)", "(npos, 0)"
    std::string toString() const;

    uint32_t start;
    uint32_t size;
};

// Groups registered address ranges into at most maxSegmentCount segments of at
// most maxSegmentSize addresses, bridging gaps up to maxGap inside a segment.
// The table is rebuilt lazily; segment pointers live until the next rebuild.
// Used by one thread at a time.
class KEST_API Partition {
public:
    class Segment {
    public:
        explicit Segment(const Range& r) : range(r), valid(true) {}
        virtual ~Segment();
        virtual void invalidate();

        Range range;
        bool valid;
    };

    typedef std::map<Range, Segment*> PartitionTable;
    typedef std::map<Range, uint32_t> RangeRegistry;

    Partition(uint32_t maxSegmentCount, uint32_t maxSegmentSize, uint32_t maxGap);
    // Copies limits and registry; the copy builds its own table on first use.
    Partition(const Partition& other);
    Partition& operator=(const Partition& other);
    virtual ~Partition();

    // False for a range larger than maxSegmentSize; otherwise counts it.
    bool registerRange(const Range& r);
    // False when r is not registered; the last reference removes it.
    bool unregisterRange(const Range& r);

    void setMaxSegmentCount(uint32_t n);
    void setMaxSegmentSize(uint32_t n);
    uint32_t getMaxSegmentCount() const { return _maxSegmentCount; }
    uint32_t getMaxSegmentSize() const { return _maxSegmentSize; }
    uint32_t getMaxGap() const { return _maxGap; }

    uint32_t getSegmentCount() const { return static_cast<uint32_t>(_table.size()); }
    const PartitionTable& getPartitionTable() const { return _table; }

    // Rebuilds when dirty, then looks r up.
    Segment* getSegment(const Range& r);
    // Looks r up in the current table, stale or not.
    Segment* findSegment(const Range& r);
    const Segment* findSegment(const Range& r) const;

    void invalidateAll();
    void rebuildTree();
    void print() const;

protected:
    virtual Segment* createSegment(const Range& r) = 0;

private:
    struct Node {
        Range range;
        uint32_t height = 0;
        uint32_t gap = 0;
        std::unique_ptr<Node> left;
        std::unique_ptr<Node> right;

        bool isLeaf() const { return !left; }
    };

    static bool insert(Node& node, const Range& r);
    static uint32_t maxGapBelow(const Node& node);
    static const Node* findCluster(const Node& node, const Range& q, uint32_t maxGap, uint32_t maxSize);
    static const Node* findLeafAt(const Node* node, uint32_t p);

    void clearTable();
    void clearTree();

    uint32_t _maxSegmentCount;
    uint32_t _maxSegmentSize;
    uint32_t _maxGap;
    RangeRegistry _ranges;
    PartitionTable _table;
    Node _root;
    bool _dirty;
};

} // namespace base
} // namespace kest
