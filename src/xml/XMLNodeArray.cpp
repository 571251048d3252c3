#include <algorithm>
#include <utility>

#include "xml/detail/XMLInternal.h"

using partfam::xmlimpl::Guarded;

namespace {

const XMLNode& EmptyNode() {
    // One shared node serves every failed read, so the returned reference stays valid after the
    // call.
    static const XMLNode empty;
    return empty;
}

} // namespace

XMLNodeArray::XMLNodeArray(const XMLNodeArray& other) : m_growBy(other.m_growBy) {
    // The vector is assigned here and not in the initializer list so that a failed allocation ends
    // in an empty array.
    try {
        m_nodes = other.m_nodes;
    } catch (...) {
        partfam::NoteGuardedFailure();
        m_nodes.clear();
    }
}

XMLNodeArray::XMLNodeArray(XMLNodeArray&& other) noexcept
    : m_nodes(std::move(other.m_nodes)), m_growBy(other.m_growBy) {}

XMLNodeArray& XMLNodeArray::operator=(const XMLNodeArray& other) {
    if (this != &other) {
        // Copy leaves the grow step alone, so it is taken over separately, even when copying
        // failed and left this array empty.
        Copy(other);
        m_growBy = other.m_growBy;
    }
    return *this;
}

XMLNodeArray& XMLNodeArray::operator=(XMLNodeArray&& other) noexcept {
    if (this != &other) {
        m_nodes = std::move(other.m_nodes);
        m_growBy = other.m_growBy;
    }
    return *this;
}

XMLNodeArray::~XMLNodeArray() = default;

const XMLNode& XMLNodeArray::GetAt(int index) const {
    if (index < 0 || index >= GetSize())
        return EmptyNode();
    return m_nodes[static_cast<size_t>(index)];
}

XMLNode& XMLNodeArray::ElementAt(int index) {
    if (index < 0 || index >= GetSize()) {
        // Reset on each miss, so what a caller wrote through an earlier out-of-range reference
        // does not show up again. All such references share this one node.
        m_scratch = XMLNode();
        return m_scratch;
    }
    return m_nodes[static_cast<size_t>(index)];
}

const XMLNode& XMLNodeArray::ElementAt(int index) const {
    return GetAt(index);
}

bool XMLNodeArray::SetAt(int index, const XMLNode& node) {
    if (index < 0 || index >= GetSize())
        return false;
    m_nodes[static_cast<size_t>(index)] = node;
    return true;
}

bool XMLNodeArray::SetAtGrow(int index, const XMLNode& node) {
    if (index < 0)
        return false;
    return Guarded(false, [&] {
        const XMLNode copy = node; // node may be an entry that the growth moves
        if (index >= GetSize())
            m_nodes.resize(static_cast<size_t>(index) + 1);
        m_nodes[static_cast<size_t>(index)] = copy;
        return true;
    });
}

int XMLNodeArray::Add(const XMLNode& node) {
    try {
        m_nodes.push_back(node);
        return GetSize() - 1;
    } catch (...) {
        partfam::NoteGuardedFailure();
        return -1;
    }
}

int XMLNodeArray::Add(XMLNode&& node) {
    try {
        m_nodes.push_back(std::move(node));
        return GetSize() - 1;
    } catch (...) {
        partfam::NoteGuardedFailure();
        return -1;
    }
}

int XMLNodeArray::Append(const XMLNodeArray& other) {
    const int first = GetSize();
    try {
        if (&other == this) {
            // A vector may not insert a range of its own elements, as growing invalidates the
            // iterators, so appending to itself goes through a copy.
            const std::vector<XMLNode> copy = other.m_nodes;
            m_nodes.insert(m_nodes.end(), copy.begin(), copy.end());
        } else {
            m_nodes.insert(m_nodes.end(), other.m_nodes.begin(), other.m_nodes.end());
        }
        return first;
    } catch (...) {
        partfam::NoteGuardedFailure();
        // Cuts back to the old length, dropping any entries added before the failure.
        m_nodes.resize(static_cast<size_t>(first));
        return -1;
    }
}

void XMLNodeArray::Copy(const XMLNodeArray& other) {
    if (&other == this)
        return;
    try {
        // A failure loses the previous entries too: the array ends up empty, not unchanged.
        m_nodes = other.m_nodes;
    } catch (...) {
        partfam::NoteGuardedFailure();
        m_nodes.clear();
    }
}

bool XMLNodeArray::InsertAt(int index, const XMLNode& node, int count) {
    if (index < 0 || count < 0)
        return false;
    return Guarded(false, [&] {
        const XMLNode copy = node;
        // Inserting at 5 into two entries first adds default nodes at 2 to 4. This padding happens
        // even when count is 0.
        if (index > GetSize())
            m_nodes.resize(static_cast<size_t>(index));
        m_nodes.insert(m_nodes.begin() + index, static_cast<size_t>(count), copy);
        return true;
    });
}

bool XMLNodeArray::InsertAt(int startIndex, const XMLNodeArray& list) {
    if (startIndex < 0)
        return false;
    return Guarded(false, [&] {
        // The list may be this array, which the resize and insert below would change while reading
        // it.
        const std::vector<XMLNode> copy = list.m_nodes;
        if (startIndex > GetSize())
            m_nodes.resize(static_cast<size_t>(startIndex));
        m_nodes.insert(m_nodes.begin() + startIndex, copy.begin(), copy.end());
        return true;
    });
}

bool XMLNodeArray::RemoveAt(int index, int count) {
    // The sum is widened because index + count could overflow an int. With five entries, index 3
    // and count 2 pass, count 3 fails; index 5 with count 0 is accepted and removes nothing.
    if (index < 0 || count < 0 || static_cast<long long>(index) + count > GetSize())
        return false;
    m_nodes.erase(m_nodes.begin() + index, m_nodes.begin() + index + count);
    return true;
}

void XMLNodeArray::RemoveAll() {
    m_nodes.clear();
}

bool XMLNodeArray::SetSize(int newSize, int growBy) {
    if (newSize < 0)
        return false;
    // A negative growBy keeps the current step.
    if (growBy >= 0)
        m_growBy = growBy;
    return Guarded(false, [&] {
        // With ten entries, capacity 10 and a step of 16, asking for 11 reserves max(11, 26) = 26,
        // so later additions up to 26 need no reallocation.
        if (static_cast<size_t>(newSize) > m_nodes.capacity() && m_growBy > 0)
            m_nodes.reserve(std::max(static_cast<size_t>(newSize), m_nodes.size() + static_cast<size_t>(m_growBy)));
        m_nodes.resize(static_cast<size_t>(newSize));
        return true;
    });
}

void XMLNodeArray::FreeExtra() {
    try {
        m_nodes.shrink_to_fit();
    } catch (...) {
    }
}

bool XMLNodeArray::GetNodeNames(std::vector<std::u16string>& names) const {
    return Guarded(false, [&] {
        // Earlier contents are dropped, and a false result can leave a partial list: if the second
        // entry is not a node, only the first name is present.
        names.clear();
        for (const XMLNode& node : m_nodes) {
            if (!node.IsNode())
                return false;
            names.emplace_back();
            partfam::xmlimpl::AppendNodeName(node.GetNode(), names.back());
        }
        return true;
    });
}
