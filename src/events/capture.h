#pragma once
// Field capture: the load pack handed to the phone app before a market (the
// event, the sellable catalogue with prices, costs and stock, the sales-tax
// rule), the import of the results pack it sends back (each day's cash sales
// become one in-person cash order and one event sale, comps giveaway
// movements, trips mileage log entries, cash paid out expenses), the cash
// drawer's summary and its settlement against the deposit.

#include <cstdint>
#include <optional>
#include <string>

#include "base/record.h"
#include "store/db.h"

namespace pellix::events {

// Creates the import log when missing. Runs at start-up and after restore
// or reset.
void ensure_event_capture_schema(store::Conn& conn);

// The load pack of the event (schema version 1) from the current catalogue
// and stock. Refusal: "Event not found.".
Record build_event_load_pack(store::Conn& conn, std::int64_t event_id);

// Imports a results pack once and returns the import summary.
//
// The envelope and everything checked before the first write (the event,
// every number and date of the pack, each sale and comp, the stock the pack
// takes) are refused with a ValidationError and write nothing. A pack
// already in the log answers its stored summary with already_imported true.
// Then each piece is written in a write of its own, with its snapshot: a
// day's sales (the order and its event sale together), a day's comps, a trip,
// a cash-out (the expense and its event expense together). A failing piece
// is reported in "errors" and the rest goes on; the pack is logged only when
// nothing failed, and a resend writes only what is not in the books yet.
// Imports run one at a time in the process, so a pack sent twice at once is
// imported once.
Record import_event_results(const Record& pack);

// {event_id, cash_sales, cash_out, expected_deposit (each *_cents and money)}:
// the cash orders linked from the event's sales that are not draft, cancelled
// or refunded, less the cash expenses linked from its expenses. Refusal:
// "Event not found.".
Record event_cash_summary(store::Conn& conn, std::int64_t event_id);

// Settles the cash drawer against `deposit_cents`: the variance is expected
// less deposit, and "Expenses:Cash Over & Short" is brought to it for the
// event, so a repeated settlement posts only what changed (nothing when
// nothing did: settlement_txn_id null). Returns {ok, event_id,
// expected_deposit, actual_deposit, variance_cents, variance, variance_kind,
// settlement_txn_id, next_step}. Refusals: "Event not found.", "Account not
// found: {name}".
Record post_cash_settlement(store::Conn& conn, std::int64_t event_id, std::int64_t deposit_cents,
                            const std::optional<std::string>& note);

}  // namespace pellix::events
