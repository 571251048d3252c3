// CToc: a catalog's table of contents, with indexes of its families and its categories by
// internal name.
//
// The document looks like
//   <TableOfContents>
//     <Families> <AnyName InternalName="..." DisplayName="..." .../> ... </Families>
//     <Categories>
//       <Category InternalName="..." ...>
//         <FamilyReference InternalName="..."/> ...
//         <Category ...> ... </Category>          (sub-categories, nested to any depth)
//       </Category>
//     </Categories>
//   </TableOfContents>
//
// Indexes are keyed by InternalName compared code unit by code unit (case-sensitive) and walked
// in ascending key order; a later entry with the same name replaces an earlier one. Index entries
// are node handles into the document: they keep it alive, and later edits of the document show
// through them but do not update the indexes (call SetToc again for that).
//
// Iteration: ResetIter/NextNode walk the families, ResetCatIter/NextCategory the categories,
// independently. After a reset the first call returns the first entry; past the last entry every
// call returns false until the next reset. SetToc restarts both iterations, and a new CToc starts
// as if just reset.
//
// Copies (construction and assignment) share the document and get their own indexes; each
// iteration position of a copy stands at the same key in the copy's own index (or past its end
// when the original was past the end), with the same start flag, so a copy goes on from where
// the original was and never refers to the original's indexes.
#pragma once

#include <map>
#include <string>

#include "toc/TocCategory.h"
#include "toc/TocFamily.h"
#include "xml/XMLParser.h"

class CToc {
public:
    using Index = std::map<std::u16string, XMLNode>;

    CToc();
    CToc(const CToc& other);
    CToc& operator=(const CToc& other);
    virtual ~CToc();

    // Takes the parser's document and rebuilds both indexes from it. A parser without a
    // document, or a document without TableOfContents/Families or TableOfContents/Categories,
    // leaves the corresponding index empty.
    void SetToc(XMLParser toc);
    // A parser over the same document (without a document before the first SetToc).
    XMLParser GetToc() const;
    _xmlDoc* GetDocument() const;

    int GetCategoryCount() const;
    // Exact lookups; false leaves the node untouched.
    bool GetFamilyInfo(const std::u16string& internalName, XMLNode& family) const;
    bool GetCategoryInfo(const std::u16string& internalName, XMLNode& category) const;

    void ResetIter();
    bool NextNode(XMLNode& family);
    void ResetCatIter();
    bool NextCategory(XMLNode& category);

    // The category first, then each enclosing Category element up to the top-level one. False
    // when the name is not indexed (list empty) or an ancestor cannot be read (list keeps what
    // was found).
    bool GetCategoryPath(const std::u16string& internalName, XMLNodeArray& path) const;
    // The Category children of the root element's Categories child.
    bool GetFirstLevelCategories(XMLNodeArray& categories) const;
    // Adds family internal name -> category internal name for every FamilyReference of every
    // indexed category (hidden ones left out when asked); entries for other families stay. A family
    // listed in several categories maps to the category whose internal name sorts last.
    bool GetFam2CatMap(std::map<std::u16string, std::u16string>& familyToCategory, bool excludeHidden) const;

private:
    bool CreateFamiliesMap();
    bool CreateCategoryMap();
    static bool GetInfo(const Index& index, const std::u16string& name, XMLNode& node);
    // The position in `index` that stands where `otherPosition` stands in `otherIndex`.
    static Index::const_iterator SamePosition(const Index& index, const Index& otherIndex,
                                              Index::const_iterator otherPosition);
    static bool Next(const Index& index, Index::const_iterator& position, bool& start, XMLNode& node);

    bool m_familyIterStart = true;
    bool m_categoryIterStart = true;
    XMLParser m_toc; // shares the caller's document; none until SetToc
    Index m_families;
    Index m_categories;
    Index::const_iterator m_familyPos;
    Index::const_iterator m_categoryPos;
};
