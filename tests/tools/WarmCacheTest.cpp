// eval with a warm disk cache answers from the cache alone; what it prints must be what the
// evaluation prints, and anything doubtful about the cache must send it back to evaluating.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CliFixture.h"
#include "support/FamilyGenerator.h"

namespace partfam::test {
namespace {

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class WarmCache : public Cli {
protected:
    std::string Cache() const { return m_dir + "/cache"; }
    std::string CacheFile(const char* suffix = "") const { return Cache() + "/TableCache_1033.dat" + suffix; }

    // The run with the cache must print exactly what the run without it prints.
    void ExpectSameAsPlain(const std::vector<std::string>& args, const std::string& what) {
        std::vector<std::string> cached = args;
        cached.insert(cached.end(), {"--cache-dir", Cache()});
        const ToolRun plain = Partfam(args), run = Partfam(cached);
        EXPECT_EQ(run.status, plain.status) << what << ": " << run.err;
        EXPECT_EQ(run.out, plain.out) << what;
        EXPECT_EQ(run.err, plain.err) << what;
    }
};

// Each request runs cold (filling the cache) and then warm; a request for values the cache does
// not hold (another language, a column that does not evaluate) takes the full path and prints
// the same.
TEST_F(WarmCache, PrintsWhatTheEvaluationPrints) {
    bench::FamilyShape shape;
    shape.members = 300;
    shape.languages.clear();
    shape.localizedColumn = false;
    shape.unitlessColumn = true; // its values are not cached: a whole table stays on the full path
    const std::string example = ReadFileText(Example("hexscrew.xml"));
    const std::string english = Example("hexscrew.en-US.xml"), german = Example("hexscrew.de-DE.xml");
    const struct {
        const char* name;
        std::string text;
        const char* column;
        std::vector<std::string> strings; // --strings arguments
    } families[] = {
        {"the bundled example", example, "d", {}},
        {"the bundled example in two languages", example, "d", {"--strings", english, "--strings", german}},
        // The words about string documents are said on both paths.
        {"the bundled example, one language twice", example, "d", {"--strings", english, "--strings", english}},
        {"a generated family", bench::GenerateFamily(shape).familyXml, "D", {}},
    };
    for (const auto& family : families) {
        std::filesystem::remove_all(Cache());
        const std::string path = Write("f.xml", family.text);
        const std::vector<std::vector<std::string>> requests = {
            {"--format", "csv"},
            {"--format", "table"},
            {"--format", "json"},
            // Columns by any letter case, in any order, twice.
            {"--format", "csv", "--column", std::string(family.column) + ",STATUS," + family.column},
            {"--format", "json", "--column", "status"},
            {"--format", "csv", "--lang", "xx-YY"},
            {"--format", "json", "--lang", "DE-de"},
            {"--format", "csv", "--column", "NoSuchColumn"},
            {"--format", "table", "--lang", "xx-YY", "--column", "NoSuchColumn"},
        };
        for (const auto& request : requests) {
            std::vector<std::string> args = {"eval", path};
            args.insert(args.end(), family.strings.begin(), family.strings.end());
            args.insert(args.end(), request.begin(), request.end());
            std::string what = family.name;
            for (const std::string& arg : request)
                what += " " + arg;
            ExpectSameAsPlain(args, what + " (cold)");
            ExpectSameAsPlain(args, what + " (warm)");
        }
        EXPECT_TRUE(std::filesystem::exists(CacheFile(".shape"))) << family.name;
    }
}

TEST_F(WarmCache, ADoubtfulCacheIsNeverServed) {
    const std::string path = Write("f.xml", kFamily);
    const std::vector<std::string> eval = {"eval", path, "--format", "csv", "--column", "d,OD"};
    ExpectSameAsPlain(eval, "cold");
    const std::string data = ReadFileText(CacheFile()), companion = ReadFileText(CacheFile(".id")),
                      table = ReadFileText(CacheFile(".shape"));
    ASSERT_FALSE(table.empty());
    const auto restore = [&] {
        std::ofstream(CacheFile(), std::ios::binary) << data;
        std::ofstream(CacheFile(".id"), std::ios::binary) << companion;
        std::ofstream(CacheFile(".shape"), std::ios::binary) << table;
    };
    const struct {
        const char* what;
        const char* suffix;
        std::string bytes;
    } damages[] = {
        {"a damaged companion", ".id", companion.substr(0, companion.size() - 3) + "00\n"},
        {"a damaged shape", ".shape", table.substr(0, 30) + '\x7F' + table.substr(31)},
        {"a short shape", ".shape", table.substr(0, table.size() - 1)},
        {"a damaged cache file", "", data.substr(0, data.size() - 2) + "\x01\x02"},
    };
    for (const auto& damage : damages) {
        restore();
        std::ofstream(CacheFile(damage.suffix), std::ios::binary) << damage.bytes;
        ExpectSameAsPlain(eval, damage.what);
    }

    // An edited family is evaluated afresh, never answered from the old family's values.
    restore();
    std::string changed = kFamily;
    changed.replace(changed.find("{d}*2"), 5, "{d}*3");
    Write("f.xml", changed);
    const std::vector<std::string> cached = {"eval", path, "--format", "csv", "--column", "OD", "--cache-dir", Cache()};
    EXPECT_EQ(Partfam(cached).out, "RowId,OD\r\nw1,9\r\nw2,13.5\r\n");
    EXPECT_EQ(Partfam(cached).out, "RowId,OD\r\nw1,9\r\nw2,13.5\r\n");

    // A cache folder that cannot be made is refused as before; one that cannot be written to
    // still serves what it holds.
    Write("file", "");
    const ToolRun refused = Partfam({"eval", path, "--cache-dir", m_dir + "/file/cache"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("cannot make the cache folder"), std::string::npos) << refused.err;
    ASSERT_EQ(::chmod(Cache().c_str(), 0555), 0);
    ExpectSameAsPlain({"eval", path, "--format", "csv", "--column", "OD"}, "a read-only cache folder");
    ExpectSameAsPlain({"eval", path, "--format", "csv", "--column", "d"}, "a read-only cache folder, new values");
    ::chmod(Cache().c_str(), 0755);
}

// Standard input is read once, by whichever path answers.
TEST_F(WarmCache, ReadsAFamilyFromStandardInput) {
    const std::string path = Write("f.xml", kFamily);
    const std::string command = ShellQuote(m_cli) + " eval - --format csv --column OD,d --cache-dir " +
                                ShellQuote(Cache()) + " < " + ShellQuote(path);
    for (const char* run : {"cold", "warm"}) {
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[256];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, got);
        EXPECT_EQ(::pclose(pipe), 0) << run;
        EXPECT_EQ(out, "RowId,OD,d\r\nw1,6,3\r\nw2,9,4.5\r\n") << run;
    }
}

} // namespace
} // namespace partfam::test
