/*
 * Builds XPath text from fixed fragments and runs it with the compared values bound as variables.
 * TieQuery binds its two values once and can then ask several questions of different contexts; the
 * key functions bind theirs per call.
 */
#include "mapping/detail/MappingQueries.h"

#include "text/Utf.h"

namespace partfam::mapping {

namespace {

const char kTie[] = "TemplatesParameter/TemplateParameter[@TemplateName = $template and @ParameterId = $parameter]";

// For path "A", key "@B" and an exact match this gives "A[@B = $key]". The path and key become
// query text, so only the value may come from data.
std::string KeyPath(const char* path, const char* key, KeyMatch match) {
    const std::string test = match == KeyMatch::Exact
                                 ? std::string(key) + " = $key"
                                 : "ms:string-compare(" + std::string(key) + ", $key, '', 'i') = 0";
    return std::string(path) + "[" + test + "]";
}

} // namespace

TieQuery::TieQuery(const std::u16string& templateName, int parameterId)
    : m_variables{{"template", templateName}, {"parameter", IdText(parameterId)}} {}

// Nothing is put between the two parts, so a scope that is not empty must end in a slash.
std::string TieQuery::Path(const char* scope) const {
    return std::string(scope) + kTie;
}

bool TieQuery::First(const XMLNode& context, const char* scope, XMLNode& tie) const {
    return context.GetChildNode(Path(scope).c_str(), tie, m_variables);
}

bool TieQuery::All(const XMLNode& context, const char* scope, XMLNodeArray& ties) const {
    return context.SelectChildNodes(Path(scope).c_str(), ties, m_variables);
}

// The tie path becomes a predicate here, so the result is the holding elements and not the ties
// inside them.
bool TieQuery::Holders(const XMLNode& context, const char* path, XMLNodeArray& holders) const {
    return context.SelectChildNodes((std::string(path) + "[" + kTie + "]").c_str(), holders, m_variables);
}

bool SelectByKey(const XMLNode& context, const char* path, const char* key, const std::u16string& value, KeyMatch match,
                 XMLNodeArray& nodes) {
    return context.SelectChildNodes(KeyPath(path, key, match).c_str(), nodes, {{"key", value}});
}

bool FindByKey(const XMLNode& context, const char* path, const char* key, const std::u16string& value, KeyMatch match,
               XMLNode& node) {
    return context.GetChildNode(KeyPath(path, key, match).c_str(), node, {{"key", value}});
}

// Id 7 becomes "7"; a stored "07" would not match it.
std::u16string IdText(int id) {
    return ToUtf16(std::to_string(id));
}

} // namespace partfam::mapping
