/*
 * Defines the database schema as SQL text built at compile time. Each table is one constant
 * holding its CREATE TABLE and its indexes. join concatenates these constants into
 * BASE_SCHEMA_SQL, the script that creates every table of a fresh database, and into the
 * multi-statement migration steps. Every CREATE in the base script uses IF NOT EXISTS, so it
 * leaves existing tables as they are. Columns added after a table was first created come from the
 * MIGRATIONS list, where each step names its table and, for a column step, the column whose
 * absence calls for it. ledger_month_totals and its triggers exist only as a migration step.
 */
#include "store/schema.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace pellix::store {

namespace {

// Each table is one constant holding its CREATE TABLE and its indexes, so the
// base script and the table steps of the migrations run the same text.

constexpr char PRAGMA_SQL[] = "PRAGMA foreign_keys = ON;\n";

// ---------------------------------------------------------------- store

// Shared key/value settings; secret values are stored as envelopes.
constexpr char SETTINGS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

// Fixed asset register, read by the inventory tie-out.
constexpr char FIXED_ASSETS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS fixed_assets (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    asset_name TEXT NOT NULL,
    asset_account_name TEXT NOT NULL,
    purchase_date TEXT,
    cost_cents INTEGER NOT NULL DEFAULT 0,
    accumulated_depreciation_cents INTEGER NOT NULL DEFAULT 0,
    is_active INTEGER NOT NULL DEFAULT 1,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_fixed_assets_account ON fixed_assets (asset_account_name);
)sql";

// ---------------------------------------------------------------- ledger

constexpr char ACCOUNTS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    code TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL UNIQUE,
    account_type TEXT NOT NULL,
    parent_id INTEGER REFERENCES accounts (id) ON DELETE SET NULL,
    is_active INTEGER NOT NULL DEFAULT 1,
    is_system INTEGER NOT NULL DEFAULT 0,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_accounts_code ON accounts (code);
)sql";

// Journal entries; source_module/source_id name the record that caused one.
constexpr char TRANSACTIONS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS transactions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    txn_date TEXT NOT NULL,
    description TEXT,
    notes TEXT,
    reference_id TEXT,
    source_module TEXT,
    source_id INTEGER,
    property_id INTEGER REFERENCES properties (id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    job_id INTEGER
);
-- Listings run newest first (txn_date, then id) and filter on date ranges.
CREATE INDEX IF NOT EXISTS idx_transactions_date ON transactions (txn_date);
)sql";

// Debit (positive) and credit (negative) lines of a journal entry.
constexpr char POSTINGS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS postings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    transaction_id INTEGER NOT NULL REFERENCES transactions (id) ON DELETE CASCADE,
    account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE RESTRICT,
    amount_cents INTEGER NOT NULL,
    memo TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_postings_txn ON postings (transaction_id);
CREATE INDEX IF NOT EXISTS idx_postings_account ON postings (account_id);
-- Covers account balances (sums by account) and the entries of one account
-- without reading the posting rows.
CREATE INDEX IF NOT EXISTS idx_postings_account_txn ON postings (account_id, transaction_id, amount_cents);
)sql";

// parent_name refers to another category by name and has no foreign key, so the database neither
// checks it nor follows renames. The UNIQUE on name keeps each parent name pointing at a single
// row.
constexpr char EXPENSE_CATEGORIES_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS expense_categories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    parent_name TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    notes TEXT
);
)sql";

// ---------------------------------------------------------------- commerce

// Product catalogue; costs and prices are dollars, not cents.
constexpr char PRODUCTS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS products (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    sku TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    type TEXT,
    category TEXT,
    vendor TEXT,
    location TEXT,
    starting_qty INTEGER NOT NULL DEFAULT 0,
    unit_cost REAL NOT NULL DEFAULT 0,
    sale_price REAL NOT NULL DEFAULT 0,
    reorder_point INTEGER,
    track_inventory INTEGER NOT NULL DEFAULT 1,
    is_for_sale INTEGER NOT NULL DEFAULT 1,
    is_promo_item INTEGER NOT NULL DEFAULT 0,
    is_active INTEGER NOT NULL DEFAULT 1,
    taxable INTEGER NOT NULL DEFAULT 1,
    image_path TEXT,
    invoice_number TEXT,
    invoice_date TEXT,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    production_minutes REAL
);
CREATE INDEX IF NOT EXISTS idx_products_sku ON products (sku);
CREATE INDEX IF NOT EXISTS idx_products_active ON products (is_active);
)sql";

