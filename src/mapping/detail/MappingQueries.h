// The query shapes the mapping asks again and again, per column and per template. Keys, names and
// ids always go in as XPath variables, so no quote character in them changes what is selected.
#pragma once

#include <string>

#include "xml/XMLParser.h"

namespace partfam::mapping {

// Where ties to a template parameter are looked for: the scope is the path before
// "TemplatesParameter/TemplateParameter".
inline constexpr const char* kInRecord = "";                      // under one ColumnToTemplate
inline constexpr const char* kAnywhere = "//";                    // columns' and constants' ties
inline constexpr const char* kColumnTies = "//ColumnToTemplate/"; // columns' ties only

// The TemplateParameter elements that name this template and this parameter id (both exactly).
class TieQuery {
public:
    TieQuery(const std::u16string& templateName, int parameterId);
    bool First(const XMLNode& context, const char* scope, XMLNode& tie) const;
    bool All(const XMLNode& context, const char* scope, XMLNodeArray& ties) const;
    // The elements at `path` (under the context) that hold such a tie.
    bool Holders(const XMLNode& context, const char* path, XMLNodeArray& holders) const;

private:
    std::string Path(const char* scope) const;
    XPathVariables m_variables;
};

enum class KeyMatch { Exact, IgnoreCase };

// The elements at `path` whose `key` (a path to an attribute, relative to the element) equals the
// value: exactly, or without regard to case through ms:string-compare.
bool SelectByKey(const XMLNode& context, const char* path, const char* key, const std::u16string& value, KeyMatch match,
                 XMLNodeArray& nodes);
bool FindByKey(const XMLNode& context, const char* path, const char* key, const std::u16string& value, KeyMatch match,
               XMLNode& node);

// Ids are written in decimal and ties compare them as text.
std::u16string IdText(int id);

} // namespace partfam::mapping
