#include "PlimKeychainStore.h"

#include "PlimText.h"

#include <QByteArray>

#include <cstring>

// GLib's headers use `signals` as a name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace {

// Items are found by their "service" and "account" attributes alone, whatever schema they
// were stored under: an item another program stored for the same pair (for example with
// `secret-tool store service S account A`) is the same secret. Our own items are written
// under our schema name.
const SecretSchema* schema()
{
    static const SecretSchema genericPassword = {
        PlimKeychainStore::schemaName,
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &genericPassword;
}

struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder()
    {
        if (error) {
            g_error_free(error);
        }
    }
};

PlimKeychainError keychainError(const GError* error)
{
    PlimKeychainError result;
    if (error) {
        result.domain = QString::fromUtf8(g_quark_to_string(error->domain));
        result.code = error->code;
        result.message = QString::fromUtf8(error->message);
    }
    return result;
}

// Deletes the items of the pair that other programs stored under another schema, once our
// own item holds the secret, so the pair has one item again. Best effort: a failure leaves
// an extra item holding an older secret, never no secret.
void removeForeignItems(const char* service, const char* account)
{
    GHashTable* attributes = secret_attributes_build(schema(), "service", service, "account", account, nullptr);
    if (!attributes) {
        return;
    }
    ErrorHolder holder;
    GList* items = secret_service_search_sync(nullptr, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &holder.error);
    g_hash_table_unref(attributes);
    for (GList* node = items; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        gchar* itemSchema = secret_item_get_schema_name(item);
        if (!itemSchema || std::strcmp(itemSchema, PlimKeychainStore::schemaName) != 0) {
            ErrorHolder ignored;
            secret_item_delete_sync(item, nullptr, &ignored.error);
        }
        g_free(itemSchema);
    }
    g_list_free_full(items, g_object_unref);
}

} // namespace

QString PlimKeychainError::errorDescription() const
{
    const QString detail = message.isEmpty() ? QStringLiteral("%1 %2").arg(domain).arg(code) : message;
    return plimText(QStringLiteral("The secret could not be saved in the keyring: %1").arg(detail),
                    QStringLiteral("Gizli bilgi anahtarlığa kaydedilemedi: %1").arg(detail));
}

namespace PlimKeychainStore {

std::expected<void, PlimKeychainError> save(const QString& secret, const QString& service, const QString& account)
{
    const QByteArray bytes = secret.toUtf8();
    const QByteArray serviceBytes = service.toUtf8();
    const QByteArray accountBytes = account.toUtf8();
    const QByteArray label = (service + QStringLiteral(" (") + account + QLatin1Char(')')).toUtf8();

    // The length is explicit, so a secret with a NUL character is stored whole.
    SecretValue* value = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    ErrorHolder holder;
    // The Secret Service replaces our item of the same attributes in one step, so the earlier
    // secret stays until the new one is stored; items of other programs go afterwards.
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.constData(), value, nullptr, &holder.error,
        "service", serviceBytes.constData(), "account", accountBytes.constData(), nullptr);
    secret_value_unref(value);
    if (!stored) {
        return std::unexpected(keychainError(holder.error));
    }
    removeForeignItems(serviceBytes.constData(), accountBytes.constData());
    return {};
}

std::optional<QString> load(const QString& service, const QString& account)
{
    const QByteArray serviceBytes = service.toUtf8();
    const QByteArray accountBytes = account.toUtf8();
    ErrorHolder holder;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &holder.error,
                                                            "service", serviceBytes.constData(),
                                                            "account", accountBytes.constData(), nullptr);
    if (!value) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    std::optional<QString> result;
    QByteArrayView bytes(data, static_cast<qsizetype>(length));
    if (data && bytes.isValidUtf8()) {
        result = QString::fromUtf8(bytes);
    }
    secret_value_unref(value);
    return result;
}

void remove(const QString& service, const QString& account)
{
    const QByteArray serviceBytes = service.toUtf8();
    const QByteArray accountBytes = account.toUtf8();
    ErrorHolder holder;
    secret_password_clear_sync(schema(), nullptr, &holder.error, "service", serviceBytes.constData(), "account",
                               accountBytes.constData(), nullptr);
}

std::expected<QStringList, PlimKeychainError> accounts(const QString& service)
{
    const QByteArray serviceBytes = service.toUtf8();
    GHashTable* attributes = secret_attributes_build(schema(), "service", serviceBytes.constData(), nullptr);
    if (!attributes) {
        return std::unexpected(PlimKeychainError { {}, 0, QStringLiteral("invalid search") });
    }
    ErrorHolder holder;
    GList* items = secret_service_search_sync(nullptr, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &holder.error);
    g_hash_table_unref(attributes);
    if (holder.error) {
        g_list_free_full(items, g_object_unref);
        return std::unexpected(keychainError(holder.error));
    }
    QStringList names;
    for (GList* node = items; node; node = node->next) {
        GHashTable* itemAttributes = secret_item_get_attributes(static_cast<SecretItem*>(node->data));
        if (!itemAttributes) {
            continue;
        }
        if (const auto* account = static_cast<const gchar*>(g_hash_table_lookup(itemAttributes, "account"))) {
            names << QString::fromUtf8(account);
        }
        g_hash_table_unref(itemAttributes);
    }
    g_list_free_full(items, g_object_unref);
    names.sort();
    names.removeDuplicates();
    return names;
}

} // namespace PlimKeychainStore