// product_id is RESTRICT, so while foreign keys are on, a product with movements cannot be
// deleted. order_id only loses its value when its order goes. orders is created further down the
// base script, which SQLite accepts because a REFERENCES target is looked up only when rows are
// written. legacy_txn_id carries no REFERENCES, so nothing checks it.
constexpr char INVENTORY_MOVEMENTS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS inventory_movements (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL REFERENCES products (id) ON DELETE RESTRICT,
    movement_date TEXT NOT NULL,
    movement_type TEXT NOT NULL,
    quantity INTEGER NOT NULL,
    unit_cost_snapshot REAL,
    sale_price_snapshot REAL,
    reference TEXT,
    reason TEXT,
    counterparty TEXT,
    initials TEXT,
    notes TEXT,
    order_id INTEGER REFERENCES orders (id) ON DELETE SET NULL,
    legacy_txn_id INTEGER,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_movements_product_date
    ON inventory_movements (product_id, movement_date);
-- On-hand of every product is one pass over this index, with no row reads.
CREATE INDEX IF NOT EXISTS idx_movements_product_onhand
    ON inventory_movements (product_id, movement_type, quantity);
-- Sales of a period (product profitability).
CREATE INDEX IF NOT EXISTS idx_movements_type_date
    ON inventory_movements (movement_type, movement_date);
)sql";

// Raw materials: the catalogue set (code, default_unit_cost, vendor) and the
// stock set (sku, cost_per_unit, quantity_on_hand, supplier) hold the same
// facts and are written together. idx_materials_sku is not created here: an
// older table may still lack sku when this script runs, so the index comes
// with the migration that adds the column and with the materials schema step.
constexpr char MATERIALS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS materials (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    code TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    category TEXT,
    unit_of_measure TEXT,
    default_unit_cost REAL NOT NULL DEFAULT 0,
    weighted_avg_qty REAL NOT NULL DEFAULT 0,
    weighted_avg_total_cost REAL NOT NULL DEFAULT 0,
    vendor TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    sku TEXT,
    quantity_on_hand REAL NOT NULL DEFAULT 0,
    cost_per_unit INTEGER NOT NULL DEFAULT 0,
    supplier TEXT
);
CREATE INDEX IF NOT EXISTS idx_materials_code ON materials (code);
CREATE INDEX IF NOT EXISTS idx_materials_name ON materials (name);
CREATE INDEX IF NOT EXISTS idx_materials_active ON materials (is_active);
)sql";

// Kept apart from MATERIALS_SQL and joined after the ADD COLUMN in MATERIALS_SKU_STEP; IF NOT
// EXISTS lets it run where the index is already present.
constexpr char MATERIALS_SKU_INDEX_SQL[] = R"sql(
CREATE INDEX IF NOT EXISTS idx_materials_sku ON materials (sku);
)sql";

// Bill of materials: what one unit of a product consumes.
constexpr char PRODUCT_MATERIALS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS product_materials (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL REFERENCES products (id) ON DELETE CASCADE,
    material_id INTEGER NOT NULL REFERENCES materials (id) ON DELETE RESTRICT,
    quantity_per_unit REAL NOT NULL DEFAULT 1,
    waste_factor_percent REAL NOT NULL DEFAULT 0,
    notes TEXT,
    created_at TEXT,
    updated_at TEXT,
    UNIQUE (product_id, material_id)
);
CREATE INDEX IF NOT EXISTS idx_product_materials_product ON product_materials (product_id);
)sql";

// Material subledger.
constexpr char MATERIAL_MOVEMENTS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS material_movements (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    material_id INTEGER NOT NULL REFERENCES materials (id) ON DELETE RESTRICT,
    movement_date TEXT NOT NULL,
    movement_type TEXT NOT NULL,
    quantity REAL NOT NULL,
    unit_cost_snapshot REAL,
    total_cost_cents INTEGER NOT NULL DEFAULT 0,
    transaction_id INTEGER REFERENCES transactions (id) ON DELETE SET NULL,
    inventory_movement_id INTEGER REFERENCES inventory_movements (id) ON DELETE SET NULL,
    reference TEXT,
    reason TEXT,
    counterparty TEXT,
    notes TEXT,
    created_at TEXT NOT NULL,
    job_id INTEGER
);
CREATE INDEX IF NOT EXISTS idx_material_movements_material
    ON material_movements (material_id);
CREATE INDEX IF NOT EXISTS idx_material_movements_transaction
    ON material_movements (transaction_id);
CREATE INDEX IF NOT EXISTS idx_material_movements_inventory
    ON material_movements (inventory_movement_id);
)sql";

// Money columns here are integer cents, unlike products and expenses, which hold dollars.
// deposit_txn_id links the journal entry that booked a deposit and is cleared, not cascaded, when
// that entry is deleted. Likewise, customer_id becomes NULL when the customer is deleted, and the
// order stays. customers is defined after this table in the base script, which SQLite allows
// because foreign-key targets are resolved when rows change, not when the table is created.
constexpr char ORDERS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_number TEXT NOT NULL UNIQUE,
    order_date TEXT NOT NULL,
    channel TEXT NOT NULL,
    customer_name TEXT NOT NULL DEFAULT 'In-person',
    customer_email TEXT,
    customer_state TEXT,
    is_taxable INTEGER NOT NULL DEFAULT 0,
    subtotal_cents INTEGER NOT NULL DEFAULT 0,
    discount_cents INTEGER NOT NULL DEFAULT 0,
    shipping_charged_cents INTEGER NOT NULL DEFAULT 0,
    sales_tax_cents INTEGER NOT NULL DEFAULT 0,
    total_cents INTEGER NOT NULL DEFAULT 0,
    payment_method TEXT NOT NULL,
    payment_reference TEXT,
    status TEXT NOT NULL DEFAULT 'completed',
    deposit_cents INTEGER NOT NULL DEFAULT 0,
    deposit_txn_id INTEGER REFERENCES transactions (id) ON DELETE SET NULL,
    deposit_status TEXT NOT NULL DEFAULT 'none',
    components_posted INTEGER NOT NULL DEFAULT 0,
    notes TEXT,
    customer_id INTEGER REFERENCES customers (id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_orders_date ON orders (order_date);
CREATE INDEX IF NOT EXISTS idx_orders_channel ON orders (channel);
)sql";

