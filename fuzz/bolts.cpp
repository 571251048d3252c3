// Fuzzes the BOLTS reader (YAML through yaml-cpp) and the families made of the classes it reads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "partfam.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;
// Making a family costs per cell; a large table says nothing a small one does not.
constexpr size_t kMaxCells = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    partfam::BoltsCollection collection;
    std::string error;
    if (!partfam::ReadBolts(std::string_view(reinterpret_cast<const char*>(data), size), collection, error))
        return 0;
    for (const auto& bolts : collection.classes) {
        if (bolts.rows.size() * (bolts.columns.size() + 1) > kMaxCells)
            continue;
        partfam::MakeBoltsFamily(bolts, error);
    }
    return 0;
}
