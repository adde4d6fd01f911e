#pragma once

#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

// Why a secret could not be saved.
struct PlimKeychainError {
    QString domain; // the keyring library's error domain
    int code = 0;
    QString message; // the keyring's own explanation, may be empty

    QString errorDescription() const;
};

// Short secrets (such as a user's API key for an AI provider) in the user's keyring,
// through the desktop's Secret Service, addressed by a service and an account name.
// Nothing is ever written anywhere else: without a reachable Secret Service a save fails
// and a load finds nothing. Stateless; callable from any thread (calls block).
namespace PlimKeychainStore {

// The Secret Service schema of the items: attributes "service" and "account".
inline constexpr const char* schemaName = "com.korvahn.GenericPassword";

// Stores the secret as UTF-8, replacing an item of the same service and account in
// place: a failed save leaves the earlier secret as it was.
std::expected<void, PlimKeychainError> save(const QString& secret, const QString& service, const QString& account);

// The stored secret, or nothing (no item, keyring locked or unreachable, data that is
// not valid UTF-8).
std::optional<QString> load(const QString& service, const QString& account);

// Deletes the item (delete is a C++ keyword); reports nothing.
void remove(const QString& service, const QString& account);

// The account names of every item of `service` (whatever schema stored it), sorted, each
// once; an error when the keyring cannot be searched.
std::expected<QStringList, PlimKeychainError> accounts(const QString& service);

} // namespace PlimKeychainStore
