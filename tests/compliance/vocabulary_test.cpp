/*
 * Tests the compliance vocabulary across five sets: entity types, tax bases, deadline types,
 * deadline statuses and filing frequencies. Each set maps text to an enumerator whose value is its
 * position in the set's list, and text_of maps it back. Owner input is normalised, and blank input
 * gives the set's default. Unknown text is refused with a ValidationError that lists the choices.
 * The helper read turns both outcomes into one string so a table of cases can compare them, and
 * the last test checks display labels and which statuses count as done.
 */
#include "compliance/vocabulary.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "base/errors.h"

namespace pellix::compliance {
namespace {

// The text a set reads `input` as, or the message of its refusal.
std::string read(const std::string& set, const std::string& input) {
    // Only the parse sits inside the try, so an accepted reading and a refusal both come back as
    // plain strings and compare the same way.
    try {
        if (set == "entity_type") return std::string(text_of(entity_type_of(input)));
        if (set == "tax_basis") return std::string(text_of(tax_basis_of(input)));
        if (set == "deadline_type") return std::string(text_of(deadline_type_of(input)));
        if (set == "status") return std::string(text_of(deadline_status_of(input)));
        if (set == "frequency") return std::string(text_of(frequency_of(input)));
    } catch (const base::ValidationError& e) {
        return e.what();
    }
    // Reached only when set names none of the five sets; it records a failure instead of throwing,
    // and the empty result then fails the caller's comparison too.
    ADD_FAILURE() << "no set " << set;
    return "";
}

// Checks both directions per list, so the enumerator order and the list order must stay in step;
// reordering either breaks this test.
TEST(ComplianceVocabulary, EveryTextReadsBackAsItsOwnEnumerator) {
    for (std::size_t i = 0; i < ENTITY_TYPES.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(entity_type_of(ENTITY_TYPES[i])), i) << ENTITY_TYPES[i];
        EXPECT_EQ(text_of(static_cast<EntityType>(i)), ENTITY_TYPES[i]);
    }
    for (std::size_t i = 0; i < TAX_BASIS_OPTIONS.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(tax_basis_of(TAX_BASIS_OPTIONS[i])), i) << TAX_BASIS_OPTIONS[i];
        EXPECT_EQ(text_of(static_cast<TaxBasis>(i)), TAX_BASIS_OPTIONS[i]);
    }
    for (std::size_t i = 0; i < DEADLINE_TYPES.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(deadline_type_of(DEADLINE_TYPES[i])), i) << DEADLINE_TYPES[i];
        EXPECT_EQ(text_of(static_cast<DeadlineType>(i)), DEADLINE_TYPES[i]);
    }
    for (std::size_t i = 0; i < DEADLINE_STATUSES.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(deadline_status_of(DEADLINE_STATUSES[i])), i) << DEADLINE_STATUSES[i];
        EXPECT_EQ(text_of(static_cast<DeadlineStatus>(i)), DEADLINE_STATUSES[i]);
    }
    for (std::size_t i = 0; i < FILING_FREQUENCIES.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(frequency_of(FILING_FREQUENCIES[i])), i) << FILING_FREQUENCIES[i];
        EXPECT_EQ(text_of(static_cast<Frequency>(i)), FILING_FREQUENCIES[i]);
    }
    // The catalogue's own types still have texts, including one that starts with a digit.
    EXPECT_EQ(text_of(DeadlineType::Tax), "tax");
    EXPECT_EQ(text_of(DeadlineType::Form1099), "1099");
}

// The refusal messages list the choices in list order, and the deadline-type list omits "tax", so
// the owner cannot enter it.
TEST(ComplianceVocabulary, TextsAreReadAsTheOwnerWritesThem) {
    const std::string types =
        "deadline_type must be one of: federal_income_tax, state_income_tax, estimated_tax, sales_tax, payroll_tax, "
        "annual_report, business_license, 1099, local_tax, other";
    const std::string statuses =
        "status must be one of: upcoming, in_progress, filed, paid, completed, missed, waived, archived";
    struct Case {
        const char* set;
        std::string input;
        std::string expected;  // the text read, or the refusal
    };
    // Surrounding spaces are trimmed, case is folded, and a space or hyphen becomes an underscore.
    // Blank or all-space input reads as the default: sole_proprietor, cash, other, upcoming or
    // once. A doubled underscore is not collapsed, so it is refused.
    const Case cases[] = {
        {"entity_type", " Single Member LLC ", "single_member_llc"},
        {"entity_type", "multi-member-llc", "multi_member_llc"},
        {"entity_type", "", "sole_proprietor"},
        {"entity_type", "  ", "sole_proprietor"},
        {"entity_type", "corporation",
         "entity_type must be one of: sole_proprietor, single_member_llc, multi_member_llc, other"},
        {"entity_type", "single__member_llc",
         "entity_type must be one of: sole_proprietor, single_member_llc, multi_member_llc, other"},
        {"tax_basis", "ACCRUAL", "accrual"},
        {"tax_basis", "", "cash"},
        {"tax_basis", "hybrid", "tax_basis must be one of: cash, accrual, unknown"},
        {"deadline_type", "Sales Tax", "sales_tax"},
        {"deadline_type", "annual-report", "annual_report"},
        {"deadline_type", " 1099 ", "1099"},
        {"deadline_type", "", "other"},
        // The catalogue's own type is not among the owner's choices.
        {"deadline_type", "tax", types},
        {"deadline_type", "TAX", types},
        {"status", " PAID ", "paid"},
        {"status", "In Progress", "in_progress"},
        {"status", "", "upcoming"},
        {"status", "done", statuses},
        {"status", "late", statuses},
        {"frequency", "As-Needed", "as_needed"},
        {"frequency", "", "once"},
        {"frequency", "weekly", "frequency must be one of: once, monthly, quarterly, annual, as_needed"},
    };
    // The streamed context quotes the input, so a failing blank or space-only case is still
    // visible.
    for (const auto& c : cases) EXPECT_EQ(read(c.set, c.input), c.expected) << c.set << " '" << c.input << "'";
}

// Labels are looked up on the raw text: unknown text, blank text and even "Sales Tax", which
// deadline_type_of would accept, come back unchanged.
TEST(ComplianceVocabulary, LabelsAndDoneStatuses) {
    const std::pair<std::string, std::string> entity_labels[] = {
        {"sole_proprietor", "Sole proprietor"},
        {"single_member_llc", "Single-member LLC"},
        {"multi_member_llc", "Multi-member LLC"},
        {"other", "Other / not sure"},
        {"llc", "llc"},
        {"", ""},
    };
    for (const auto& [text, label] : entity_labels) EXPECT_EQ(entity_type_label(text), label) << text;
    const std::pair<std::string, std::string> type_labels[] = {
        {"federal_income_tax", "Federal income tax"},
        {"annual_report", "LLC / business annual report"},
        {"1099", "1099 reporting"},
        {"local_tax", "Local tax"},
        {"other", "Other"},
        {"tax", "tax"},
        {"Sales Tax", "Sales Tax"},
    };
    for (const auto& [text, label] : type_labels) EXPECT_EQ(deadline_type_label(text), label) << text;

    // Exactly filed, paid and completed count as done; every other status in the list, waived and
    // archived included, does not.
    for (auto text : DEADLINE_STATUSES) {
        const bool done = text == "filed" || text == "paid" || text == "completed";
        EXPECT_EQ(is_done(deadline_status_of(text)), done) << text;
    }
}

}  // namespace
}  // namespace pellix::compliance
