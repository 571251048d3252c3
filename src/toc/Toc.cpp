/*
 * Turns the document given to SetToc into two name-to-node maps, which then answer lookups and
 * step-by-step walks without another search of the document. Each walk keeps a map iterator and a
 * start flag, so whatever rebuilds, swaps or copies a map must also set its iterator anew.
 * Category paths and the family-to-category map start from the category index and read on from its
 * nodes, while the first-level categories come straight from the document.
 */
#include "toc/Toc.h"

#include "text/Text.h"

// The iterators can be taken from the maps here because the class declares the maps before them,
// and members are initialized in declaration order.
CToc::CToc() : m_familyPos(m_families.cbegin()), m_categoryPos(m_categories.cbegin()) {
    m_toc.SetDocument(nullptr);
}

CToc::CToc(const CToc& other)
    : m_familyIterStart(other.m_familyIterStart), m_categoryIterStart(other.m_categoryIterStart), m_toc(other.m_toc),
      m_familyPos(m_families.cbegin()), m_categoryPos(m_categories.cbegin()) {
    try {
        m_families = other.m_families;
        m_categories = other.m_categories;
        // Map iterators belong to one container, so copying the other's iterator would leave this
        // object walking the original's map. The position is looked up again by key instead.
        m_familyPos = SamePosition(m_families, other.m_families, other.m_familyPos);
        m_categoryPos = SamePosition(m_categories, other.m_categories, other.m_categoryPos);
    } catch (...) {
        // Out of memory: a copy without indexes, as if its document had no catalog in it.
        m_families.clear();
        m_categories.clear();
        m_familyPos = m_families.cbegin();
        m_categoryPos = m_categories.cbegin();
        m_familyIterStart = m_categoryIterStart = true;
    }
}

CToc& CToc::operator=(const CToc& other) {
    if (this == &other)
        return *this;
    try {
        // Both copies are made before anything is changed, and the swaps cannot run out of memory,
        // so a failure leaves the old indexes, document and positions matching each other.
        Index families(other.m_families), categories(other.m_categories);
        m_families.swap(families);
        m_categories.swap(categories);
    } catch (...) {
        return *this; // out of memory: unchanged
    }
    m_toc = other.m_toc;
    m_familyIterStart = other.m_familyIterStart;
    m_categoryIterStart = other.m_categoryIterStart;
    // After the swap the old iterators belong to the local maps, which are gone by now, so both
    // must be replaced before any walk goes on.
    m_familyPos = SamePosition(m_families, other.m_families, other.m_familyPos);
    m_categoryPos = SamePosition(m_categories, other.m_categories, other.m_categoryPos);
    return *this;
}

CToc::~CToc() = default;

// The end position has no key to read, hence the test before the lookup. With keys A, B, C and the
// other position at B, the result is this index's own B. The callers pass an index just copied
// from the other, so the key is found.
CToc::Index::const_iterator CToc::SamePosition(const Index& index, const Index& otherIndex,
                                               Index::const_iterator otherPosition) {
    if (otherPosition == otherIndex.cend())
        return index.cend();
    return index.find(otherPosition->first);
}

void CToc::SetToc(XMLParser toc) {
    m_toc = std::move(toc);
    // Both indexes go first: a document without a catalog must not leave the previous one's
    // categories behind.
    m_families.clear();
    m_categories.clear();
    // A missing section just leaves its index empty, so the results are not looked at. An
    // exception empties both, so that no half-filled index is ever searched; the new document
    // stays in place either way.
    try {
        CreateFamiliesMap();
        CreateCategoryMap();
    } catch (...) {
        m_families.clear();
        m_categories.clear();
    }
    // The old positions pointed into the old indexes.
    ResetIter();
    ResetCatIter();
}

XMLParser CToc::GetToc() const {
    return m_toc;
}

_xmlDoc* CToc::GetDocument() const {
    return m_toc.GetDocument();
}

// Children are taken whatever their element name, since only InternalName decides whether one is
// indexed.
bool CToc::CreateFamiliesMap() {
    if (!m_toc.GetDocument())
        return false;
    m_families.clear();
    XMLNode root, families, child;
    if (!m_toc.GetNode(u"TableOfContents", root) || !root.FindChildElement("Families", families))
        return false;
    if (!families.GetFirstChildNode(child) || !child.IsNode())
        return false;
    // A comment or an entry without a name between the families is passed over: stopping there
    // would hide every family after it.
    std::u16string name;
    // The map keeps its own node handle, so child can be overwritten with its next sibling on each
    // round.
    do {
        if (child.GetProperty("InternalName", name))
            m_families[name] = child;
    } while (child.GetNextSibling(child));
    return true;
}