// Each line copies the product's SKU, name, price and cost, so an order keeps its own figures
// after the product is edited. Deleting the product sets product_id to NULL and leaves the
// snapshots in place. Lines are deleted with their order. Prices and costs here are integer cents,
// while products stores dollars as REAL, so copying a price across takes a factor of 100.
constexpr char ORDER_ITEMS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS order_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER NOT NULL REFERENCES orders (id) ON DELETE CASCADE,
    product_id INTEGER REFERENCES products (id) ON DELETE SET NULL,
    sku_snapshot TEXT NOT NULL,
    product_name_snapshot TEXT NOT NULL,
    quantity INTEGER NOT NULL,
    unit_price_cents INTEGER NOT NULL,
    unit_cost_cents INTEGER NOT NULL,
    taxable INTEGER NOT NULL DEFAULT 1,
    returned_qty INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_order_items_order ON order_items (order_id);
)sql";

// Extra per-order costs such as packaging.
constexpr char ORDER_COST_COMPONENTS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS order_cost_components (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER NOT NULL REFERENCES orders (id) ON DELETE CASCADE,
    cost_type TEXT NOT NULL DEFAULT 'other',
    description TEXT NOT NULL,
    amount_cents INTEGER NOT NULL,
    is_cogs INTEGER NOT NULL DEFAULT 1,
    notes TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_order_costs_order ON order_cost_components (order_id);
)sql";

// email is indexed for lookups but is not UNIQUE, so two customers may share an address. Orders
// refer here with ON DELETE SET NULL, so deleting a customer keeps the orders and drops only the
// link. country defaults to 'US' when an insert leaves it out.
constexpr char CUSTOMERS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS customers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    email TEXT,
    phone TEXT,
    address_line1 TEXT,
    address_line2 TEXT,
    city TEXT,
    state TEXT,
    zip TEXT,
    country TEXT NOT NULL DEFAULT 'US',
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_customers_name ON customers (name);
CREATE INDEX IF NOT EXISTS idx_customers_email ON customers (email);
)sql";

// A shipment belongs to one order and is deleted with it. postage_cents is integer cents.
// postage_txn_id links the journal entry that booked the postage and is cleared if that entry is
// deleted. weight_oz is an optional REAL, and dimensions is free text.
constexpr char SHIPMENTS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS shipments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER NOT NULL REFERENCES orders (id) ON DELETE CASCADE,
    ship_date TEXT NOT NULL,
    carrier TEXT NOT NULL,
    service TEXT,
    tracking_number TEXT,
    weight_oz REAL,
    postage_cents INTEGER NOT NULL DEFAULT 0,
    dimensions TEXT,
    notes TEXT,
    postage_txn_id INTEGER REFERENCES transactions (id) ON DELETE SET NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_shipments_order ON shipments (order_id);
CREATE INDEX IF NOT EXISTS idx_shipments_date ON shipments (ship_date);
)sql";

// ---------------------------------------------------------------- expenses

// Expense records; amounts are dollars, not cents.
constexpr char EXPENSES_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS expenses (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    expense_date TEXT NOT NULL,
    category TEXT NOT NULL,
    vendor TEXT,
    amount REAL NOT NULL,
    tax_amount REAL NOT NULL DEFAULT 0,
    use_tax_owed_cents INTEGER NOT NULL DEFAULT 0,
    payment_method TEXT,
    reference TEXT,
    notes TEXT,
    deductible INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    job_id INTEGER
);
)sql";

// Receipt files attached to expenses or journal entries.
constexpr char RECEIPTS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS receipts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_path TEXT NOT NULL,
    label TEXT,
    expense_id INTEGER REFERENCES expenses (id) ON DELETE CASCADE,
    transaction_id INTEGER REFERENCES transactions (id) ON DELETE CASCADE,
    notes TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_receipts_expense ON receipts (expense_id);
CREATE INDEX IF NOT EXISTS idx_receipts_transaction ON receipts (transaction_id);
)sql";

// ---------------------------------------------------------------- imports

