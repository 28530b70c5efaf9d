/*
 * Maps each compliance enum to and from its stored text and a display label, all through the
 * parallel arrays declared in the header. Writing an enum uses its underlying value as an index
 * into the text array. Reading text normalizes it against a leading slice of that array and turns
 * the matching position back into the enumerator. Labels are found by position in a second,
 * parallel array. The static asserts tie every array length to its enum, so adding an enumerator
 * without its text stops the build.
 */
#include "compliance/vocabulary.h"

#include <algorithm>
#include <cstddef>

#include "base/input.h"
#include "base/record.h"

namespace pellix::compliance {

namespace {

// Each text array holds one text per enumerator, the last one included.
static_assert(static_cast<std::size_t>(EntityType::Other) + 1 == ENTITY_TYPES.size());
static_assert(static_cast<std::size_t>(TaxBasis::Unknown) + 1 == TAX_BASIS_OPTIONS.size());
static_assert(static_cast<std::size_t>(DeadlineType::Tax) + 1 == DEADLINE_TYPE_TEXTS.size());
static_assert(static_cast<std::size_t>(DeadlineStatus::Archived) + 1 == DEADLINE_STATUSES.size());
static_assert(static_cast<std::size_t>(Frequency::AsNeeded) + 1 == FILING_FREQUENCIES.size());

// Labels in the order of their texts.
constexpr std::array<std::string_view, ENTITY_TYPES.size()> ENTITY_TYPE_LABELS = {
    "Sole proprietor", "Single-member LLC", "Multi-member LLC", "Other / not sure"};
// Holds only ten labels, one per owner choice. label_in walks the labels, so "tax" at index 10 is
// never compared and comes back as its own text.
constexpr std::array<std::string_view, DEADLINE_TYPES.size()> DEADLINE_TYPE_LABELS = {
    "Federal income tax",           "State income tax", "Estimated tax",  "Sales tax", "Payroll tax",
    "LLC / business annual report", "Business license", "1099 reporting", "Local tax", "Other",
};

// The enumerator's underlying value is the index, so enumerators must keep the same order as their
// texts. The asserts above check only the count.
template <class E>
std::string_view text_in(std::span<const std::string_view> texts, E value) {
    return texts[static_cast<std::size_t>(value)];
}

// The enumerator whose text `text` names among `choices` (a leading part of
// the enum's texts), read as the owner's choices are read.
template <class E>
E choice_in(std::span<const std::string_view> choices, std::string_view text, std::string_view default_text,
            std::string_view field) {
    // Every call passes a default that is among `choices`, and any other text throws, so the
    // result is one of `choices`. The find below therefore lands on its position, which is the
    // enumerator because choices are a prefix of the enum's texts. For example, "State Income Tax"
    // becomes "state_income_tax", found at 1, which gives StateIncomeTax.
    const std::string chosen = base::_normalize_choice(Record(std::string(text)), choices, default_text, field);
    return static_cast<E>(std::find(choices.begin(), choices.end(), chosen) - choices.begin());
}

// Compares only the first labels.size() texts, so a text past the labelled range or outside the
// set is returned unchanged. For example, "annual_report" sits at 5 and gives "LLC / business
// annual report".
std::string label_in(std::span<const std::string_view> texts, std::span<const std::string_view> labels,
                     std::string_view text) {
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (texts[i] == text) return std::string(labels[i]);
    return std::string(text);
}

}  // namespace

std::string_view text_of(EntityType type) { return text_in(ENTITY_TYPES, type); }

EntityType entity_type_of(std::string_view text) {
    return choice_in<EntityType>(ENTITY_TYPES, text, "sole_proprietor", "entity_type");
}

std::string entity_type_label(std::string_view entity_type) {
    return label_in(ENTITY_TYPES, ENTITY_TYPE_LABELS, entity_type);
}

std::string_view text_of(TaxBasis basis) { return text_in(TAX_BASIS_OPTIONS, basis); }

TaxBasis tax_basis_of(std::string_view text) {
    return choice_in<TaxBasis>(TAX_BASIS_OPTIONS, text, "cash", "tax_basis");
}

std::string_view text_of(DeadlineType type) { return text_in(DEADLINE_TYPE_TEXTS, type); }

DeadlineType deadline_type_of(std::string_view text) {
    // Reads against DEADLINE_TYPES, the ten owner choices, not DEADLINE_TYPE_TEXTS. This is what
    // keeps Tax from being chosen.
    return choice_in<DeadlineType>(DEADLINE_TYPES, text, "other", "deadline_type");
}

std::string deadline_type_label(std::string_view deadline_type) {
    return label_in(DEADLINE_TYPES, DEADLINE_TYPE_LABELS, deadline_type);
}

std::string_view text_of(DeadlineStatus status) { return text_in(DEADLINE_STATUSES, status); }

DeadlineStatus deadline_status_of(std::string_view text) {
    return choice_in<DeadlineStatus>(DEADLINE_STATUSES, text, "upcoming", "status");
}

bool is_done(DeadlineStatus status) {
    switch (status) {
        case DeadlineStatus::Filed:
        case DeadlineStatus::Paid:
        case DeadlineStatus::Completed:
            return true;
        // Upcoming and InProgress are still open. Missed, Waived and Archived end a deadline
        // without counting it as done.
        case DeadlineStatus::Upcoming:
        case DeadlineStatus::InProgress:
        case DeadlineStatus::Missed:
        case DeadlineStatus::Waived:
        case DeadlineStatus::Archived:
            return false;
    }
    // Reached only by a value outside the named enumerators, such as one cast from an out-of-range
    // integer.
    return false;
}

std::string_view text_of(Frequency frequency) { return text_in(FILING_FREQUENCIES, frequency); }

Frequency frequency_of(std::string_view text) {
    return choice_in<Frequency>(FILING_FREQUENCIES, text, "once", "frequency");
}

}  // namespace pellix::compliance
