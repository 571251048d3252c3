/*
 * Turns a command line's selection into a list of families, plans an output file for each, and
 * runs work over them on several threads while handing results on in item order. In RunInOrderCore
 * the work function runs on the workers, but emit runs on the calling thread. A thread-local
 * pointer leads each worker's messages to a buffer of the current item, which the caller prints
 * when that item's turn comes. One mutex guards the next index, the stop flag and the done marks.
 */
#include "Batch.h"

#include <sys/stat.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "Command.h"

namespace partfam::cli {
namespace {

// Points into the current item's slot while a worker runs it. It stays null on the calling thread,
// also when the batch runs serially there.
thread_local std::string* t_messages = nullptr;

// Keeps the slash so that a name can be appended directly: "cat/toc.xml" gives "cat/", and
// "toc.xml" gives an empty string.
std::string Folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "parts/Bolt.XML" gives "Bolt". A name of four characters or fewer is left whole, so ".xml" does
// not become an empty name.
std::string OutputName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 4) {
        std::string end = name.substr(name.size() - 4);
        for (char& c : end)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (end == ".xml")
            name.resize(name.size() - 4);
    }
    return name;
}

// Fails only when the catalog itself cannot be used. A family the catalog cannot locate becomes an
// entry with an error, so the others are still processed.
bool CatalogFamilyFiles(const BatchOptions& options, std::vector<BatchFamily>& families, std::string& error) {
    const std::string& path = options.catalog;
    std::u16string text;
    if (!ReadTextFile(path, text, error))
        return false;
    XMLParser parser;
    if (!parser.SetXml(text)) {
        error = ParseFailure(path, parser);
        return false;
    }
    XMLNode root;
    if (!parser.GetNode(u"TableOfContents", root)) {
        error = path + ": not a catalog (its root element is not TableOfContents)";
        return false;
    }
    CToc toc;
    toc.SetToc(parser);
    for (const CatalogFamily& family : CatalogFamilies(toc, Folder(path))) {
        if (family.hidden && !options.hidden)
            continue;
        // Here the path field holds a label for messages, not a file, so users of the list must
        // test error before opening path.
        if (family.path.empty())
            families.push_back({path + ": family '" + ToUtf8(family.internalName) + "'",
                                path + ": family '" + ToUtf8(family.internalName) + "': " + family.error});
        else
            families.push_back({family.path, ""});
    }
    return true;
}

} // namespace

void AddBatchOptions(CLI::App& app, BatchOptions& options, bool allForHidden) {
    app.add_option("FAMILY.xml", options.paths, "the families");
    app.add_option("-j,--jobs", options.jobs, "work on N families at once (0: one per core; default 1)")
        ->type_name("N");
    app.add_option("--catalog", options.catalog, "every family the catalog lists, instead of FAMILY.xml operands")
        ->type_name("CATALOG.xml");
    app.add_flag(allForHidden ? "--all,--hidden" : "--hidden", options.hidden,
                 "with --catalog: the catalog's hidden families too");
}

bool SelectFamilies(const BatchOptions& options, std::vector<BatchFamily>& families, std::string& error) {
    families.clear();
    // The two are equal when both are empty or both are filled, which are exactly the two refused
    // cases.
    if (options.catalog.empty() == options.paths.empty()) {
        error = options.paths.empty() ? "name the families: FAMILY.xml... or --catalog CATALOG.xml"
                                      : "give either FAMILY.xml operands or --catalog, not both";
        return false;
    }
    if (options.hidden && options.catalog.empty()) {
        error = "--hidden (--all) selects the catalog's hidden families: it needs --catalog";
        return false;
    }
    if (!options.catalog.empty())
        return CatalogFamilyFiles(options, families, error);
    for (const std::string& path : options.paths)
        families.push_back({path, ""});
    return true;
}

void AddOutDirOption(CLI::App& app, std::string& outDir) {
    app.add_option("--out-dir", outDir, "one file per family in DIR, named after the family's file")->type_name("DIR");
}

bool OutputFiles(const std::vector<BatchFamily>& families, const std::string& outDir, const std::string& extension,
                 std::vector<std::string>& outputs, std::string& error) {
    // Runs parallel to families. An entry left empty, as for an unusable family, makes
    // WriteOutputFile do nothing.
    outputs.assign(families.size(), std::string());
    if (outDir.empty()) {
        if (families.size() <= 1)
            return true;
        error = "several families write one file each: give --out-dir DIR";
        return false;
    }
    std::map<std::string, size_t> taken;
    for (size_t i = 0; i < families.size(); ++i) {
        if (!families[i].error.empty())
            continue;
        // Folder "out", family "a/Bolt.xml" and extension ".csv" give "out/Bolt.csv"; the
        // extension brings its own dot.
        outputs[i] = outDir + (outDir.back() == '/' ? "" : "/") + OutputName(families[i].path) + extension;
        // On a clash emplace keeps the earlier entry, so at->second is the first family's index:
        // "a/Bolt.xml" and "b/Bolt.xml" would both become "out/Bolt.csv".
        const auto [at, added] = taken.emplace(outputs[i], i);
        if (!added) {
            error = families[at->second].path + " and " + families[i].path + " would both write " + outputs[i];
            return false;
        }
    }
    // Device and inode identify a file however its path is spelled, so "./a.xml" and a symbolic
    // link to it match "a.xml".
    std::set<std::pair<dev_t, ino_t>> inputs;
    struct stat info;
    for (const BatchFamily& family : families)
        if (family.error.empty() && ::stat(family.path.c_str(), &info) == 0)
            inputs.emplace(info.st_dev, info.st_ino);
    for (const std::string& output : outputs)
        if (!output.empty() && ::stat(output.c_str(), &info) == 0 && inputs.count({info.st_dev, info.st_ino})) {
            error = output + ": is a family; write the output elsewhere";
            return false;
        }
    std::error_code ignored;
    // The call also returns false for a folder that exists already, so the test for a directory
    // below decides instead.
    std::filesystem::create_directories(outDir, ignored);
    if (!std::filesystem::is_directory(outDir)) {
        error = outDir + ": cannot make the folder";
        return false;
    }
    return true;
}