// The import queue: rows from CSV files and the bank and processor feeds,
// waiting to be posted. (source, external_id) is the duplicate guard.
constexpr char IMPORTED_RAW_DATA_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS imported_raw_data (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    source_detail TEXT,
    raw_json_payload TEXT,
    external_date TEXT,
    external_id TEXT,
    external_type TEXT,
    external_status TEXT,
    currency TEXT NOT NULL DEFAULT 'usd',
    amount_cents INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'pending',
    linked_transaction_id INTEGER REFERENCES transactions (id) ON DELETE SET NULL,
    matched_order_id INTEGER REFERENCES orders (id) ON DELETE SET NULL,
    matched_confidence REAL,
    processed_at TEXT,
    notes TEXT,
    created_at TEXT NOT NULL,
    UNIQUE (source, external_id)
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_imports_source_ext
    ON imported_raw_data (source, external_id);
CREATE INDEX IF NOT EXISTS idx_imports_status ON imported_raw_data (status);
CREATE INDEX IF NOT EXISTS idx_imports_source ON imported_raw_data (source, source_detail);
)sql";

// Links one imported row to the journal entry or order it was matched with. Deleting the imported
// row deletes its matches, but deleting the entry or the order only clears that side. A match can
// therefore end with both transaction_id and order_id NULL, which nothing in the schema forbids.
constexpr char RECONCILIATION_MATCHES_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS reconciliation_matches (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    imported_raw_data_id INTEGER NOT NULL
        REFERENCES imported_raw_data (id) ON DELETE CASCADE,
    transaction_id INTEGER REFERENCES transactions (id) ON DELETE SET NULL,
    order_id INTEGER REFERENCES orders (id) ON DELETE SET NULL,
    match_type TEXT,
    status TEXT NOT NULL DEFAULT 'matched',
    notes TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_reconcile_import ON reconciliation_matches (imported_raw_data_id);
)sql";

// Remembered vendor -> account choices behind the categorisation suggestions.
constexpr char VENDOR_MEMORY_RULES_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS vendor_memory_rules (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    vendor_key TEXT NOT NULL,
    vendor_label TEXT NOT NULL,
    expense_account_id INTEGER REFERENCES accounts (id) ON DELETE SET NULL,
    usage_count INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    last_used_at TEXT NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 1,
    notes TEXT,
    UNIQUE (source, vendor_key)
);
CREATE INDEX IF NOT EXISTS idx_vendor_memory_source_key
    ON vendor_memory_rules (source, vendor_key);
)sql";

// ---------------------------------------------------------------- reports

// Manual sales/use tax adjustments read by the sales-tax worksheet.
constexpr char TAX_ADJUSTMENTS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS tax_adjustments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    adjustment_date TEXT NOT NULL,
    amount_cents INTEGER NOT NULL,
    direction TEXT NOT NULL CHECK (direction IN ('owed', 'credit')),
    tax_type TEXT NOT NULL DEFAULT 'sales_tax' CHECK (tax_type IN ('sales_tax', 'use_tax')),
    reason TEXT NOT NULL,
    order_id INTEGER REFERENCES orders (id) ON DELETE SET NULL,
    transaction_id INTEGER REFERENCES transactions (id) ON DELETE SET NULL,
    import_id INTEGER REFERENCES imported_raw_data (id) ON DELETE SET NULL,
    notes TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_tax_adj_date ON tax_adjustments (adjustment_date);
)sql";

// ---------------------------------------------------------------- rentals

constexpr char PROPERTIES_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS properties (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    property_type TEXT NOT NULL DEFAULT 'single_family',
    address_line1 TEXT,
    address_line2 TEXT,
    city TEXT,
    state TEXT,
    zip TEXT,
    purchase_date TEXT,
    purchase_price_cents INTEGER NOT NULL DEFAULT 0,
    land_value_cents INTEGER NOT NULL DEFAULT 0,
    in_service_date TEXT,
    ownership_pct REAL NOT NULL DEFAULT 100.0,
    mortgage_lender TEXT,
    notes TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP,
    reserve_target_cents INTEGER NOT NULL DEFAULT 0,
    reserve_monthly_cents INTEGER NOT NULL DEFAULT 0
);
)sql";

// Units hang off a property and are deleted with it; with foreign keys on, that cascade continues
// through leases to rent_charges. properties, units, tenants, leases and rent_charges default
// created_at and updated_at to CURRENT_TIMESTAMP, SQLite's UTC text in 'YYYY-MM-DD HH:MM:SS' form.
// reserve_entries, str_bookings and most other tables declare created_at NOT NULL with no default,
// so their inserts must supply it. A default fills only on insert, so updated_at changes only when
// an update sets it. bedrooms and bathrooms are REAL, so a value such as 1.5 fits.
constexpr char UNITS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS units (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    property_id INTEGER NOT NULL REFERENCES properties (id) ON DELETE CASCADE,
    label TEXT NOT NULL DEFAULT 'Main',
    bedrooms REAL,
    bathrooms REAL,
    market_rent_cents INTEGER NOT NULL DEFAULT 0,
    notes TEXT,
    is_active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_units_property ON units (property_id);
)sql";

// A tenant is independent of any unit, and leases join the two. Deleting a tenant leaves their
// leases in place with tenant_id NULL, while deleting a unit deletes its leases.
constexpr char TENANTS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS tenants (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    email TEXT,
    phone TEXT,
    notes TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
)sql";

