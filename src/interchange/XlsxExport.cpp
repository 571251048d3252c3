// The exported table as an XLSX workbook, through libxlsxwriter. The workbook is written to a
// temporary file (the library writes only to paths) and then saved over the target atomically.
#include <xlsxwriter.h>

#include <cstdio>
#include <exception>
#include <unistd.h>

#include "interchange/TableInterchange.h"
#include "platform/Files.h"
#include "table/EncapFamilyTable.h"
#include "text/Utf.h"
#include "util/StringUtil.h"

namespace partfam {
namespace {

// A plain decimal number, the only text a spreadsheet shows back unchanged when stored as one.
bool IsPlainNumber(const std::u16string& text) {
    // The caller skips empty cells before asking. A lone "-" starts at index 1, finds no digits
    // and stays text.
    size_t i = text[0] == u'-' ? 1 : 0, digits = 0, points = 0;
    // "007" and "-012" are refused here, while "0.5" passes because a point follows the zero, and
    // a bare "0" passes because nothing does.
    if (text.size() > i + 1 && text[i] == u'0' && text[i + 1] != u'.')
        return false; // leading zeros would be lost
    // "-12.5" counts three digits and one point. "1.2.3" fails at its second point, where points
    // reaches 2, and an exponent such as "1e5" fails at the letter.
    for (; i < text.size(); ++i) {
        if (text[i] >= u'0' && text[i] <= u'9')
            ++digits;
        else if (text[i] == u'.' && ++points == 1)
            continue;
        else
            return false;
    }
    // A double keeps 15 significant decimal digits; a longer number could come back changed, so it
    // stays text.
    return digits > 0 && digits <= 15;
}

bool WriteWorkbook(CEncapFamilyTable& table, const CsvTable& grid, const std::string& path, std::string& error) {
    lxw_workbook* workbook = workbook_new(path.c_str());
    if (!workbook) {
        error = "cannot create the workbook";
        return false;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Table");
    // Column 0 holds the row IDs and is no family column, so the loop starts at 1 and the IDs are
    // written as text.
    std::vector<bool> numeric(grid.header.size(), false);
    for (size_t c = 1; c < grid.header.size(); ++c) {
        const auto type = table.GetColumnDataType(grid.header[c]);
        numeric[c] = type == DataTypes::Real || type == DataTypes::Integer;
    }
    const auto write = [&](lxw_row_t row, const std::vector<std::u16string>& fields) {
        for (size_t c = 0; c < fields.size(); ++c) {
            const std::u16string& text = fields[c];
            if (text.empty())
                continue;
            const auto column = static_cast<lxw_col_t>(c);
            // The header is row 0 and stays text, even where a column ID looks like a number.
            if (row > 0 && numeric[c] && IsPlainNumber(text))
                worksheet_write_number(sheet, row, column, CStringUtil::ToDouble(text.c_str()), nullptr);
            else // never worksheet_write_formula: a cell's text must stay text
                worksheet_write_string(sheet, row, column, ToUtf8(text).c_str(), nullptr);
        }
    };
    // The header takes one of the 1,048,576 rows, hence the + 1. The workbook is closed on this
    // path too, because workbook_close is what frees it; the caller removes the file that this
    // leaves.
    if (grid.header.size() > LXW_COL_MAX || grid.RecordCount() + 1 > LXW_ROW_MAX) {
        workbook_close(workbook);
        error = "the table is larger than a worksheet";
        return false;
    }
    write(0, grid.header);
    // Row 1 and column A stay in view while scrolling: the column IDs and the member IDs.
    worksheet_freeze_panes(sheet, 1, 1);
    for (size_t r = 0; r < grid.RecordCount(); ++r)
        write(static_cast<lxw_row_t>(r + 1), grid.Record(r));
    // The library puts the file together here, so the scratch file can be read only after this
    // call succeeds.
    const lxw_error result = workbook_close(workbook);
    if (result != LXW_NO_ERROR) {
        error = std::string("cannot write the workbook: ") + lxw_strerror(result);
        return false;
    }
    return true;
}

} // namespace

bool ExportTableXlsx(CEncapFamilyTable& table, const TableExportOptions& options, const std::string& path,
                     std::string& error) {
    CsvTable grid;
    if (!ExportTable(table, options, grid, error))
        return false;
    // The new GUID keeps two exports running at once from sharing a scratch file.
    const std::string scratch =
        platform::JoinPath(platform::TempFolder(), "partfam-" + ToUtf8(CStringUtil::NewGuid()) + ".xlsx");
    bool ok = false;
    // Exceptions end here so that the unlink below runs on each outcome.
    try {
        std::string bytes;
        ok = WriteWorkbook(table, grid, scratch, error) && platform::ReadFile(scratch, bytes, &error);
        // The target is first touched here, when the whole workbook is in memory; an earlier
        // failure leaves it as it was.
        if (ok && !platform::WriteFileAtomically(path, bytes)) {
            error = "cannot write the file";
            ok = false;
        }
    } catch (const std::exception& e) {
        error = e.what();
        ok = false;
    }
    ::unlink(scratch.c_str());
    return ok;
}

} // namespace partfam
