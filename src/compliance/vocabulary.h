#pragma once
// The closed sets of the compliance module. Each is an enum with its text
// forms (stored, sent and listed) in one array, in the order of the enum.
//
// Reading a text (`…_of`) treats it as every choice of the owner is read:
// trimmed, any letter case, blanks and hyphens as underscores, an empty text
// as the set's default; anything else throws ValidationError
// "{field} must be one of: " and the list joined with ", ".

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace pellix::compliance {

enum class EntityType { SoleProprietor, SingleMemberLlc, MultiMemberLlc, Other };
inline constexpr std::array<std::string_view, 4> ENTITY_TYPES = {"sole_proprietor", "single_member_llc",
                                                                 "multi_member_llc", "other"};
std::string_view text_of(EntityType type);
// Empty is SoleProprietor; the field is named "entity_type".
EntityType entity_type_of(std::string_view text);
// "Sole proprietor" for "sole_proprietor"; a text outside the set is its own label.
std::string entity_type_label(std::string_view entity_type);

enum class TaxBasis { Cash, Accrual, Unknown };
inline constexpr std::array<std::string_view, 3> TAX_BASIS_OPTIONS = {"cash", "accrual", "unknown"};
std::string_view text_of(TaxBasis basis);
// Empty is Cash; the field is named "tax_basis".
TaxBasis tax_basis_of(std::string_view text);

// The ten types the owner chooses from, then Tax: the type the built-in
// catalogue writes, which the owner cannot choose.
enum class DeadlineType {
    FederalIncomeTax,
    StateIncomeTax,
    EstimatedTax,
    SalesTax,
    PayrollTax,
    AnnualReport,
    BusinessLicense,
    Form1099,
    LocalTax,
    Other,
    Tax,
};
inline constexpr std::array<std::string_view, 11> DEADLINE_TYPE_TEXTS = {"federal_income_tax",
                                                                         "state_income_tax",
                                                                         "estimated_tax",
                                                                         "sales_tax",
                                                                         "payroll_tax",
                                                                         "annual_report",
                                                                         "business_license",
                                                                         "1099",
                                                                         "local_tax",
                                                                         "other",
                                                                         "tax"};
// The owner's choices: every type but the catalogue's "tax".
inline constexpr std::span<const std::string_view, 10> DEADLINE_TYPES = std::span(DEADLINE_TYPE_TEXTS).first<10>();
std::string_view text_of(DeadlineType type);
// One of DEADLINE_TYPES: empty is Other, and "tax" is refused like any other
// text outside the list. The field is named "deadline_type".
DeadlineType deadline_type_of(std::string_view text);
// "LLC / business annual report" for "annual_report"; "tax", like any text
// without a label, is its own label.
std::string deadline_type_label(std::string_view deadline_type);

enum class DeadlineStatus { Upcoming, InProgress, Filed, Paid, Completed, Missed, Waived, Archived };
inline constexpr std::array<std::string_view, 8> DEADLINE_STATUSES = {"upcoming",  "in_progress", "filed",  "paid",
                                                                      "completed", "missed",      "waived", "archived"};
std::string_view text_of(DeadlineStatus status);
// Empty is Upcoming; the field is named "status".
DeadlineStatus deadline_status_of(std::string_view text);
// Filed, Paid and Completed count as done: reaching one sets a deadline's
// completed_at.
bool is_done(DeadlineStatus status);

enum class Frequency { Once, Monthly, Quarterly, Annual, AsNeeded };
inline constexpr std::array<std::string_view, 5> FILING_FREQUENCIES = {"once", "monthly", "quarterly", "annual",
                                                                       "as_needed"};
std::string_view text_of(Frequency frequency);
// Empty is Once; the field is named "frequency".
Frequency frequency_of(std::string_view text);

// The vocabularies of the mileage log, the tax checklist and accountant
// packets, listed by the compliance summary.
inline constexpr std::array<std::string_view, 7> MILEAGE_PURPOSES = {
    "business", "event", "project", "supply_run", "client_meeting", "bank_post_office", "other"};
inline constexpr std::array<std::string_view, 12> CHECKLIST_AREAS = {
    "schedule_c", "estimated_tax", "sales_tax",           "1099",      "mileage", "inventory", "cogs",
    "receipts",   "owner_equity",  "grants_crowdfunding", "llc_admin", "other"};
inline constexpr std::array<std::string_view, 6> CHECKLIST_STATUSES = {
    "needed", "in_progress", "ready", "sent_to_accountant", "not_applicable", "archived"};
inline constexpr std::array<std::string_view, 5> PACKET_STATUSES = {"draft", "collecting", "ready",
                                                                    "sent_to_accountant", "archived"};
inline constexpr std::array<std::string_view, 14> EXPORT_TYPES = {
    "profit_loss",       "balance_sheet",   "general_ledger",   "expense_detail", "mileage_log",
    "sales_tax_summary", "owner_equity",    "inventory_value",  "cogs_detail",    "receipts_archive",
    "1099_vendor_list",  "funding_summary", "business_profile", "other"};

}  // namespace pellix::compliance
