/*
 * Decides where a changed family is written and carries it through a locked read, change and save.
 * A FamilyWriter is used in a fixed order: Open settles the output and locks it, Load reads the
 * family or Adopt takes a new one, and Write saves it. Load keeps the input's bytes for -o, while
 * for --in-place Write gets them again through the lock. Write then prefers the original text with
 * only the edit written anew, and falls back to encoding the whole document.
 */
#include "FamilyOutput.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace partfam::cli {

namespace {

bool WriteToStandardOutput(std::string_view bytes, std::string& error) {
    // The flush belongs to the check: without it a full disk or closed pipe could go unnoticed
    // until the buffer is emptied later.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
        error = std::string("standard output: cannot write (") + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

// The bytes of the library's indented save, made on a copy: indenting adds text nodes, which the
// family's own tree must not get.
bool IndentedBytes(const XMLParser& document, std::string& bytes) {
    // The copy is made by serializing the document and parsing the result, so it shares no nodes
    // with the family.
    std::string text;
    XMLParser copy;
    if (!document.GetXml(text) || !copy.SetXml(text))
        return false;
    XMLParser::FormatXml(copy.GetDocument(), nullptr, 0);
    return copy.EncodeForFile(bytes);
}

} // namespace

void AddOutputOptions(CLI::App& app, OutputOptions& options) {
    app.add_option("-o,--output", options.out, "write the changed family to OUT (- for standard output)")
        ->type_name("OUT");
    app.add_flag("--in-place", options.inPlace, "replace the input family");
    app.add_option("--wait", options.wait, "seconds to wait for another writer's lock on the file (default 10)")
        ->type_name("SECONDS")
        ->check(CLI::NonNegativeNumber);
}

bool SameFile(const std::string& a, const std::string& b) {
    // Inode numbers are unique only within one device, so both must match. A path that cannot be
    // examined equals nothing, which lets a new output file pass.
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool OutputPath(const OutputOptions& options, const std::vector<std::string>& inputs, std::string& output,
                std::string& error) {
    const bool inPlace = options.inPlace;
    // Equal sides mean a wrong request: true and true when both options are given, false and false
    // when neither is.
    if (inPlace == !options.out.empty()) {
        error = inPlace ? "give either -o OUT or --in-place, not both" : "say where to write: -o OUT or --in-place";
        return false;
    }
    if (inPlace) {
        // The first input is the family to be replaced; Open puts it at the front of the list.
        output = inputs.empty() ? std::string() : inputs.front();
        if (IsStandardStream(output)) {
            error = "standard input cannot be changed in place; use -o OUT";
            return false;
        }
        return true;
    }
    output = options.out;
    if (IsStandardStream(output))
        return true;
    struct stat st;
    // Other failures are let through here, above all a missing file, which is the usual case for a
    // new output.
    if (::stat(output.c_str(), &st) != 0 && errno == ELOOP) {
        error = output + ": is a loop of symbolic links; not replaced";
        return false;
    }
    for (const std::string& input : inputs)
        if (!IsStandardStream(input) && SameFile(output, input)) {
            error = output + ": is the input " + input + "; use --in-place to change it";
            return false;
        }
    return true;
}

bool FamilyWriter::Open(const OutputOptions& options, const std::string& family, const std::vector<std::string>& inputs,
                        std::string& error) {
    std::vector<std::string> all{family};
    all.insert(all.end(), inputs.begin(), inputs.end());
    // The members below are set only once the output is accepted, and the lock is taken last, so a
    // refused request never waits for it.
    if (!OutputPath(options, all, m_output, error))
        return false;
    m_family = family;
    m_inPlace = options.inPlace;
    if (ToStandardOutput())
        return true;
    return m_lock.Lock(m_output, options.wait, error);
}

bool FamilyWriter::Load(const FamilyOptions& options, LoadedFamily& loaded, std::string& error) {
    std::string bytes;
    if (m_inPlace) {
        // The bytes come through the lock and not by opening the path again, so the text that is
        // edited belongs to the file that is locked.
        if (!m_lock.Exists() || !m_lock.Read(bytes, error)) {
            error = m_family + ": " + (m_lock.Exists() ? error : "cannot open the file (no such file)");
            return false;
        }
    } else if (!ReadInputBytes(m_family, bytes, error)) {
        error = (IsStandardStream(m_family) ? "standard input" : m_family) + ": " + error;
        return false;
    }
    // Copied before decoding, which rewrites bytes in place; Write needs the input exactly as it
    // was read.
    if (!m_inPlace)
        m_original = bytes;
    m_hasOriginal = true;
    if (!DecodeDocumentBytesInPlace(bytes, error)) {
        error = m_family + ": " + error;
        return false;
    }
    return LoadFamilyText(m_family, &bytes, options, loaded, error);
}

// A file output is first checked for changes since it was locked, and any difference refuses the
// save. Only --in-place skips an unedited family; with -o it is still written, because the output
// has to exist.
bool FamilyWriter::Write(CEncapFamily& family, std::string& note, std::string& error) {
    note.clear();
    const XMLParser& document = family.GetFamilyXML();
    std::string_view original = m_original;
    if (m_inPlace && m_hasOriginal) {
        // The file again, as it is now: the text the save keeps, once it is known to be the one
        // that was read.
        if (!m_lock.Unchanged(&original, error)) {
            error = m_output + ": " + error;
            return false;
        }
        if (!document.IsChangedSinceRead()) {
            note = m_output + ": unchanged; nothing written";
            return true;
        }
    } else if (!ToStandardOutput() && !m_lock.Unchanged(nullptr, error)) {
        error = m_output + ": " + error;
        return false;
    }
    // The family's text as it was read with only the edit written anew, in pieces; a family whose
    // layout cannot be kept (one with internal entities) as the library writes documents,
    // unindented, so that no text changes; a family made from nothing indented.
    std::string bytes;
    // Encodes the whole document into bytes: as it stands when it was read from a file, indented
    // when it was made from nothing.
    const auto plain = [&] {
        if (m_hasOriginal ? document.EncodeForFile(bytes) : IndentedBytes(document, bytes))
            return true;
        error = m_output + ": cannot write the family (out of memory)";
        return false;
    };
    if (ToStandardOutput()) {
        // Asked beforehand because text already sent to standard output cannot be taken back for a
        // second attempt.
        if (m_hasOriginal && document.KeepsLayoutOf(original)) {
            std::string reason;
            return document.WriteKeepingLayout(
                       original, [&](std::string_view piece) { return WriteToStandardOutput(piece, reason); },
                       &error) ||
                   (error = reason, false);
        }
        return plain() && WriteToStandardOutput(bytes, error);
    }
    if (m_hasOriginal) {
        bool unusable = false; // the layout cannot be kept: write it plain instead
        const bool written = platform::WriteFileAtomically(
            m_output,
            [&](std::FILE* file) {
                std::string reason;
                if (document.WriteKeepingLayout(
                        original,
                        [&](std::string_view piece) {
                            return std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
                        },
                        &reason))
                    return true;
                // Only the exact reason "cannot write" means the file refused the bytes, where a
                // second attempt would gain nothing. Any other reason leads to the plain save
                // below, so this text must stay in step with WriteKeepingLayout.
                unusable = reason != "cannot write";
                return false;
            },
            &error);
        // When the file could not even be opened, the callback never ran and unusable is still
        // false, so that error is returned as it is.
        if (written || !unusable)
            return written;
    }
    return plain() && platform::WriteFileAtomically(m_output, bytes, &error);
}

} // namespace partfam::cli