bool CToc::CreateCategoryMap() {
    if (!m_toc.GetDocument())
        return false;
    m_categories.clear();
    XMLNode root, categories;
    if (!m_toc.GetNode(u"TableOfContents", root) || !root.FindChildElement("Categories", categories))
        return false;
    XMLNodeArray all;
    // The double slash reaches nested categories too, so the index is flat: a sub-category is
    // found by its name alone, without its parents.
    if (!categories.SelectChildNodes("//Category", all))
        return false;
    std::u16string name;
    for (int i = 0; i < all.GetSize(); ++i)
        if (all[i].GetProperty("InternalName", name))
            m_categories[name] = all[i];
    return true;
}

// Counts distinct internal names at every depth; two categories sharing a name count once, and one
// without a name is not counted.
int CToc::GetCategoryCount() const {
    return static_cast<int>(m_categories.size());
}

bool CToc::GetInfo(const Index& index, const std::u16string& name, XMLNode& node) {
    const auto found = index.find(name);
    if (found == index.end())
        return false;
    node = found->second;
    return true;
}

bool CToc::GetFamilyInfo(const std::u16string& internalName, XMLNode& family) const {
    return GetInfo(m_families, internalName, family);
}

bool CToc::GetCategoryInfo(const std::u16string& internalName, XMLNode& category) const {
    return GetInfo(m_categories, internalName, category);
}

// The start flag lets the first call hand out the current entry before any step is taken. With
// entries A and B, the calls give A, then B, then false, and the position stays at the end. An
// empty index gives false at once, and node is untouched whenever the result is false.
bool CToc::Next(const Index& index, Index::const_iterator& position, bool& start, XMLNode& node) {
    if (start)
        start = false;
    else if (position != index.cend())
        ++position; // never beyond the end, however often the caller asks
    if (position == index.cend())
        return false;
    node = position->second;
    return true;
}

void CToc::ResetIter() {
    m_familyPos = m_families.cbegin();
    m_familyIterStart = true;
}

bool CToc::NextNode(XMLNode& family) {
    return Next(m_families, m_familyPos, m_familyIterStart, family);
}

void CToc::ResetCatIter() {
    m_categoryPos = m_categories.cbegin();
    m_categoryIterStart = true;
}

bool CToc::NextCategory(XMLNode& category) {
    return Next(m_categories, m_categoryPos, m_categoryIterStart, category);
}

// Climbs from the indexed node until a parent is not a Category. For C inside B inside A, the path
// becomes C, B, A, and the walk ends with true at the enclosing Categories element.
bool CToc::GetCategoryPath(const std::u16string& internalName, XMLNodeArray& path) const {
    path.RemoveAll();
    XMLNode node;
    if (!GetInfo(m_categories, internalName, node))
        return false;
    std::u16string name;
    for (;;) {
        if (path.Add(node) < 0)
            return false;
        XMLNode parent = node.GetParentNode();
        if (!parent.GetNodeName(name))
            return false;
        if (!partfam::EqualsNoCase(name, u"Category"))
            return true;
        node = std::move(parent);
    }
}

// Bypasses the index, so categories without an internal name or sharing one are listed too, and
// later edits of the document show.
bool CToc::GetFirstLevelCategories(XMLNodeArray& categories) const {
    categories.RemoveAll();
    XMLNode root, parent;
    if (!m_toc.GetNode(root) || !root.FindChildElement("Categories", parent))
        return false;
    return parent.SelectChildNodes("Category", categories);
}

bool CToc::GetFam2CatMap(std::map<std::u16string, std::u16string>& familyToCategory, bool excludeHidden) const {
    try {
        XMLNodeArray references;
        std::u16string categoryName, familyName;
        for (const auto& entry : m_categories) {
            // Only the category's own Hidden attribute counts: a visible sub-category of a hidden
            // one still adds its families.
            const CTocCategory category(entry.second);
            if (!category.IsNode() || (excludeHidden && category.IsHidden()))
                continue;
            if (!category.SelectChildNodes("FamilyReference", references))
                continue;
            category.GetInternalName(categoryName);
            // Plain assignment lets later categories win. As the index is walked in ascending
            // order, a family listed under both A and B ends up mapped to B.
            for (int i = 0; i < references.GetSize(); ++i)
                if (references[i].IsNode() && references[i].GetProperty("InternalName", familyName))
                    familyToCategory[familyName] = categoryName;
        }
        return true;
    } catch (...) {
        return false; // out of memory: what was added stays
    }
}
