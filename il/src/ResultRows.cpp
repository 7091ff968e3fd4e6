/*
 * Converts the rows of one SQL command into the two Stats_1 result forms the host receives.
 * ColumnOrder picks each column's kind once, through KindOf, and numbers the column within the
 * list for that kind. MakeRow then walks every row by that order and converts each value with
 * AsInteger, AsText or AsBinary into the matching list. ToCompactResult and ToFullResult differ
 * only in the row type they build, so both forms carry the same columnOrder.
 */
#include "ResultRows.h"

#include <cstdio>
#include <cstdlib>

namespace orx::il {

using Stats_1_bll::columnVal_t;

namespace {

// Scans the rows from the top and stops at the first non-NULL value in the column, so one early
// text value makes the whole column STRING. With no rows or only NULLs the declared kind is used,
// and a column past the end of declared stays NULL_VALUE. Each row must hold more than `column`
// values.
columnVal_t KindOf(const SqlResult& result, size_t column) {
    SqlValue::Kind kind = SqlValue::Null;
    for (const auto& row : result.rows) {
        if (row[column].kind != SqlValue::Null) {
            kind = row[column].kind;
            break;
        }
    }
    if (kind == SqlValue::Null && column < result.declared.size())
        kind = result.declared[column];
    switch (kind) {
        case SqlValue::Integer:
            return columnVal_t::INT64;
        case SqlValue::Real:
            return columnVal_t::DOUBLE;
        case SqlValue::Text:
            return columnVal_t::STRING;
        case SqlValue::Blob:
            return columnVal_t::BINARY;
        case SqlValue::Null:
            break;
    }
    return columnVal_t::NULL_VALUE;
}

int64_t AsInteger(const SqlValue& v) {
    switch (v.kind) {
        case SqlValue::Integer:
            return v.integer;
        case SqlValue::Real:
            // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
            return static_cast<int64_t>(v.real);
        case SqlValue::Text:
            // Base-10 parse of the leading digits: "42abc" gives 42, and text with no leading
            // number gives 0.
            return std::strtoll(v.text.c_str(), nullptr, 10);
        default:
            return 0;
    }
}

std::string AsText(const SqlValue& v) {
    char buffer[32];
    switch (v.kind) {
        case SqlValue::Integer:
            return std::to_string(v.integer);
        case SqlValue::Real:
            // Seventeen significant digits give back the same double when read again, e.g. 0.1
            // prints as 0.10000000000000001; 32 bytes hold the longest such text.
            std::snprintf(buffer, sizeof buffer, "%.17g", v.real);
            return buffer;
        case SqlValue::Text:
            return v.text;
        case SqlValue::Blob:
            // Blob bytes are copied into the string unchanged, zero bytes included.
            return std::string(v.blob.begin(), v.blob.end());
        default:
            return "";
    }
}

Tm_binary AsBinary(const SqlValue& v) {
    if (v.kind == SqlValue::Blob)
        return Tm_binary(v.blob);
    // Non-blob values go through their text form, so integer 7 becomes the single byte '7' and
    // NULL becomes empty bytes.
    std::string text = AsText(v);
    return Tm_binary(text.data(), text.size());
}

// Column kinds and value positions, the part both forms share.
std::vector<Stats_1_bll::columnDesc_s> ColumnOrder(const SqlResult& result) {
    std::vector<Stats_1_bll::columnDesc_s> order;
    // Separate counters per list; DOUBLE shares the strings counter because doubles travel as
    // text. For example, kinds INT64, DOUBLE, STRING, INT64 get indexes 0, 0, 1, 1.
    uint32_t ints = 0, strings = 0, binaries = 0;
    for (size_t c = 0; c < result.columns.size(); ++c) {
        columnVal_t kind = KindOf(result, c);
        uint32_t index = 0;
        if (kind == columnVal_t::INT64)
            index = ints++;
        if (kind == columnVal_t::STRING || kind == columnVal_t::DOUBLE)
            index = strings++;
        if (kind == columnVal_t::BINARY)
            index = binaries++;
        order.push_back({kind, index});
    }
    return order;
}

template <class Row>
Row MakeRow(const std::vector<Stats_1_bll::columnDesc_s>& order, const std::vector<SqlValue>& in) {
    Row row;
    for (size_t c = 0; c < order.size(); ++c) {
        switch (order[c].valType) {
            case columnVal_t::INT64:
                row.int64Values.push_back(AsInteger(in[c]));
                break;
            case columnVal_t::STRING:
            case columnVal_t::DOUBLE:
                row.stringValues.push_back(AsText(in[c]));
                break;
            case columnVal_t::BINARY:
                row.binaryValues.push_back(AsBinary(in[c]));
                break;
            // NULL_VALUE columns add nothing to the row, which matches the index of 0 they get in
            // ColumnOrder.
            default:
                break;
        }
    }
    return row;
}

}  // namespace

Stats_1_bll::commandResultFaster_s ToCompactResult(const SqlResult& result) {
    Stats_1_bll::commandResultFaster_s out;
    out.columnOrder = ColumnOrder(result);
    for (const auto& row : result.rows) {
        out.rows.push_back(MakeRow<Stats_1_bll::rowFaster_s>(out.columnOrder, row));
    }
    return out;
}

Stats_1_bll::commandResult_s ToFullResult(const SqlResult& result) {
    Stats_1_bll::commandResult_s out;
    out.columnOrder = ColumnOrder(result);
    for (const auto& row : result.rows) {
        out.rows.push_back(MakeRow<Stats_1_bll::row_s>(out.columnOrder, row));
    }
    return out;
}

}  // namespace orx::il
