#pragma once
// The one PDF writer of the program: a title and lines of monospaced text,
// already laid out in columns by the caller, become a small self-contained
// PDF of US Letter pages in 9-point Courier. Statements, the tax worksheet,
// order invoices, estimates and invoices all print through it.

#include <span>
#include <string>
#include <string_view>

#include "base/record.h"

namespace pellix::reports {

// The PDF file for `title` (empty: "Pellix Report") followed by an empty line
// and `lines`. Texts are UTF-8; trailing white space is dropped, a line longer
// than 94 characters continues on lines of two blanks and 92 characters, and
// pages hold 48 lines. Characters outside Latin-1 print as "?". Never fails
// on content.
std::string _pdf_lines_to_bytes(std::string_view title, std::span<const std::string> lines);

// `text` with every backslash doubled and every "(" and ")" preceded by a
// backslash, as a PDF literal string needs.
std::string _pdf_escape(std::string_view text);

// "$" and the amount (dollars) with comma thousands separators and exactly two
// decimals; a minus sign follows the dollar sign: -1234.5 gives "$-1,234.50".
std::string _fmt_money_for_pdf(double value);
// The same for a JSON value: null gives "$0.00", a number is formatted as
// above, and any other value (text included) is returned as its text unchanged.
std::string _fmt_money_for_pdf(const Record& value);

}  // namespace pellix::reports
