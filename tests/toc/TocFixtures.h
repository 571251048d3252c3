// Catalog fixtures shared by the table-of-contents tests.
#pragma once

#include <string>
#include <vector>

#include "text/Utf.h"
#include "toc/Toc.h"

namespace toctest {

// Families "b", "A", "a" (in that document order); categories at three levels, one without a
// name (its sub-category is named), and a hidden top-level category.
//   attic (hidden): A, b        top: a
//                                 mid
//                                   leaf: b
//                                 (unnamed)
//                                   under-unnamed: a
inline const char16_t kCatalog[] = uR"(<TableOfContents>
  <Families>
    <Family InternalName="b" DisplayName="Bee"/>
    <Family InternalName="A" DisplayName="Big A"/>
    <Family InternalName="a" DisplayName="Small a"/>
  </Families>
  <Categories>
    <Category InternalName="top" DisplayName="Top">
      <FamilyReference InternalName="a"/>
      <Category InternalName="mid" DisplayName="Middle">
        <Category InternalName="leaf" DisplayName="Leaf">
          <FamilyReference InternalName="b"/>
        </Category>
      </Category>
      <Category DisplayName="No name">
        <Category InternalName="under-unnamed">
          <FamilyReference InternalName="a"/>
        </Category>
      </Category>
    </Category>
    <Category InternalName="attic" DisplayName="Attic" Hidden="true">
      <FamilyReference InternalName="A"/>
      <FamilyReference InternalName="b"/>
    </Category>
  </Categories>
</TableOfContents>)";

inline std::u16string Attribute(const XMLNode& node, const char* name) {
    std::u16string value;
    node.GetProperty(name, value);
    return value;
}

inline std::string Name(const XMLNode& node) {
    return partfam::ToUtf8(Attribute(node, "InternalName"));
}

inline std::vector<std::string> Names(const XMLNodeArray& nodes) {
    std::vector<std::string> names;
    for (int i = 0; i < nodes.GetSize(); ++i)
        names.push_back(Name(nodes[i]));
    return names;
}

inline std::vector<std::string> AllFamilies(CToc& toc) {
    std::vector<std::string> names;
    XMLNode node;
    toc.ResetIter();
    while (toc.NextNode(node))
        names.push_back(Name(node));
    return names;
}

inline std::vector<std::string> AllCategories(CToc& toc) {
    std::vector<std::string> names;
    XMLNode node;
    toc.ResetCatIter();
    while (toc.NextCategory(node))
        names.push_back(Name(node));
    return names;
}

inline CToc TocOf(const std::u16string& xml) {
    CToc toc;
    toc.SetToc(XMLParser(xml));
    return toc;
}

} // namespace toctest
