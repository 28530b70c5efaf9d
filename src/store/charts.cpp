/*
 * Seeds the chart of accounts and the expense categories from fixed tables: a default set, plus
 * contractor and landlord sets added on top for those profiles. Every public seeder passes a table
 * to one of two row helpers, which prepare their statements once and run them for each row in
 * table order. Accounts are inserted when neither their code nor their name exists, and otherwise
 * have their texts refreshed; categories are only ever inserted when their name is missing.
 * Running a seeder twice therefore adds nothing and uses no new ids, so seeding can be repeated on
 * every start.
 */
#include "store/charts.h"

#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/dates.h"

namespace pellix::store {
namespace {

// One seeded account. code and name are the two keys used to find an existing row. is_system is
// written only when the account is inserted. Every text is a string literal, which is why the
// helpers can bind them without copying.
struct AccountRow {
    const char* code;
    const char* name;
    const char* account_type;
    int is_system;
    const char* notes;
};

// One seeded category, found by name alone. parent_name and notes are stored as given and are
// never updated afterwards.
struct CategoryRow {
    const char* name;
    const char* parent_name;
    const char* notes;
};

// Rows are seeded in table order, so a fresh database numbers the default
// chart 1 to 55 in this order.
constexpr AccountRow DEFAULT_CHART[] = {
    {"1000", "Assets:Cash", "asset", 1, "Cash on hand."},
    {"1010", "Assets:Stripe", "asset", 0, "Stripe clearing balance."},
    {"1015", "Assets:Square", "asset", 0, "Square clearing balance."},
    {"1020", "Assets:PayPal", "asset", 0, "PayPal balance."},
    {"1030", "Assets:Venmo", "asset", 0, "Venmo balance."},
    {"1040", "Assets:Bank:Checking", "asset", 1, "Primary business checking account."},
    {"1045", "Assets:Bank:Savings", "asset", 0, "Business savings account."},
    {"1050", "Assets:Stripe Reserve", "asset", 0, "Stripe rolling reserve balance."},
    {"1210", "Assets:Raw Materials Inventory", "asset", 1, "Raw materials not yet built into finished goods."},
    {"1220", "Assets:Finished Goods Inventory", "asset", 1, "Finished products ready to sell."},
    {"1300", "Assets:Shop Equipment", "asset", 0, "Shop equipment owned by the business."},
    {"1310", "Assets:Office Equipment", "asset", 0, "Office and computing equipment."},
    {"1320", "Assets:Furniture", "asset", 0, "Shop and office furniture."},
    {"2000", "Liabilities:Sales Tax Payable", "liability", 1, "Sales tax collected and owed to the state."},
    {"2010", "Liabilities:Use Tax Payable", "liability", 1, "Use tax owed on out-of-state purchases."},
    {"2020", "Liabilities:Customer Deposits", "liability", 1, "Deposits received for unfulfilled orders."},
    {"3000", "Equity:Owner Contributions", "equity", 0, "Owner money put into the business."},
    {"3050", "Equity:Owner Equipment Contributions", "equity", 0, "Personal equipment contributed to the business."},
    {"3100", "Equity:Owner Draws", "equity", 0, "Owner money taken out."},
    {"4000", "Income:Product Sales", "income", 1, "Primary product and merchandise sales."},
    {"4010", "Income:Shipping Charged", "income", 1, "Shipping charged to customers."},
    {"4020", "Income:Sales Returns & Refunds", "income", 0, "Contra-revenue for refunds and returns."},
    {"4030", "Income:Cashback & Rewards", "income", 0, "Bank and card cashback rewards."},
    {"4900", "Income:Other Income", "income", 0, "Miscellaneous income."},
    {"5000", "COGS:Product COGS", "expense", 1, "Base product cost of goods sold."},
    {"5010", "COGS:Order Packaging", "expense", 1, "Per-order packaging treated as COGS."},
    {"6100", "Expenses:Shipping & Postage", "expense", 0, "General postage and shipping."},
    {"6200", "Expenses:Merchant Fees", "expense", 0, "Stripe, Square, PayPal, and similar fees."},
    {"6250", "Expenses:Disputes & Chargebacks", "expense", 0, "Disputes, chargebacks, and related deductions."},
    {"6300", "Expenses:Advertising & Promotion", "expense", 0, "Marketing and promo spend."},
    {"6400", "Expenses:Software & Web", "expense", 0, "Software, subscriptions, domains, and web tools."},
    {"6500", "Expenses:Booth / Event Fees", "expense", 0, "Markets, conventions, and event fees."},
    {"6600", "Expenses:Raw Materials", "expense", 0, "Raw materials purchased outside of a BOM."},
    {"6610", "Expenses:Shop Equipment", "expense", 0, "Shop equipment expensed directly."},
    {"6620", "Expenses:Shop Supplies", "expense", 0, "Consumable shop supplies."},
    {"6630", "Expenses:Office Equipment", "expense", 0, "Office equipment expensed directly."},
    {"6640", "Expenses:Office Supplies", "expense", 0, "Consumable office supplies."},
    {"6650", "Expenses:Furniture", "expense", 0, "Furniture expensed directly."},
    {"6700", "Expenses:Legal Fees", "expense", 0, "Legal and professional fees."},
    {"6800", "Expenses:R&D / Prototypes & QC", "expense", 0, "Test runs, prototypes, and quality control."},
    {"6660", "Expenses:Spoilage & Waste", "expense", 0, "Cost of returned stock scrapped or destroyed."},
    {"6670", "Expenses:Returns - Lost Fees", "expense", 0, "Restocking/return fees you absorb on a return."},
    {"6680", "Expenses:Cash Over & Short", "expense", 0, "Event cash-drawer settlement variance (over/short)."},
    {"6999", "Expenses:Uncategorized", "expense", 0, "Fallback operating expense bucket."},
    {"6110", "Expenses:Production", "expense", 0, "General production costs — filming, recording, fabrication."},
    {"6120", "Expenses:Talent & Contractor Fees", "expense", 0, "Payments to collaborators, contractors, and talent."},
    {"6130", "Expenses:Printing & Duplication", "expense", 0, "Print runs, duplication, and reproduction costs."},
    {"6710", "Expenses:Travel", "expense", 0, "Business travel — transport, lodging, mileage."},
    {"6720", "Expenses:Meals & Entertainment", "expense", 0,
     "Business meals and entertainment (typically 50% deductible)."},
    {"6730", "Expenses:Insurance", "expense", 0, "Business insurance premiums."},
    {"6740", "Expenses:Bank Fees", "expense", 0, "Bank account fees, wire fees, ACH fees."},
    {"6750", "Expenses:Dues & Subscriptions", "expense", 0,
     "Professional memberships, dues, and recurring subscriptions."},
    {"4005", "Income:Digital Sales", "income", 0, "Revenue from digital products — PDFs, downloads, presets."},
    {"4040", "Income:Services & Commissions", "income", 0, "Service income, commissions, and freelance work."},
    {"4050", "Income:Grants & Crowdfunding", "income", 0, "Grants, Kickstarter, and crowdfunding revenue."},
};

// Added by seed_contractor_accounts on top of the default chart. None of these codes or names
// appears in DEFAULT_CHART, so on a database holding only the default chart every row here is
// inserted as new.
constexpr AccountRow CONTRACTOR_CHART[] = {
    {"4410", "Income:Materials & Parts Billed", "income", 0, "Parts and materials billed to the client (with markup)."},
    {"5100", "COGS:Job Materials & Parts", "expense", 0, "Cost of parts and materials used on jobs."},
    {"6050", "Expenses:Subcontractor Labor", "expense", 0, "Payments to 1099 subcontractors working your jobs."},
    {"6055", "Expenses:Equipment & Tool Rental", "expense", 0, "Rented equipment and tools for jobs."},
    {"6060", "Expenses:Permits & Inspection Fees", "expense", 0, "Building permits and inspection fees."},
    {"6065", "Expenses:Job Supplies", "expense", 0,
     "Consumables (fasteners, tape, blades) not billed as line-item parts."},
    {"6070", "Expenses:Vehicle & Fuel", "expense", 0,
     "Fuel, vehicle maintenance, and repairs (if not using standard mileage)."},
    {"6075", "Expenses:Small Tools & Equipment", "expense", 0,
     "Small tools and equipment expensed in the year purchased."},
    {"6080", "Expenses:Licenses & Bonds", "expense", 0, "Trade licenses, certifications, and surety bonds."},
    {"6085", "Expenses:Workers Comp & Liability", "expense", 0,
     "Workers compensation and general liability insurance."},
};

// Added by seed_landlord_accounts. Its codes and names are distinct from the default chart's. The
// is_system flags here reach only accounts inserted from now on, because the refresh path leaves
// is_system untouched.
constexpr AccountRow LANDLORD_CHART[] = {
    {"1500", "Assets:Rental Property", "asset", 0, "Depreciable basis of rental buildings (excludes land)."},
    {"2100", "Liabilities:Security Deposits Held", "liability", 1,
     "Tenant security deposits held; a liability until returned or applied."},
    {"2110", "Liabilities:Mortgage Payable", "liability", 0, "Outstanding mortgage principal on rental property."},
    {"4300", "Income:Rental Income", "income", 1, "Rent collected from tenants (Schedule E line 3)."},
    {"4310", "Income:Late Fees", "income", 0, "Late fees and penalties charged to tenants."},
    {"4320", "Income:Other Rental Income", "income", 0, "Laundry, parking, pet fees, and other rental income."},
    {"6900", "Expenses:Mortgage Interest", "expense", 1, "Mortgage interest on rental property (Schedule E line 12)."},
    {"6910", "Expenses:Property Tax", "expense", 1, "Real estate taxes (Schedule E line 16)."},
    {"6920", "Expenses:Property Insurance", "expense", 1, "Insurance premiums on rental property (Schedule E line 9)."},
    {"6930", "Expenses:Repairs & Maintenance", "expense", 1,
     "Repairs and upkeep (Schedule E line 14). Improvements are capitalized, not expensed."},
    {"6940", "Expenses:Property Management Fees", "expense", 0,
     "Management company or service fees (Schedule E line 11)."},
    {"6950", "Expenses:HOA Dues", "expense", 0, "Homeowner-association dues for rental property."},
    {"6960", "Expenses:Landscaping & Cleaning", "expense", 0,
     "Lawn care, cleaning, and turnover costs (Schedule E line 7)."},
    {"6970", "Expenses:Utilities (Landlord-Paid)", "expense", 0, "Utilities the landlord pays (Schedule E line 17)."},
    {"6980", "Expenses:Advertising (Rental)", "expense", 0,
     "Listing and advertising to fill vacancies (Schedule E line 5)."},
    {"6985", "Expenses:Supplies (Rental)", "expense", 0, "Supplies for the rental (Schedule E line 15)."},
    {"6990", "Expenses:Depreciation Expense", "expense", 0,
     "Annual depreciation of rental property (Schedule E line 18)."},
    {"6995", "Expenses:Legal & Professional (Rental)", "expense", 0,
     "Legal, accounting, and professional fees (Schedule E line 10)."},
};

// Existing categories are never updated, so changing a text here reaches only databases that do
// not yet hold a category of that name.
constexpr CategoryRow DEFAULT_CATEGORIES[] = {
    {"Shipping & Postage", "Operations", "General postage and shipping not tied to a specific order."},
    {"Merchant Fees", "Operations", "Stripe, Square, PayPal, and platform processing fees."},
    {"Advertising & Promotion", "Marketing", "Marketing spend and non-order promo expenses."},
    {"Software & Web", "Operations", "Software, domains, subscriptions, and web tools."},
    {"Booth / Event Fees", "Sales", "Markets, conventions, and event fees."},
    {"Raw Materials", "Production", "Materials purchased for product manufacturing."},
    {"Shop Equipment", "Production", "Equipment used in production (printers, cutters, presses, etc.)."},
    {"Shop Supplies", "Production", "Consumable supplies used in production."},
    {"Office Equipment", "Operations", "Computers, monitors, and other office equipment."},
    {"Office Supplies", "Operations", "Consumable office supplies."},
    {"Furniture", "Operations", "Shop and office furniture."},
    {"Legal Fees", "Operations", "Legal and professional service fees."},
    {"R&D / Prototypes & QC", "Production", "Test runs, prototypes, and QC pieces. Always expensed."},
    {"Equipment Contribution", "Equity", "Personal equipment transferred to the business."},
};

// Contractor categories, seeded together with CONTRACTOR_CHART.
constexpr CategoryRow CONTRACTOR_CATEGORIES[] = {
    {"Job Materials & Parts", "Job Costs", "Cost of parts and materials used on jobs."},
    {"Subcontractor Labor", "Job Costs", "Payments to 1099 subcontractors."},
    {"Equipment & Tool Rental", "Job Costs", "Rented equipment and tools for jobs."},
    {"Permits & Inspection Fees", "Job Costs", "Building permits and inspection fees."},
    {"Job Supplies", "Job Costs", "Consumables not billed as line-item parts."},
    {"Vehicle & Fuel", "Overhead", "Fuel, vehicle maintenance, and repairs."},
    {"Small Tools & Equipment", "Overhead", "Small tools expensed in the year purchased."},
    {"Licenses & Bonds", "Overhead", "Trade licenses, certifications, and surety bonds."},
    {"Workers Comp & Liability", "Overhead", "Workers compensation and general liability insurance."},
};

// Landlord categories, seeded together with LANDLORD_CHART.
constexpr CategoryRow LANDLORD_CATEGORIES[] = {
    {"Mortgage Interest", "Rental", "Mortgage interest on rental property."},
    {"Property Tax", "Rental", "Real estate taxes on rental property."},
    {"Property Insurance", "Rental", "Insurance premiums on rental property."},
    {"Repairs & Maintenance", "Rental", "Repairs and upkeep. Improvements are capitalized."},
    {"Property Management Fees", "Rental", "Management company or service fees."},
    {"HOA Dues", "Rental", "Homeowner-association dues."},
    {"Landscaping & Cleaning", "Rental", "Lawn care, cleaning, and turnover costs."},
    {"Utilities (Landlord-Paid)", "Rental", "Utilities the landlord pays."},
    {"Advertising (Rental)", "Rental", "Listing and advertising to fill vacancies."},
    {"Supplies (Rental)", "Rental", "Supplies for the rental."},
    {"Legal & Professional (Rental)", "Rental", "Legal, accounting, and professional fees."},
};

// Each scalar subquery in the find statement yields NULL when no account matches, and that NULL
// becomes nullopt here.
std::optional<std::int64_t> optional_id(const SQLite::Column& column) {
    if (column.isNull()) return std::nullopt;
    return column.getInt64();
}

// Adds the missing accounts and refreshes the texts of the existing ones. An
// existing account is found by code first, then by name, and takes the seed's
// name, code, type and description; is_active, is_system, parent_id and
// created_at stay as they are, so an owner's deactivation survives.
//
// Rows are inserted only when neither key exists (instead of an upsert),
// because an upsert that ends in an update still consumes an AUTOINCREMENT id
// and every start would leave a gap of a whole chart in the numbering.
void _seed_account_rows(Conn& conn, std::span<const AccountRow> rows) {
    // One stamp for the whole batch, so every row this call writes carries the same created_at and
    // updated_at.
    const std::string stamp = base::now_iso();
    // Two scalar subqueries in a single SELECT always return exactly one row, so one step reads
    // both lookups, even when neither key matches.
    SQLite::Statement find(conn,
                           "SELECT (SELECT id FROM accounts WHERE code = ?1), "
                           "(SELECT id FROM accounts WHERE name = ?2)");
    // ?6 fills both created_at and updated_at. A new account is active and has no parent.
    SQLite::Statement insert(conn,
                             "INSERT INTO accounts (code, name, account_type, parent_id, is_active, is_system, notes, "
                             "created_at, updated_at) VALUES (?1, ?2, ?3, NULL, 1, ?4, ?5, ?6, ?6)");
    // A NULL code keeps the account's own code.
    SQLite::Statement refresh(
        conn,
        "UPDATE accounts SET code = COALESCE(?1, code), name = ?2, account_type = ?3, notes = ?4, "
        "updated_at = ?5 WHERE id = ?6");
    // The three prepared statements are reused for every row; each one is reset after use so that
    // it can be bound and run again.
    for (const AccountRow& row : rows) {
        // bindNoCopy is sound here because the row texts are literals with static storage.
        find.bindNoCopy(1, row.code);
        find.bindNoCopy(2, row.name);
        find.executeStep();
        const std::optional<std::int64_t> by_code = optional_id(find.getColumn(0));
        const std::optional<std::int64_t> by_name = optional_id(find.getColumn(1));
        // The find statement is reset before any write, so it does not stay mid-step while the
        // insert or the refresh runs.
        find.reset();

        // Neither key exists, so the account is new and takes the next AUTOINCREMENT id. In a
        // fresh database, for example, the rows of DEFAULT_CHART become ids 1 to 55 in table
        // order.
        if (!by_code && !by_name) {
            insert.bindNoCopy(1, row.code);
            insert.bindNoCopy(2, row.name);
            insert.bindNoCopy(3, row.account_type);
            insert.bind(4, row.is_system);
            insert.bindNoCopy(5, row.notes);
            insert.bind(6, stamp);
            insert.exec();
            insert.reset();
            continue;
        }

        // The program addresses accounts by name, so the account holding the
        // name is the seed's account. When the code belongs to a different
        // account, neither can take the other's key without breaking
        // uniqueness: the named account keeps its own code and only its texts
        // are refreshed, and the other account is left alone.
        const std::int64_t target = by_name ? *by_name : *by_code;
        // Worked case: the seed is 6100 "Expenses:Shipping & Postage", the name is held by id 7
        // with code 6105, and code 6100 belongs to id 9. Then target is 7 and the code is bound as
        // NULL, so id 7 keeps 6105 and gets fresh texts while id 9 is not touched. If only the
        // code matches, for example an account the owner renamed, target is that account and it
        // takes back the seed's name.
        if (by_code && *by_code != target) {
            // Binding with no value binds NULL, so COALESCE keeps the account's current code.
            refresh.bind(1);
        } else {
            // Either the code already belongs to the target, or no account holds it; in both cases
            // writing it cannot clash with another row.
            refresh.bindNoCopy(1, row.code);
        }
        // The name, type and description are always overwritten, so an owner's edits to these
        // texts on a seeded account do not survive a reseed.
        refresh.bindNoCopy(2, row.name);
        refresh.bindNoCopy(3, row.account_type);
        refresh.bindNoCopy(4, row.notes);
        refresh.bind(5, stamp);
        // The update addresses the row by id, never by either key, so it touches only the chosen
        // account.
        refresh.bind(6, target);
        refresh.exec();
        refresh.reset();
    }
}

// Adds each category whose name is missing; existing ones are left untouched.
// Written as INSERT ... SELECT ... WHERE NOT EXISTS rather than ON CONFLICT DO
// NOTHING, which would consume an AUTOINCREMENT id per skipped row.
void _seed_category_rows(Conn& conn, std::span<const CategoryRow> rows) {
    // ?1 is bound once and used twice, as the inserted name and in the existence check. When the
    // name exists, the SELECT yields no row, so nothing is inserted and no id is consumed.
    SQLite::Statement insert(
        conn,
        "INSERT INTO expense_categories (name, parent_name, is_active, notes) "
        "SELECT ?1, ?2, 1, ?3 WHERE NOT EXISTS (SELECT 1 FROM expense_categories WHERE name = ?1)");
    // One statement runs for every row and is reset after each one; nothing here reports whether a
    // row was added or skipped.
    for (const CategoryRow& row : rows) {
        insert.bindNoCopy(1, row.name);
        insert.bindNoCopy(2, row.parent_name);
        insert.bindNoCopy(3, row.notes);
        insert.exec();
        insert.reset();
    }
}

// The profile hook of set_setting can run on a database whose schema is not
// complete yet; initialize_db seeds the stored profile's chart later anyway.
bool chart_tables_exist(Conn& conn) {
    // Both tables are needed, because the profile seeders write accounts and categories together.
    return table_exists(conn, "accounts") && table_exists(conn, "expense_categories");
}

}  // namespace

// Unlike the profile seeders, this does not check that the tables exist, so it must run only after
// the schema is in place.
void seed_accounts(Conn& conn) { _seed_account_rows(conn, DEFAULT_CHART); }

// Has the same requirement as seed_accounts: the expense_categories table must already exist.
void seed_expense_categories(Conn& conn) { _seed_category_rows(conn, DEFAULT_CATEGORIES); }

// Returns without writing anything when the chart tables are absent. Otherwise it adds the
// contractor accounts first and then the contractor categories, leaving the default chart as it
// is.
void seed_contractor_accounts(Conn& conn) {
    if (!chart_tables_exist(conn)) return;
    _seed_account_rows(conn, CONTRACTOR_CHART);
    _seed_category_rows(conn, CONTRACTOR_CATEGORIES);
}

// Works like seed_contractor_accounts, but with the landlord tables: it adds nothing when the
// schema is incomplete, and calling it again only refreshes the texts of the accounts.
void seed_landlord_accounts(Conn& conn) {
    if (!chart_tables_exist(conn)) return;
    _seed_account_rows(conn, LANDLORD_CHART);
    _seed_category_rows(conn, LANDLORD_CATEGORIES);
}

}  // namespace pellix::store
