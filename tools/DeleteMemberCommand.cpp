// partfam delete-member: deletes one member.
#include "Command.h"
#include "CommandLine.h"
#include "FamilyEdit.h"
#include "platform/Files.h"

namespace partfam::cli {
namespace {

struct DeleteMemberOptions {
    std::string path, member;
    FamilyOptions family;
    OutputOptions output;
};

// Where a string document goes: over itself with --in-place, else beside OUT.xml as
// OUT.<language>.xml, as the family's own string documents are named.
std::string StringsTarget(const DeleteMemberOptions& options, const std::string& file, const std::string& output,
                          const std::u16string& language) {
    if (options.output.inPlace)
        return file;
    const std::string stem = output.size() > 4 && output.compare(output.size() - 4, 4, ".xml") == 0
                                 ? output.substr(0, output.size() - 4)
                                 : output;
    return stem + "." + ToUtf8(language) + ".xml";
}

// The member's texts leave its string documents with it; a string document left behind would
// name a member the family no longer has.
bool WriteStrings(const DeleteMemberOptions& options, const EditSession& session, std::string& error) {
    const CEncapFamily& family = *session.loaded.family;
    const std::vector<std::u16string>& languages = family.GetLanguages();
    for (const std::string& file : options.family.strings) {
        XMLParser original;
        std::u16string language;
        if (!original.LoadXmlDocument(file) || !original.GetRootNode().GetProperty(u"xml:lang", language))
            continue;
        for (size_t i = 0; i < languages.size(); ++i) {
            XMLParser document;
            if (!EqualsNoCase(languages[i], language) || !family.GetStringsFamilyXML(static_cast<int>(i), document))
                continue;
            const std::string target = StringsTarget(options, file, session.output, language);
            if (target == session.input) {
                error = target + ": cannot write the string document";
                return false;
            }
            // As the file was read, with only the member's texts gone; as the library writes
            // documents when the file is no longer the text the family read.
            std::string bytes, kept;
            if (platform::ReadFile(file, bytes) && document.EncodeKeepingLayout(bytes, kept)) {
                if (!platform::WriteFileAtomically(target, kept, &error))
                    return false;
            } else if (!document.SaveXmlDocument(target, false)) {
                error = target + ": cannot write the string document";
                return false;
            }
            break;
        }
    }
    return true;
}

int RunDeleteMember(const DeleteMemberOptions& options) {
    EditSession session;
    if (!OpenForEdit(options.path, options.output, session, options.family))
        return ExitUnusable;
    std::string error;
    const int index = MemberIndex(session, options.member, error);
    if (index < 0)
        return Refuse(session, error);
    const std::u16string rowId = session.loaded.table->GetRowIDByIndex(index);
    if (!session.loaded.table->DeleteRow(index))
        return Refuse(session, "the member could not be deleted");
    if (!WriteStrings(options, session, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    return Finish(session, "deleted member " + ToUtf8(rowId));
}

Runner SetupDeleteMember(CLI::App& app) {
    auto options = std::make_shared<DeleteMemberOptions>();
    app.add_option("FAMILY.xml", options->path, "the family")->required();
    app.add_option("--member", options->member, "the member's ID")->required()->type_name("ID");
    AddStringsOption(app, options->family);
    AddOutputOptions(app, options->output);
    return [options] { return RunDeleteMember(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("delete-member", "delete a member",
                "partfam delete-member FAMILY.xml --member ID [--strings FILE]... (-o OUT.xml | --in-place)",
                "Deletes the member and its cells. With --strings, its texts leave those string documents\n"
                "too: they are rewritten with --in-place, else written beside OUT.xml as OUT.<language>.xml.\n"
                "FAMILY itself is changed only with --in-place.\n",
                partfam::cli::SetupDeleteMember)