// A lease ties one unit to at most one tenant, since tenant_id may be NULL. Rents and deposits are
// integer cents, due_day defaults to 1 and status to 'active'. Both dates may be NULL, because
// neither is declared NOT NULL. The status index serves lookups of leases by status.
constexpr char LEASES_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS leases (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    unit_id INTEGER NOT NULL REFERENCES units (id) ON DELETE CASCADE,
    tenant_id INTEGER REFERENCES tenants (id) ON DELETE SET NULL,
    start_date TEXT,
    end_date TEXT,
    monthly_rent_cents INTEGER NOT NULL DEFAULT 0,
    due_day INTEGER NOT NULL DEFAULT 1,
    deposit_cents INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'active',
    notes TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_leases_unit ON leases (unit_id);
CREATE INDEX IF NOT EXISTS idx_leases_tenant ON leases (tenant_id);
CREATE INDEX IF NOT EXISTS idx_leases_status ON leases (status);
)sql";

// The rent roll: one charge per lease and month.
constexpr char RENT_CHARGES_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS rent_charges (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    lease_id INTEGER NOT NULL REFERENCES leases (id) ON DELETE CASCADE,
    period TEXT NOT NULL,
    due_date TEXT,
    amount_due_cents INTEGER NOT NULL DEFAULT 0,
    amount_paid_cents INTEGER NOT NULL DEFAULT 0,
    paid_date TEXT,
    late_fee_cents INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'due',
    notes TEXT,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    updated_at TEXT DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_rent_charges_lease ON rent_charges (lease_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_rent_charges_period ON rent_charges (lease_id, period);
)sql";

// Reserve log per property; booking_id points at the short-term booking whose
// allocation an entry mirrors (deliberately no foreign key).
constexpr char RESERVE_ENTRIES_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS reserve_entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    property_id INTEGER NOT NULL REFERENCES properties (id) ON DELETE CASCADE,
    entry_date TEXT NOT NULL,
    amount_cents INTEGER NOT NULL,
    entry_type TEXT NOT NULL DEFAULT 'deposit',
    booking_id INTEGER,
    notes TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_reserve_entries_property ON reserve_entries (property_id);
CREATE INDEX IF NOT EXISTS idx_reserve_entries_booking ON reserve_entries (booking_id);
)sql";

// Short-term-rental bookings.
constexpr char STR_BOOKINGS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS str_bookings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    property_id INTEGER NOT NULL REFERENCES properties (id) ON DELETE CASCADE,
    platform TEXT NOT NULL DEFAULT 'airbnb',
    guest_name TEXT,
    checkin_date TEXT,
    checkout_date TEXT,
    nights INTEGER NOT NULL DEFAULT 0,
    gross_payout_cents INTEGER NOT NULL DEFAULT 0,
    platform_fee_cents INTEGER NOT NULL DEFAULT 0,
    cleaning_cost_cents INTEGER NOT NULL DEFAULT 0,
    supplies_cost_cents INTEGER NOT NULL DEFAULT 0,
    utilities_est_cents INTEGER NOT NULL DEFAULT 0,
    other_cost_cents INTEGER NOT NULL DEFAULT 0,
    reserve_allocation_cents INTEGER NOT NULL DEFAULT 0,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_str_bookings_property ON str_bookings (property_id);
CREATE INDEX IF NOT EXISTS idx_str_bookings_checkin ON str_bookings (checkin_date);
)sql";

// ---------------------------------------------------------------- unused

// Tables no operation reads or writes; they exist in every database all the
// same and appear in the full export.

constexpr char LEGAL_DEADLINES_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS legal_deadlines (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    "desc" TEXT NOT NULL,
    entity TEXT NOT NULL DEFAULT 'primary',
    due TEXT NOT NULL,
    recur TEXT NOT NULL DEFAULT 'none',
    cat TEXT NOT NULL DEFAULT 'other',
    status TEXT NOT NULL DEFAULT 'upcoming',
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_legal_deadlines_due ON legal_deadlines (due);
)sql";

// Amounts are integer cents, and status defaults to 'planning'. Tiers, checklist items and assets
// are deleted with their campaign, while content posts keep existing with campaign_id cleared.
constexpr char CAMPAIGNS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS campaigns (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    platform TEXT,
    status TEXT NOT NULL DEFAULT 'planning',
    launch_date TEXT,
    end_date TEXT,
    goal_cents INTEGER NOT NULL DEFAULT 0,
    raised_cents INTEGER NOT NULL DEFAULT 0,
    url TEXT,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_campaigns_status ON campaigns (status);
)sql";

// quantity_limit is the only nullable number, and backer_count starts at 0. sort_order also
// defaults to 0, so tiers that never set it tie and need another key, such as id, for a stable
// order.
constexpr char CAMPAIGN_TIERS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS campaign_tiers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    campaign_id INTEGER NOT NULL REFERENCES campaigns (id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    price_cents INTEGER NOT NULL DEFAULT 0,
    quantity_limit INTEGER,
    backer_count INTEGER NOT NULL DEFAULT 0,
    description TEXT,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_campaign_tiers_campaign ON campaign_tiers (campaign_id);
)sql";

