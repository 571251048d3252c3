// Families with templates and ties for the mapping tests, and a door to the operations the family
// and the table call.
#pragma once

#include <memory>
#include <string>

#include "partfam.h"

namespace partfam::test {

struct MappingAccess {
    static void RemoveColumnMapping(CEncapFamilyMapping& mapping, const std::u16string& column) {
        mapping.RemoveColumnMapping(column);
    }
    static bool RemoveParamToColumnMapping(CEncapFamilyMapping& mapping, const std::u16string& parameter) {
        return mapping.RemoveParamToColumnMapping(parameter);
    }
    static bool RemoveParamToConstantMapping(CEncapFamilyMapping& mapping, const std::u16string& parameter) {
        return mapping.RemoveParamToConstantMapping(parameter);
    }
    static bool GetCategoryParamColumn(const CEncapFamilyMapping& mapping, const std::u16string& parameter,
                                       std::u16string& column) {
        return mapping.GetCategoryParamColumn(parameter, column);
    }
};

inline std::unique_ptr<CEncapFamily> LoadFamily(const std::u16string& xml) {
    return std::make_unique<CEncapFamily>(xml, std::vector<std::u16string>{}, u"", new CDefaultEvaluatorProvider,
                                          false);
}

// The family as saved and loaded again.
inline std::unique_ptr<CEncapFamily> Reload(CEncapFamily& family) {
    std::u16string xml;
    family.GetFamilyXML().GetXml(xml);
    return LoadFamily(xml);
}

inline XMLNode RootOf(CEncapFamily& family) {
    XMLNode root;
    family.GetFamilyXML().GetNode(root);
    return root;
}

// How many nodes the path selects in the family document.
inline int Count(CEncapFamily& family, const char* path, const XMLNode::XPathVariables& variables = {}) {
    XMLNodeArray nodes;
    RootOf(family).SelectChildNodes(path, nodes, variables);
    return nodes.GetSize();
}

inline std::u16string Attribute(CEncapFamily& family, const char* path, const char* attribute) {
    XMLNode node;
    std::u16string value;
    if (RootOf(family).GetChildNode(path, node))
        node.GetProperty(attribute, value);
    return value;
}

} // namespace partfam::test
