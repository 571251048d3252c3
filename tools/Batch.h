// Work over many families at once: one item per family, run on a few threads, with the output
// handed on in the order of the items, so that `--jobs N` prints what the serial run prints.
// Separate families may be used on separate threads (see the README's Threads section); an item
// must touch nothing of another item's family.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FamilyInput.h"

namespace partfam::cli {

// What selects the families of a batch on a command line: operands, or a catalog.
struct BatchOptions {
    std::vector<std::string> paths; // FAMILY.xml operands
    std::string catalog;            // --catalog CATALOG.xml instead of operands
    bool hidden = false;            // --all (or --hidden): the catalog's hidden families too
    unsigned jobs = 1;              // --jobs N; 0 is one per core
};

// --jobs/-j, --catalog and --all, and the FAMILY.xml operands (not required: a catalog may name
// the families instead).
// A command whose --all means something else (check: every problem) has --hidden alone.
void AddBatchOptions(CLI::App& app, BatchOptions& options, bool allForHidden = true);

// One family of a batch: the path it is read from, or why the catalog could not give one.
struct BatchFamily {
    std::string path;
    std::string error; // not empty: the family is unusable before it is read
};

// The families the options select, in order: the operands as given, or the catalog's families.
// False with a message when the catalog cannot be read, when both or neither are given.
bool SelectFamilies(const BatchOptions& options, std::vector<BatchFamily>& families, std::string& error);

// --out-dir DIR: one output file per family.
void AddOutDirOption(CLI::App& app, std::string& outDir);

// Each family's output file: DIR/NAME.EXTENSION, NAME its file name without ".xml"; all empty
// without a folder. The folder is made when missing. False with a message, before anything is
// written, when several families need standard output (no folder), when two families would
// write one file, or when an output would be a family itself.
bool OutputFiles(const std::vector<BatchFamily>& families, const std::string& outDir, const std::string& extension,
                 std::vector<std::string>& outputs, std::string& error);

// What one family gives a command that writes a table: the text for standard output or its file.
struct FamilyOutput {
    std::string text;
    bool unusable = false;
};

// Writes text to the output file atomically; true without writing for an empty path. A failure is
// printed (PrintError) and gives false.
bool WriteOutputFile(const std::string& output, const std::string& text);

// A family of a batch is freed on its thread when its work is done, except the last, which is kept
// until the process ends as a single family is (~LoadedFamily): kept, a catalog's families would
// add up.
struct CloseUnlessLast {
    LoadedFamily& loaded;
    bool last;
    ~CloseUnlessLast() {
        if (!last)
            loaded.Close();
    }
};

// The number of threads for `count` items: --jobs, one per core for 0, never more than items.
unsigned BatchThreads(const BatchOptions& options, size_t count);

// Runs work(i) for every i below count on `threads` threads and hands each result to emit(i,
// result) on the calling thread, in order of i, as soon as it and all before it are done. While
// work(i) runs on a worker thread, PrintError and PrintWarning of that thread go to the item's own
// buffer, which is written to standard error just before emit(i); progress is not shown. With one
// thread, everything runs on the calling thread as a plain loop would. A result is freed once
// emitted, so memory holds only the results waiting for an earlier item.
void RunInOrderCore(size_t count, unsigned threads, const std::function<void(size_t)>& work,
                    const std::function<void(size_t)>& emit);

template <typename Result>
void RunInOrder(size_t count, unsigned threads, const std::function<Result(size_t)>& work,
                const std::function<void(size_t, Result&)>& emit) {
    std::vector<std::optional<Result>> results(count);
    RunInOrderCore(
        count, threads, [&](size_t i) { results[i].emplace(work(i)); },
        [&](size_t i) {
            emit(i, *results[i]);
            results[i].reset();
        });
}

// True while the calling thread runs an item of a batch on more than one thread; such work must
// not write to standard output or error itself.
bool InBatchWorker();

// Where a batch item's messages go while it runs on a worker thread (null: standard error).
std::string* BatchMessageSink();

} // namespace partfam::cli