// is_done is a 0/1 flag and done_at is an optional text stamp beside it. No constraint ties the
// two, so either can be set without the other.
constexpr char CAMPAIGN_CHECKLIST_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS campaign_checklist (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    campaign_id INTEGER NOT NULL REFERENCES campaigns (id) ON DELETE CASCADE,
    item TEXT NOT NULL,
    due_date TEXT,
    is_done INTEGER NOT NULL DEFAULT 0,
    done_at TEXT,
    sort_order INTEGER NOT NULL DEFAULT 0,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_campaign_checklist_campaign ON campaign_checklist (campaign_id);
)sql";

// file_path and url are both optional and no CHECK requires either, so an asset may carry a file,
// a link, both or neither.
constexpr char CAMPAIGN_ASSETS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS campaign_assets (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    campaign_id INTEGER NOT NULL REFERENCES campaigns (id) ON DELETE CASCADE,
    asset_type TEXT NOT NULL DEFAULT 'other',
    label TEXT,
    file_path TEXT,
    url TEXT,
    notes TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_campaign_assets_campaign ON campaign_assets (campaign_id);
)sql";

// campaign_id is optional and ON DELETE SET NULL, so a post can exist without any campaign; the
// scheduled_date index serves listings by date.
constexpr char CONTENT_POSTS_SQL[] = R"sql(
CREATE TABLE IF NOT EXISTS content_posts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    campaign_id INTEGER REFERENCES campaigns (id) ON DELETE SET NULL,
    platform TEXT,
    title TEXT,
    body TEXT,
    status TEXT NOT NULL DEFAULT 'draft',
    scheduled_date TEXT,
    published_at TEXT,
    url TEXT,
    notes TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_content_posts_campaign ON content_posts (campaign_id);
CREATE INDEX IF NOT EXISTS idx_content_posts_scheduled ON content_posts (scheduled_date);
)sql";

// ---------------------------------------------------------------- joining

// Concatenates string-literal arrays at compile time into one NUL-terminated
// array, so the joined scripts need no start-up work.
template <const auto&... Parts>
constexpr auto join() {
    constexpr std::size_t size = ((sizeof(Parts) - 1) + ... + 0);
    // One more element holds the single closing NUL; the {} zero-fills the array, so every element
    // is initialised during the constant evaluation.
    std::array<char, size + 1> out{};
    std::size_t at = 0;
    // Parts are copied in template-argument order, so the order passed to join is the order in
    // which SQLite runs the statements. Each view stops before its literal's NUL instead of
    // searching for one.
    for (std::string_view part : {std::string_view(Parts, sizeof(Parts) - 1)...}) {
        for (char c : part) {
            out[at++] = c;
        }
    }
    // at now equals size, so this fills the final element and data() yields a NUL-terminated C
    // string.
    out[at] = '\0';
    return out;
}

constexpr auto BASE_SCHEMA =
    join<PRAGMA_SQL, SETTINGS_SQL, FIXED_ASSETS_SQL, ACCOUNTS_SQL, TRANSACTIONS_SQL, POSTINGS_SQL,
         EXPENSE_CATEGORIES_SQL, PRODUCTS_SQL, INVENTORY_MOVEMENTS_SQL, MATERIALS_SQL, PRODUCT_MATERIALS_SQL,
         MATERIAL_MOVEMENTS_SQL, ORDERS_SQL, ORDER_ITEMS_SQL, ORDER_COST_COMPONENTS_SQL, CUSTOMERS_SQL, SHIPMENTS_SQL,
         EXPENSES_SQL, RECEIPTS_SQL, IMPORTED_RAW_DATA_SQL, RECONCILIATION_MATCHES_SQL, VENDOR_MEMORY_RULES_SQL,
         TAX_ADJUSTMENTS_SQL, PROPERTIES_SQL, UNITS_SQL, TENANTS_SQL, LEASES_SQL, RENT_CHARGES_SQL, RESERVE_ENTRIES_SQL,
         STR_BOOKINGS_SQL, LEGAL_DEADLINES_SQL, CAMPAIGNS_SQL, CAMPAIGN_TIERS_SQL, CAMPAIGN_CHECKLIST_SQL,
         CAMPAIGN_ASSETS_SQL, CONTENT_POSTS_SQL>();

// ---------------------------------------------------------------- migrations

constexpr char ADD_MATERIALS_SKU_SQL[] = R"sql(
ALTER TABLE materials ADD COLUMN sku TEXT;
)sql";

// The sku index can only exist once the column does, so it rides along.
constexpr auto MATERIALS_SKU_STEP = join<ADD_MATERIALS_SKU_SQL, MATERIALS_SKU_INDEX_SQL>();

