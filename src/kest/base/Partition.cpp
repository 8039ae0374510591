/*
 * Groups registered address ranges into segments, bounded in number, size and inner gaps, and
 * finds the segment that covers a requested range. Registering and unregistering only keep use
 * counts in _ranges and set _dirty when the set of ranges changes; changed limits set it too. The
 * next getSegment then runs rebuildTree, which sorts the ranges into a binary tree under _root,
 * walks its leaves upward while merging neighbours, and fills _table through createSegment. The
 * table owns the segments, so a pointer from getSegment lasts only until the next rebuild,
 * assignment or destruction.
 */
#include "kest/base/Partition.h"

#include "kest/base/Logger.h"

#include <algorithm>
#include <iostream>
#include <set>

namespace kest {
namespace base {

const uint32_t Range::npos = 0xFFFFFFFFu;

// The exclusive end, saturated at npos: start 0xFFFFFFF0 with size 0x20 would wrap to 0x10 and
// yields npos instead. An empty range ends at its start and so contains no address.
uint32_t Range::getEnd() const
{
    if (size == 0) return start;
    if (start == npos || size == npos) return npos;
    uint32_t end = start + size;
    return end < start ? npos : end;
}

bool Range::contains(uint32_t address) const
{
    return start <= address && address < getEnd();
}

// (10, 20) ends at 30, so it includes (12, 18) but not (12, 19). A size of npos is open upward and
// leaves only the starts to compare.
bool Range::includes(const Range& other) const
{
    // Saturated ends: a 32-bit sum would wrap near the top of the space.
    return other.start >= start && (size == npos || other.getEnd() <= getEnd());
}

// The range that starts lower must reach beyond the other's start; ranges that merely touch, such
// as (0, 4) and (4, 4), do not intersect.
bool Range::intersects(const Range& other) const
{
    if (other.start < start) return other.size == npos || start < other.getEnd();
    return size == npos || other.start < getEnd();
}

// Addresses between the two ranges, in either order: (0, 4) and (10, 2) give 10 - 4 - 0 = 6,
// touching or overlapping ones give 0. Once the contains test has failed, b starts at or after a's
// end, so the subtraction cannot wrap.
uint32_t Range::getGap(const Range& other) const
{
    const Range& a = other.start < start ? other : *this;
    const Range& b = other.start < start ? *this : other;
    if (a.start == npos || b.start == npos) return npos;
    if (a.contains(b.start)) return 0;
    return b.start - a.size - a.start;
}

// Becomes the span of both, gap included: (0, 4) += (10, 2) gives (0, 12). An invalid operand
// makes the result invalid.
Range& Range::operator+=(const Range& other)
{
    if (!isValid()) return *this;
    if (!other.isValid()) {
        setInvalid();
        return *this;
    }
    // Taken before start changes, since getEnd() depends on it.
    uint32_t end = std::max(getEnd(), other.getEnd());
    start = std::min(start, other.start);
    size = end == npos ? npos : end - start;
    return *this;
}

Range Range::operator+(const Range& other) const
{
    Range r(*this);
    r += other;
    return r;
}

std::string Range::toString() const
{
    auto number = [](uint32_t v) { return v == npos ? std::string("npos") : std::to_string(v); };
    return "(" + number(start) + ", " + number(size) + ")";
}

Partition::Segment::~Segment() = default;

// Only clears the flag: the segment stays in the table and findSegment still returns it.
void Partition::Segment::invalidate()
{
    valid = false;
}

Partition::Partition(uint32_t maxSegmentCount, uint32_t maxSegmentSize, uint32_t maxGap)
    : _maxSegmentCount(maxSegmentCount), _maxSegmentSize(maxSegmentSize), _maxGap(maxGap), _dirty(false)
{
}

// Takes over limits and use counts but no segments; those are made anew on the first getSegment.
Partition::Partition(const Partition& other)
    : _maxSegmentCount(other._maxSegmentCount),
      _maxSegmentSize(other._maxSegmentSize),
      _maxGap(other._maxGap),
      _ranges(other._ranges),
      _dirty(!other._ranges.empty())
{
}

Partition& Partition::operator=(const Partition& other)
{
    if (this == &other) return *this;
    clearTable();
    clearTree();
    _maxSegmentCount = other._maxSegmentCount;
    _maxSegmentSize = other._maxSegmentSize;
    _maxGap = other._maxGap;
    _ranges = other._ranges;
    // Segments are made by the derived class, so the table is rebuilt on use.
    _dirty = true;
    return *this;
}

Partition::~Partition()
{
    clearTable();
}

void Partition::clearTable()
{
    for (auto& entry : _table) delete entry.second;
    _table.clear();
}

// Leaves the root as an empty leaf, whose invalid range tells insert() that the place is free.
void Partition::clearTree()
{
    _root.left.reset();
    _root.right.reset();
    _root.range.setInvalid();
    _root.height = 0;
    _root.gap = 0;
}

bool Partition::registerRange(const Range& r)
{
    if (r.size > _maxSegmentSize) return false;
    // A new range starts with count 0. Registering it again only raises the count and needs no
    // rebuild.
    uint32_t& count = _ranges[r];
    if (count == 0) _dirty = true;
    ++count;
    return true;
}

bool Partition::unregisterRange(const Range& r)
{
    auto it = _ranges.find(r);
    if (it == _ranges.end()) return false;
    if (it->second > 0) --it->second;
    // The range goes with its last user, and only then is the table out of date.
    if (it->second == 0) {
        _ranges.erase(it);
        _dirty = true;
    }
    return true;
}

void Partition::setMaxSegmentCount(uint32_t n)
{
    if (n == _maxSegmentCount) return;
    _maxSegmentCount = n;
    _dirty = true;
}

void Partition::setMaxSegmentSize(uint32_t n)
{
    if (n == _maxSegmentSize) return;
    _maxSegmentSize = n;
    _dirty = true;
}

Partition::Segment* Partition::getSegment(const Range& r)
{
    if (r.size > _maxSegmentSize) return nullptr;
    if (_dirty) rebuildTree();
    return findSegment(r);
}

Partition::Segment* Partition::findSegment(const Range& r)
{
    return const_cast<Segment*>(static_cast<const Partition*>(this)->findSegment(r));
}

// Uses the table as it stands, without a rebuild. With segments (0, 100) and (200, 50), a request
// for (210, 10) finds no entry at or after it, steps back to (200, 50) and is included; (150, 10)
// steps back to (0, 100) and yields null.
const Partition::Segment* Partition::findSegment(const Range& r) const
{
    if (_table.empty()) return nullptr;
    auto it = _table.lower_bound(r);
    if (it == _table.end() || it->first.start != r.start) {
        if (it == _table.begin()) return nullptr;
        --it;
    }
    const Segment* segment = it->second;
    if (segment == nullptr) return nullptr;
    return segment->range.includes(r) ? segment : nullptr;
}

void Partition::invalidateAll()
{
    for (auto& entry : _table)
        if (entry.second != nullptr) entry.second->invalidate();
}

// Leaves hold single registered ranges, inner nodes the span of their two children. Returns false
// for a start of npos or a range equal to the leaf reached; the nodes above are then left as they
// were, since they are updated only after success.
bool Partition::insert(Node& node, const Range& r)
{
    if (r.start == Range::npos) return false;
    if (!node.range.isValid()) {
        node.range = r;
        return true;
    }
    if (node.isLeaf()) {
        if (r == node.range) return false;
        // The leaf turns into an inner node: its range moves down beside r, the smaller one to the
        // left.
        node.left.reset(new Node);
        node.right.reset(new Node);
        node.left->range = std::min(node.range, r);
        node.right->range = std::max(node.range, r);
    } else {
        Node& l = *node.left;
        Node& rt = *node.right;
        Node* chosen = nullptr;
        if (r < l.range || l.range.includes(r)) {
            chosen = &l;
        } else if (rt.range < r || r.includes(rt.range)) {
            chosen = &rt;
        } else {
            // r starts between the children's outer limits: it goes to the one it overlaps, or
            // else to the nearer one. Between (0, 4) and (20, 4), the range (6, 2) has gaps 2 and
            // 12 and goes left.
            bool hitsLeft = r.intersects(l.range);
            bool hitsRight = r.intersects(rt.range);
            if (!hitsLeft && !hitsRight) {
                uint32_t gapLeft = l.range.getGap(r);
                uint32_t gapRight = rt.range.getGap(r);
                if (gapLeft < gapRight) chosen = &l;
                else if (gapRight < gapLeft) chosen = &rt;
            } else if (hitsLeft != hitsRight) {
                chosen = hitsLeft ? &l : &rt;
            }
            if (chosen == nullptr) {
                // Still open when r meets both children or is equally far from them: the smaller
                // span takes it, then the lower subtree, left on a tie.
                if (l.range.size != rt.range.size) chosen = l.range.size < rt.range.size ? &l : &rt;
                else chosen = l.height <= rt.height ? &l : &rt;
            }
        }
        if (!insert(*chosen, r)) return false;
    }
    // Runs on the way back up, so each node sees children that are already up to date.
    node.height = std::max(node.left->height, node.right->height) + 1;
    node.range = node.left->range + node.right->range;
    node.gap = node.left->range.getGap(node.right->range);
    return true;
}

uint32_t Partition::maxGapBelow(const Node& node)
{
    if (node.isLeaf()) return node.gap;
    return std::max({node.gap, maxGapBelow(*node.left), maxGapBelow(*node.right)});
}

// Searches from the top down and stops at the first node within both limits, so a cluster is as
// large as the tree allows. Null when q lies outside or even the leaf exceeds a limit.
const Partition::Node* Partition::findCluster(const Node& node, const Range& q, uint32_t maxGap, uint32_t maxSize)
{
    if (q.start < node.range.start) return nullptr;
    if (node.range.size != Range::npos && node.range.getEnd() < q.getEnd()) return nullptr;
    if (node.range.size <= maxSize && maxGapBelow(node) <= maxGap) return &node;
    if (node.isLeaf()) return nullptr;

    const Node& l = *node.left;
    const Node& r = *node.right;
    const Node* found = nullptr;
    if (q.start >= l.range.start && (l.range.size == Range::npos || l.range.getEnd() >= q.getEnd()))
        found = findCluster(l, q, maxGap, maxSize);
    // Spans of siblings can overlap, so both may hold q; the larger cluster wins, the left one on
    // a tie.
    if (q.start >= r.range.start) {
        if (r.range.size != Range::npos && q.getEnd() > r.range.getEnd()) return found;
        const Node* right = findCluster(r, q, maxGap, maxSize);
        if (right != nullptr && (found == nullptr || right->range.size > found->range.size)) found = right;
    }
    return found;
}

// Finds the leaf at p or, when p falls into a gap inside the node's span, the next one above: with
// leaves (0, 4) and (10, 2), p = 6 is raised to 10 and gives (10, 2).
const Partition::Node* Partition::findLeafAt(const Node* node, uint32_t p)
{
    if (node == nullptr) return nullptr;
    if (p < node->range.start || p >= node->range.getEnd()) return nullptr;
    if (node->isLeaf()) return node;
    const Node* leaf = findLeafAt(node->left.get(), p);
    if (leaf != nullptr) return leaf;
    if (!node->right) return nullptr;
    return findLeafAt(node->right.get(), std::max(p, node->right->range.start));
}

void Partition::rebuildTree()
{
    clearTree();
    for (const auto& entry : _ranges) {
        if (!insert(_root, entry.first) && Logger::_logLevel >= Logger::TRACE)
            Logger::trace("[Partition::rebuildTree] failed for range %s\n", entry.first.toString().c_str());
    }
    clearTable();
    // Cleared before the early return, so that a partition without ranges is not rebuilt on each
    // request.
    _dirty = false;
    if (!_root.range.isValid()) return;

    // A set, so that createSegment runs once per range; a second result under the same key would
    // replace the first pointer in the table without deleting it.
    std::set<Range> recorded;
    uint32_t count = 0;
    const Node* node = findCluster(_root, Range(_root.range.start, 1), _maxGap, _maxSegmentSize);
    const Node* previous = node;
    // Each pass builds one segment. With _maxGap 8 and _maxSegmentSize 64, the ranges (0, 16),
    // (20, 16) and (100, 16) give (0, 36), as the gap is 4, and then (100, 16), as the gap of 64
    // is too wide.
    while (node != nullptr && count < _maxSegmentCount) {
        Range seg = node->range;
        for (;;) {
            // The saturated end: a wrapped sum would restart the walk at the bottom.
            uint32_t end = seg.getEnd();
            if (end < _root.range.start || end >= _root.range.getEnd()) {
                node = nullptr;
                break;
            }
            const Node* next = nullptr;
            if (_root.isLeaf()) {
                next = &_root;
            } else {
                next = findLeafAt(_root.left.get(), end);
                if (next == nullptr && _root.right)
                    next = findLeafAt(_root.right.get(), std::max(_root.right->range.start, end));
            }
            // Meeting the same leaf again would mean no progress, so the walk ends here.
            if (next == nullptr || next == previous) {
                node = nullptr;
                break;
            }
            previous = next;
            // Set before the limits are tested: a leaf that is refused below starts the next
            // segment.
            node = next;
            const Range& nr = next->range;
            if (seg.getGap(nr) > _maxGap) break;
            Range merged = seg + nr;
            if (merged.size > _maxSegmentSize) break;
            seg = merged;
        }
        // Reached from every break, so the last segment is recorded too when the walk has ended.
        recorded.insert(seg);
        ++count;
    }
    for (const Range& r : recorded) _table[r] = createSegment(r);
}

// Does not rebuild: while _dirty is set, the table printed can lag behind the ranges above it.
void Partition::print() const
{
    std::string separator;
    for (int i = 0; i < 26; ++i) separator += "\xE2\x80\x93";
    std::cout << separator << std::endl;
    std::cout << "| Partition" << std::endl;
    std::cout << separator << std::endl;
    std::cout << "|   Registered Ranges: " << std::endl;
    for (const auto& entry : _ranges)
        std::cout << "|     " << entry.first.toString() << " -> " << entry.second << std::endl;
    std::cout << separator << std::endl;
    std::cout << "|   Partition Table: " << std::endl;
    for (const auto& entry : _table) {
        if (entry.second != nullptr)
            std::cout << "|     " << entry.second->range.toString() << " -> "
                      << (entry.second->valid ? "  valid" : "invalid") << std::endl;
        else
            std::cout << "|     (" << entry.first.toString() << " , null)" << std::endl;
    }
    std::cout << separator << std::endl;
}

} // namespace base
} // namespace kest
