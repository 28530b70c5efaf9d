#include "settings/secrets.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <vector>

#include "base/text.h"

namespace pellix::settings {

std::optional<std::string> mask_secret(std::optional<std::string_view> value) {
    if (!value || value->empty()) return std::nullopt;
    const size_t length = base::utf8_length(*value);
    // A short key shown even in part is nearly shown whole; a longer one shows
    // only its end, enough to tell two keys apart.
    if (length < MASK_MIN_LENGTH) return "****";
    // Cut at a character boundary, so a multi-byte character is never split.
    const size_t tail_at = base::utf8_prefix(*value, length - MASK_SHOWN_CHARS).size();
    return "****" + std::string(value->substr(tail_at));
}

Record secret_indicator(std::string_view text) {
    auto masked = mask_secret(text);
    return Record{{"configured", !text.empty()}, {"masked_value", masked ? Record(*masked) : Record()}};
}

bool keeps_stored_secret(std::string_view sent) { return sent.empty() || sent.find("****") != std::string_view::npos; }

int encrypt_plain_secrets(
    store::Conn& conn, const char* select_sql, const char* update_sql,
    const std::function<std::optional<std::string>(std::string_view key, std::string_view plain)>& envelope_of) {
    struct Change {
        std::string key;
        std::string plain;
        std::string envelope;
    };
    std::vector<Change> changes;
    try {
        SQLite::Statement q(conn, select_sql);
        while (q.executeStep()) changes.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), {}});
    } catch (const SQLite::Exception&) {
        // A database that cannot be read here (an older one without the
        // table) has nothing to encrypt yet; start-up goes on.
        return 0;
    }
    std::erase_if(changes, [&](Change& c) {
        auto envelope = envelope_of(c.key, c.plain);
        if (!envelope) return true;
        c.envelope = std::move(*envelope);
        return false;
    });
    if (changes.empty()) return 0;

    store::Write write(conn);
    int changed = 0;
    SQLite::Statement update(conn, update_sql);
    for (const auto& c : changes) {
        // Only the plain text that was encrypted is replaced, should the row
        // have changed since it was read.
        update.bind(1, c.envelope);
        update.bind(2, c.key);
        update.bind(3, c.plain);
        changed += update.exec();
        update.reset();
    }
    write.commit();
    return changed;
}

}  // namespace pellix::settings