// Debits and credits of each account per calendar month ("YYYY-MM"), so
// reports over whole months read a few hundred rows instead of every
// posting. Derived data: the triggers keep it equal to the postings whatever
// writes them, and the table step fills it from an older database's entries.
// credit_cents holds the (negative) sum of the credit lines.
constexpr char LEDGER_MONTH_TOTALS_SQL[] = R"sql(
CREATE TABLE ledger_month_totals (
    month TEXT NOT NULL,
    account_id INTEGER NOT NULL,
    debit_cents INTEGER NOT NULL DEFAULT 0,
    credit_cents INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (month, account_id)
);
INSERT INTO ledger_month_totals (month, account_id, debit_cents, credit_cents)
SELECT substr(t.txn_date, 1, 7), p.account_id, SUM(MAX(p.amount_cents, 0)), SUM(MIN(p.amount_cents, 0))
FROM postings p JOIN transactions t ON t.id = p.transaction_id GROUP BY 1, 2;
)sql";

// The trigger bodies' statements: a line (NEW) added to its entry's month, a
// line (OLD) taken off, an entry's lines taken off its old month and added
// to its new one.
constexpr char LINE_ON_SQL[] = R"sql(
    INSERT INTO ledger_month_totals (month, account_id, debit_cents, credit_cents)
    SELECT substr(t.txn_date, 1, 7), NEW.account_id, MAX(NEW.amount_cents, 0), MIN(NEW.amount_cents, 0)
    FROM transactions t WHERE t.id = NEW.transaction_id
    ON CONFLICT (month, account_id) DO UPDATE SET debit_cents = debit_cents + excluded.debit_cents,
        credit_cents = credit_cents + excluded.credit_cents;
)sql";
// Subtracts the same MAX/MIN split that LINE_ON added. A line of -2500 that added 0 to debit and
// -2500 to credit now subtracts 0 and -2500, which restores both. The row stays, possibly at zero,
// rather than being deleted. The month comes from the line's entry; once that entry is gone the
// subquery is NULL, month = NULL matches no row, and the update does nothing.
constexpr char LINE_OFF_SQL[] = R"sql(
    UPDATE ledger_month_totals SET debit_cents = debit_cents - MAX(OLD.amount_cents, 0),
        credit_cents = credit_cents - MIN(OLD.amount_cents, 0)
    WHERE account_id = OLD.account_id
      AND month = (SELECT substr(txn_date, 1, 7) FROM transactions WHERE id = OLD.transaction_id);
)sql";
// For each account row of the entry's old month that the entry touches, subtracts that entry's
// debit and credit sums on the account. The IN filter matters, because a row for an account with
// no lines in this entry would get NULL sums and end with NULL totals. For example, with lines
// +1000 and -1000 on account 7, account 7's row loses 1000 of debit and -1000 of credit.
constexpr char ENTRY_OFF_SQL[] = R"sql(
    UPDATE ledger_month_totals
    SET debit_cents = debit_cents - (SELECT SUM(MAX(p.amount_cents, 0)) FROM postings p
                                     WHERE p.transaction_id = OLD.id AND p.account_id = ledger_month_totals.account_id),
        credit_cents = credit_cents - (SELECT SUM(MIN(p.amount_cents, 0)) FROM postings p
                                       WHERE p.transaction_id = OLD.id AND p.account_id = ledger_month_totals.account_id)
    WHERE month = substr(OLD.txn_date, 1, 7)
      AND account_id IN (SELECT account_id FROM postings WHERE transaction_id = OLD.id);
)sql";
// Adds the entry's lines, summed per account, to the month of NEW.txn_date, upserting as LINE_ON
// does. In both upserts, the WHERE before ON CONFLICT also keeps SQLite's parser from reading ON
// CONFLICT as part of a join. excluded is the row the SELECT tried to insert.
constexpr char ENTRY_ON_SQL[] = R"sql(
    INSERT INTO ledger_month_totals (month, account_id, debit_cents, credit_cents)
    SELECT substr(NEW.txn_date, 1, 7), p.account_id, SUM(MAX(p.amount_cents, 0)), SUM(MIN(p.amount_cents, 0))
    FROM postings p WHERE p.transaction_id = NEW.id GROUP BY p.account_id
    ON CONFLICT (month, account_id) DO UPDATE SET debit_cents = debit_cents + excluded.debit_cents,
        credit_cents = credit_cents + excluded.credit_cents;
)sql";
// Closes a trigger body; its newline separates END from the next CREATE TRIGGER, whose header has
// no leading whitespace.
constexpr char END_SQL[] = "END;\n";
// The headers end at BEGIN with no separator, and each body constant opens with the newline its
// raw string starts with, which keeps BEGIN and the first statement apart. A line whose entry does
// not exist yet adds nothing, because the SELECT then finds no row. Inserting an entry needs no
// trigger of its own, since its postings each fire this one.
constexpr char LINE_ADDED_SQL[] = "CREATE TRIGGER ledger_month_totals_line_added AFTER INSERT ON postings BEGIN";
// A line deleted on its own. When its entry is deleted, the cascade runs
// after the entry is gone, the month lookup finds nothing, and the entry's
// own trigger has already taken the lines off.
constexpr char LINE_REMOVED_SQL[] = "CREATE TRIGGER ledger_month_totals_line_removed AFTER DELETE ON postings BEGIN";
// Runs LINE_OFF with the old values and then LINE_ON with the new ones. A change of account, entry
// or amount thus takes the line off where it was counted and adds it where it now belongs. For
// example, raising +500 to +800 subtracts 500 and then adds 800 to debit. An update that touches
// only memo does not fire it.
constexpr char LINE_CHANGED_SQL[] =
    "CREATE TRIGGER ledger_month_totals_line_changed AFTER UPDATE OF transaction_id, account_id, amount_cents "
    "ON postings BEGIN";
