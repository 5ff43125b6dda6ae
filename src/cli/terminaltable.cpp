#include "cli/terminaltable.h"

#include <utility>

#include "text/displaycells.h"

namespace {

const char* const ColumnGap = "  ";

}  // namespace

TerminalTable::TerminalTable(std::vector<Column> columns) : m_columns(std::move(columns)) {}

std::string TerminalTable::row(const std::vector<std::string>& cells) const {
    std::string line;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const Column& column = m_columns[i];
        const std::string cell = i < cells.size() ? cells[i] : std::string();
        const bool last = i + 1 == m_columns.size();
        if (i > 0) line += ColumnGap;
        if (column.align == Align::Right)
            line += DisplayCells::padLeft(cell, column.cells);
        else if (last)
            line += DisplayCells::fit(cell, column.cells);
        else
            line += DisplayCells::padRight(cell, column.cells);
    }
    // Empty cells at the end leave only blanks there.
    line.erase(line.find_last_not_of(' ') + 1);
    return line;
}
