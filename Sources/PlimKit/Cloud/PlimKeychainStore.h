#pragma once

#include "PlimLanguage.h"

#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>

// Why a secret could not be saved.
struct PlimKeychainError {
    // The domain of the failures the keyring does not report itself, and their codes.
    static constexpr const char* storeDomain = "plim-keychain";
    enum StoreCode : int {
        notKept = 1 // the item was gone again each time it was stored (deleted meanwhile)
    };

    QString domain; // the keyring library's error domain, or storeDomain
    int code = 0;
    QString message; // the keyring's own explanation, may be empty

    // The cause in words: ours for storeDomain, else the keyring's explanation, else its
    // domain and code.
    QString detail(std::optional<PlimLanguage> language = std::nullopt) const;
    QString errorDescription() const;
};

// Short secrets (such as a user's API key for an AI provider) in the user's keyring,
// through the desktop's Secret Service, addressed by a service and an account name.
// Nothing is ever written anywhere else: without a reachable Secret Service a save fails
// and a load finds nothing. Stateless; callable from any thread (calls block).
//
// An item may also name the host its secret is meant for. The host is an attribute of the
// item itself, so it is written in the same step as the secret and read with it; items
// are still found by service and account alone, with or without a host.
namespace PlimKeychainStore {

// The Secret Service schema of the items: attributes "service", "account" and, on items
// that record one, "host".
inline constexpr const char* schemaName = "com.korvahn.GenericPassword";

// One stored item: the secret and the host it was saved for (none on items that record
// no host, such as those of earlier versions or of other programs).
struct Item {
    QString secret;
    std::optional<QString> host;
};

// Stores the secret as UTF-8 with `host` (when given) as the item's host. Afterwards the
// pair has this one item: an item of the same service, account and host is replaced in
// place, and every other item of the pair (another host, no host, another program's
// schema) is deleted once the new one is stored, so a failed save leaves the earlier
// secret as it was. An item another program stored after this one is left to it.
// Saves at the same moment (two programs, two threads) leave exactly one of their items:
// each save reads the pair back after its clean-up and stores its item again when the
// clean-up of another save deleted it, so success means the secret was stored and is
// still the pair's newest item, or was replaced by a save that came after it.
std::expected<void, PlimKeychainError> save(const QString& secret, const QString& service, const QString& account,
                                            const std::optional<QString>& host = std::nullopt);

// The stored secret, or nothing (no item, keyring locked or unreachable, data that is
// not valid UTF-8).
std::optional<QString> load(const QString& service, const QString& account);

// The stored item, secret and host read together; nothing as for load(). Should the pair
// have several items (another program stored one, or a deletion failed), the most recently
// changed one counts; of items changed in the same second, the one save() keeps too.
std::optional<Item> loadItem(const QString& service, const QString& account);

// Deletes every item of the pair (delete is a C++ keyword); reports nothing.
void remove(const QString& service, const QString& account);

// The account names of every item of `service` (whatever schema stored it), sorted, each
// once; an error when the keyring cannot be searched.
std::expected<QStringList, PlimKeychainError> accounts(const QString& service);

// For tests: run by save() on its own thread right after it stored its item and before its
// clean-up, the moment at which another program saving too may act. Nothing by default;
// set it while no save runs.
void setAfterStoreHook(std::function<void()> hook);

} // namespace PlimKeychainStore