// BEFORE, not AFTER like the others, because ENTRY_OFF reads the entry's postings, which the
// cascade removes once the entry row is deleted.
constexpr char ENTRY_REMOVED_SQL[] =
    "CREATE TRIGGER ledger_month_totals_entry_removed BEFORE DELETE ON transactions BEGIN";
// The WHEN compares the 'YYYY-MM' prefixes, so re-dating within one month fires nothing. Moving
// from the last day of one month to the first day of the next takes the lines off the old month
// and adds them to the new one.
constexpr char ENTRY_REDATED_SQL[] =
    "CREATE TRIGGER ledger_month_totals_entry_redated AFTER UPDATE OF txn_date ON transactions "
    "WHEN substr(OLD.txn_date, 1, 7) <> substr(NEW.txn_date, 1, 7) BEGIN";

// One script holds the CREATE TABLE and the fill, then five triggers. The fill runs before any
// trigger exists, so every posting present at that moment is counted once, by the fill alone. The
// CREATE TABLE has no IF NOT EXISTS, so running the step where the table already exists fails at
// its first statement.
constexpr auto LEDGER_MONTH_TOTALS_STEP =
    join<LEDGER_MONTH_TOTALS_SQL, LINE_ADDED_SQL, LINE_ON_SQL, END_SQL, LINE_REMOVED_SQL, LINE_OFF_SQL, END_SQL,
         LINE_CHANGED_SQL, LINE_OFF_SQL, LINE_ON_SQL, END_SQL, ENTRY_REMOVED_SQL, ENTRY_OFF_SQL, END_SQL,
         ENTRY_REDATED_SQL, ENTRY_OFF_SQL, ENTRY_ON_SQL, END_SQL>();

// Column steps run when the column is missing, table steps when the table is.
// The order fixes the column order of a migrated table, and the
// material_movements table step must precede its job_id step.
constexpr std::array MIGRATIONS = {
    Migration{"order_items", "returned_qty",
              "ALTER TABLE order_items ADD COLUMN returned_qty INTEGER NOT NULL DEFAULT 0;", nullptr},
    Migration{"materials", "sku", MATERIALS_SKU_STEP.data(), nullptr},
    Migration{"materials", "quantity_on_hand",
              "ALTER TABLE materials ADD COLUMN quantity_on_hand REAL NOT NULL DEFAULT 0;", nullptr},
    Migration{"materials", "cost_per_unit",
              "ALTER TABLE materials ADD COLUMN cost_per_unit INTEGER NOT NULL DEFAULT 0;", nullptr},
    Migration{"materials", "supplier", "ALTER TABLE materials ADD COLUMN supplier TEXT;", nullptr},
    Migration{"products", "production_minutes", "ALTER TABLE products ADD COLUMN production_minutes REAL;", nullptr},
    Migration{"material_movements", nullptr, MATERIAL_MOVEMENTS_SQL, nullptr},
    Migration{"fixed_assets", nullptr, FIXED_ASSETS_SQL, nullptr},
    // ADD COLUMN with REFERENCES is allowed because the default stays NULL.
    Migration{"transactions", "property_id",
              "ALTER TABLE transactions ADD COLUMN property_id INTEGER"
              " REFERENCES properties (id) ON DELETE SET NULL;",
              nullptr},
    Migration{"properties", "reserve_target_cents",
              "ALTER TABLE properties ADD COLUMN reserve_target_cents INTEGER NOT NULL DEFAULT 0;", nullptr},
    Migration{"properties", "reserve_monthly_cents",
              "ALTER TABLE properties ADD COLUMN reserve_monthly_cents INTEGER NOT NULL DEFAULT 0;", nullptr},
    Migration{"reserve_entries", nullptr, RESERVE_ENTRIES_SQL, nullptr},
    Migration{"str_bookings", nullptr, STR_BOOKINGS_SQL, nullptr},
    Migration{"expenses", "job_id", "ALTER TABLE expenses ADD COLUMN job_id INTEGER;", nullptr},
    Migration{"transactions", "job_id", "ALTER TABLE transactions ADD COLUMN job_id INTEGER;", nullptr},
    Migration{"material_movements", "job_id", "ALTER TABLE material_movements ADD COLUMN job_id INTEGER;",
              "material_movements"},
    Migration{"ledger_month_totals", nullptr, LEDGER_MONTH_TOTALS_STEP.data(), nullptr},
};

}  // namespace

// Points into the static array built by join, so the text lasts for the whole program and ends
// with the NUL that join wrote.
const char* const BASE_SCHEMA_SQL = BASE_SCHEMA.data();

// Returns a span over the static array that stays valid for the whole run; walking it front to
// back keeps the order the comment on MIGRATIONS requires.
std::span<const Migration> migrations() { return MIGRATIONS; }

}  // namespace pellix::store
