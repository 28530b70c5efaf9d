#pragma once
// The charts of accounts and expense categories the program ships. Seeding is
// additive and repeatable: missing rows are added, the texts of existing rows
// refreshed, nothing is deleted or deactivated.

#include "store/db.h"

namespace pellix::store {

// The default chart every database has.
void seed_accounts(Conn& conn);
// Expense categories of the default chart.
void seed_expense_categories(Conn& conn);
// The contractor chart (and its categories), added when the profile asks for it.
void seed_contractor_accounts(Conn& conn);
// The landlord chart (and its categories), added when the profile asks for it.
void seed_landlord_accounts(Conn& conn);

}  // namespace pellix::store
