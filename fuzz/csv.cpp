// Fuzzes the CSV reader, the writer that must read back to the same table, and the import of
// whatever reads into a small family: a refused import must leave the family as it was.
#include <cstddef>
#include <cstdint>
#include <string>

#include "partfam.h"

namespace {

// Small, but mixed: OD has the column-wide formula {d}*2, which w1 leaves without a cell (3*2
// makes 6) while w2 stores its own 10 where the formula would make 9.
const char16_t kFamily[] = uR"(<Family><FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double" UnitType="mm" KeyWeight="1"/>
  <Column ColumnId="OD" ValueType="double" UnitType="mm" ColumnwideValue="{d}*2"/>
  <Column ColumnId="n" ValueType="integer"/>
  <Column ColumnId="Flat" ValueType="boolean"/>
  <Column ColumnId="LC" ValueType="double" Custom="true" ColumnwideValue="[10;20;5;10]"/>
  <Column ColumnId="Note" ValueType="string"/>
</Columns><Rows>
  <Row RowId="w1"><Cell ColumnId="d">3</Cell><Cell ColumnId="n">2</Cell></Row>
  <Row RowId="w2"><Cell ColumnId="d">4.5</Cell><Cell ColumnId="OD">10</Cell></Row>
</Rows></FamilyTable></Family>)";

constexpr size_t kMaxInput = 64 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    partfam::CsvTable table;
    std::string error;
    if (!partfam::ReadCsv(text, table, error))
        return 0;

    partfam::CsvWriter writer;
    writer.Record(table.header);
    for (size_t r = 0; r < table.RecordCount(); ++r)
        writer.Record(table.Record(r));
    partfam::CsvTable again;
    // The first read went by the default options; naming the delimiter here keeps the second from
    // depending on them.
    partfam::CsvOptions comma;
    comma.delimiter = ',';
    if (!partfam::ReadCsv(writer.Text(), again, error, comma) || again.header != table.header ||
        again.RecordCount() != table.RecordCount())
        __builtin_trap();
    // The bounds come from the first table alone, which holds for both because the check above has
    // already matched header and record count.
    for (size_t r = 0; r < table.RecordCount(); ++r)
        for (size_t f = 0; f < table.header.size(); ++f)
            if (again.Field(r, f) != table.Field(r, f))
                __builtin_trap();

    // Built anew for each input, since an accepted import changes it and the next run must not
    // start from that.
    CEncapFamily family(kFamily, {}, u"", new CDefaultEvaluatorProvider, false);
    std::string before, after;
    family.GetFamilyXML().GetXml(before);
    partfam::TableImportOptions options;
    // The two low bits of the length pick the options, so an input always repeats its own run: 6
    // bytes (binary 110) deletes missing rows but adds no columns.
    options.addColumns = size & 1;
    options.deleteMissing = size & 2;
    partfam::TableImportReport report;
    if (!partfam::ImportTable(*family.GetEncapFamilyTable(), table, options, report)) {
        // Only a refusal is compared, as serialised text against the copy taken before the import.
        family.GetFamilyXML().GetXml(after);
        if (after != before)
            __builtin_trap();
    }
    return 0;
}
