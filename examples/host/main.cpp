// A minimal host: opens a family file and prints every member's evaluated values.
#include <partfam.h>

#include <fstream>
#include <iostream>
#include <sstream>

// Reads the family document and any string files named after it into UTF-16, builds the family
// with the built-in evaluator, and prints one line of column=value pairs per member. Too few
// arguments, or a document without a family table, end it with exit code 2.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: partfam_host_example FAMILY.xml [STRINGS.xml ...]\n";
        return 2;
    }
    // Binary mode keeps the bytes unchanged for the conversion. A file that cannot be opened
    // yields an empty text.
    auto read = [](const char* path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return partfam::ToUtf16(text.str());
    };
    std::vector<std::u16string> strings;
    for (int i = 2; i < argc; ++i)
        strings.push_back(read(argv[i]));
    CEncapFamily family(read(argv[1]), strings, u"", new CDefaultEvaluatorProvider, false);
    CEncapFamilyTable* table = family.GetEncapFamilyTable();
    if (!table) {
        std::cerr << argv[1] << ": not a family document\n";
        return 2;
    }
    std::u16string value;
    for (const std::u16string& member : table->GetAllRowIDs()) {
        for (const std::u16string& column : table->GetAllColumnIDs()) {
            table->GetValue(member, column, value);
            std::cout << partfam::ToUtf8(column) << '=' << partfam::ToUtf8(value) << ' ';
        }
        std::cout << '\n';
    }
    return 0;
}
