// Where a writing command puts the family it changed: -o OUT, -o - (standard output), or over its
// input with --in-place; and the save that keeps the file as it was except for the change.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "FamilyInput.h"
#include "platform/Files.h"

namespace partfam::cli {

struct OutputOptions {
    std::string out;
    bool inPlace = false;
    double wait = platform::kDefaultLockWait; // seconds to wait for another writer's lock
};
// -o OUT, --in-place and --wait, for a command's command line.
void AddOutputOptions(CLI::App& app, OutputOptions& options);

// Whether two paths name one file (links followed, hard links alike).
bool SameFile(const std::string& a, const std::string& b);

// The output path from the parsed options; false with a message when neither or both are
// given, when -o names one of the inputs (the same file by any name), or is a link loop.
bool OutputPath(const OutputOptions& options, const std::vector<std::string>& inputs, std::string& output,
                std::string& error);

// The output of a command that reads a family and writes it changed. For the whole
// read-modify-write it holds an advisory lock on the file it writes, and it refuses to write
// when that file changed meanwhile (also by a writer that takes no lock), so that concurrent
// writers never lose each other's changes: each lands its change or says it did not.
class FamilyWriter {
public:
    // Decides the output and locks it. `family` is the document read and changed (written over
    // with --in-place); `inputs` lists every other file the command reads.
    bool Open(const OutputOptions& options, const std::string& family, const std::vector<std::string>& inputs,
              std::string& error);
    // Reads the family: from the locked file with --in-place, else as any input ("-" included).
    bool Load(const FamilyOptions& options, LoadedFamily& loaded, std::string& error);
    // Adopts a family made from nothing (no text to keep; written as the library indents it).
    void Adopt() { m_hasOriginal = false; }
    // Writes the family: the text as it was read with only what the edit changed written anew.
    // With --in-place an unchanged family is not written at all; `note` then says so. False
    // with a message, nothing written.
    bool Write(CEncapFamily& family, std::string& note, std::string& error);

    const std::string& Output() const { return m_output; }
    bool ToStandardOutput() const { return IsStandardStream(m_output); }

private:
    std::string m_family, m_output;
    bool m_inPlace = false;
    bool m_hasOriginal = false;
    std::string m_original; // the input's bytes, kept for -o (with --in-place the file is read again)
    platform::LockedFile m_lock;
};

} // namespace partfam::cli