bool WriteOutputFile(const std::string& output, const std::string& text) {
    std::string error;
    if (output.empty() || platform::WriteFileAtomically(output, text, &error))
        return true;
    PrintError(error);
    return false;
}

unsigned BatchThreads(const BatchOptions& options, size_t count) {
    // hardware_concurrency may return 0, hence the floor of 1. With --jobs 8 and three families
    // the result is 3; with no families the last line raises 0 to 1.
    size_t threads = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    threads = std::min(threads, count);
    return static_cast<unsigned>(std::max<size_t>(threads, 1));
}

bool InBatchWorker() {
    return t_messages != nullptr;
}

std::string* BatchMessageSink() {
    return t_messages;
}

void RunInOrderCore(size_t count, unsigned threads, const std::function<void(size_t)>& work,
                    const std::function<void(size_t)>& emit) {
    // An exception from work or emit leaves at once, so no later item is emitted, just as in the
    // threaded path.
    if (threads <= 1 || count <= 1) {
        for (size_t i = 0; i < count; ++i) {
            work(i);
            emit(i);
        }
        return;
    }
#if defined(__GLIBC__)
    // Each thread's allocator arena would give its pages back when a family is freed and grow
    // again for the next, and growing it stalls the page faults of every thread of the process.
    // The batch needs the memory of `threads` families anyway: keep it until the process ends.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 64 << 20);
    // Blocks below this size come from the arena, whose pages are kept; a mapping of their own
    // would go back to the system on every free.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
    // The library's own messages, too, wait for their family's turn.
    struct RestoreSink {
        // The destructor puts the previous sink back also when a failure is rethrown at the end.
        platform::MessageSink previous;
        ~RestoreSink() { platform::SetMessageSink(std::move(previous)); }
    } restore{platform::SetMessageSink([](const std::u16string& text, const std::u16string& caption) {
        const std::string line = (caption.empty() ? "" : ToUtf8(caption) + ": ") + ToUtf8(text) + "\n";
        // Looked up when the message arrives, on the thread that sends it: a worker's text waits
        // in its slot, while text from emit goes straight to standard error.
        if (std::string* sink = BatchMessageSink())
            *sink += line;
        else
            std::fwrite(line.data(), 1, line.size(), stderr);
    })};
    // One worker fills messages and failure without the lock, then sets done under it. The caller
    // reads them only after seeing done, so no other lock is needed.
    struct Slot {
        bool done = false;
        std::string messages;
        std::exception_ptr failure;
    };
    // Must not be resized while workers run, since they hold pointers into it.
    std::vector<Slot> slots(count);
    std::mutex mutex;
    std::condition_variable finished;
    size_t next = 0;
    bool stop = false; // set when the caller's thread gave up: workers take no new items
    auto worker = [&] {
        for (;;) {
            size_t i;
            {
                // Testing and advancing next under one lock gives each index to a single worker.
                // The work itself runs outside the lock.
                std::lock_guard<std::mutex> lock(mutex);
                if (stop || next == count)
                    return;
                i = next++;
            }
            t_messages = &slots[i].messages;
            try {
                work(i);
            } catch (...) {
                // An exception leaving a thread's function would end the process, so it is kept
                // until the item's turn.
                slots[i].failure = std::current_exception();
            }
            // Cleared before done is set, because the caller may print and free the buffer from
            // then on.
            t_messages = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex);
                slots[i].done = true;
            }
            finished.notify_all();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(worker);
    std::exception_ptr failure;
    // Waits for the items by index, not by completion: if item 2 finishes first, it stays in its
    // slot until 0 and 1 are emitted. The first failure in item order ends the loop.
    for (size_t i = 0; i < count && !failure; ++i) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait(lock, [&] { return slots[i].done; });
        }
        if (!slots[i].messages.empty())
            std::fwrite(slots[i].messages.data(), 1, slots[i].messages.size(), stderr);
        // Swapping with an empty string releases the memory, which clear() would normally keep.
        std::string().swap(slots[i].messages);
        // Taken after the item's messages were written, so what it reported before failing is
        // still seen.
        failure = slots[i].failure;
        if (!failure) {
            try {
                emit(i);
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    // Without stop the workers would go through all remaining items before the join. Items already
    // started still run to their end.
    if (failure) {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    // The workers use the slots, the mutex and the callbacks by reference, so they must have ended
    // before this function returns or throws.
    for (std::thread& thread : pool)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace partfam::cli
