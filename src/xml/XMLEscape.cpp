/*
 * Appends XML-escaped text to the caller's string, with one shared loop whose quote argument
 * switches between the rules for character data and for attribute values.
 */
#include "xml/detail/XMLEscape.h"

namespace partfam::xmlimpl {

namespace {

// `quote` is 0 for character data.
void AppendEscaped(std::string_view text, char quote, std::string& out) {
    const bool attribute = quote != '\0';
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        // A parser reads a literal carriage return as a line feed, so only a reference preserves
        // it.
        case '\r':
            out += "&#13;";
            break;
        // Only the delimiting quote is escaped: a"b becomes a&quot;b between double quotes and
        // stays a"b between single ones.
        case '"':
            out += quote == '"' ? "&quot;" : "\"";
            break;
        case '\'':
            out += quote == '\'' ? "&apos;" : "'";
            break;
        // Parsers turn a literal line feed or tab in an attribute value into a space; character
        // data keeps both.
        case '\n':
            out += attribute ? "&#10;" : "\n";
            break;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            break;
        default:
            out += c;
        }
    }
}

} // namespace

void AppendEscapedText(std::string_view text, std::string& out) {
    AppendEscaped(text, '\0', out);
}

void AppendEscapedValue(std::string_view value, char quote, std::string& out) {
    AppendEscaped(value, quote, out);
}

} // namespace partfam::xmlimpl
