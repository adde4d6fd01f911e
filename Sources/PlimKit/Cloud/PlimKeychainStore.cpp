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
// were stored under and whether or not they name a host: an item another program stored
// for the same pair (for example with `secret-tool store service S account A`) is the same
// secret. Our own items are written under our schema name.
const SecretSchema* schema()
{
    static const SecretSchema genericPassword = {
        PlimKeychainStore::schemaName,
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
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

// The Secret Service proxy of one call, held until the call is done. The items a search
// finds point back to their proxy without holding it, and libsecret's shared proxy is not
// always the one that stays: when two threads make their first call at once, each creates
// one, only one is kept, and the other goes with the last reference to it. An item whose
// proxy went cannot be deleted (libsecret fails an assertion and the call never returns),
// so a call that acts on the items it found holds the proxy it searched with.
class ServiceRef {
public:
    explicit ServiceRef(GError** error) : m_service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error)) {}
    ~ServiceRef()
    {
        if (m_service) {
            g_object_unref(m_service);
        }
    }
    ServiceRef(const ServiceRef&) = delete;
    ServiceRef& operator=(const ServiceRef&) = delete;

    SecretService* get() const { return m_service; }

private:
    SecretService* m_service;
};

// The items of the pair, whatever their schema and host (each to be unreferenced by the
// caller: g_list_free_full(items, g_object_unref)); `flags` may ask for the secrets. None
// when `service` could not be reached (its error is already set).
GList* itemsOfPair(const ServiceRef& service, const QByteArray& serviceName, const QByteArray& account,
                   SecretSearchFlags flags, GError** error)
{
    if (!service.get()) {
        return nullptr;
    }
    GHashTable* attributes = secret_attributes_build(schema(), "service", serviceName.constData(), "account",
                                                     account.constData(), nullptr);
    if (!attributes) {
        return nullptr;
    }
    GList* items = secret_service_search_sync(service.get(), schema(), attributes,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), nullptr, error);
    g_hash_table_unref(attributes);
    return items;
}

// The item's host attribute; none when it has none.
std::optional<QByteArray> hostOf(SecretItem* item)
{
    GHashTable* attributes = secret_item_get_attributes(item);
    if (!attributes) {
        return std::nullopt;
    }
    std::optional<QByteArray> host;
    if (const auto* value = static_cast<const gchar*>(g_hash_table_lookup(attributes, "host"))) {
        host = QByteArray(value);
    }
    g_hash_table_unref(attributes);
    return host;
}

bool isOurs(SecretItem* item)
{
    gchar* itemSchema = secret_item_get_schema_name(item);
    const bool ours = itemSchema && std::strcmp(itemSchema, PlimKeychainStore::schemaName) == 0;
    g_free(itemSchema);
    return ours;
}

QByteArrayView secretOf(SecretItem* item)
{
    SecretValue* value = secret_item_get_secret(item);
    if (!value) {
        return {};
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    const QByteArrayView bytes(data, static_cast<qsizetype>(length));
    secret_value_unref(value); // the item keeps its own reference, so `data` stays valid
    return bytes;
}

// After a save: deletes every item of the pair but the one just stored (our schema, the
// same host or none, the same secret), so the pair has one item again. Items changed after
// ours (another program saving at the same moment) stay. Best effort: when the new item
// cannot be told apart nothing is deleted, and an item that cannot be deleted stays as an
// older one, which loadItem() passes over.
void removeOtherItems(const QByteArray& service, const QByteArray& account, const std::optional<QByteArray>& host,
                      const QByteArray& secret)
{
    ErrorHolder holder;
    const ServiceRef secrets(&holder.error);
    GList* items = itemsOfPair(secrets, service, account, SECRET_SEARCH_LOAD_SECRETS, &holder.error);
    SecretItem* stored = nullptr;
    for (GList* node = items; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (isOurs(item) && hostOf(item) == host && secretOf(item) == QByteArrayView(secret)
            && (!stored || secret_item_get_modified(item) > secret_item_get_modified(stored))) {
            stored = item;
        }
    }
    if (stored) {
        const guint64 storedAt = secret_item_get_modified(stored);
        for (GList* node = items; node; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            if (item != stored && secret_item_get_modified(item) <= storedAt) {
                ErrorHolder ignored;
                secret_item_delete_sync(item, nullptr, &ignored.error);
            }
        }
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

std::expected<void, PlimKeychainError> save(const QString& secret, const QString& service, const QString& account,
                                            const std::optional<QString>& host)
{
    const QByteArray bytes = secret.toUtf8();
    const QByteArray serviceBytes = service.toUtf8();
    const QByteArray accountBytes = account.toUtf8();
    const std::optional<QByteArray> hostBytes = host ? std::optional<QByteArray>(host->toUtf8()) : std::nullopt;
    const QByteArray label = (service + QStringLiteral(" (") + account + QLatin1Char(')')).toUtf8();

    GHashTable* attributes = secret_attributes_build(schema(), "service", serviceBytes.constData(), "account",
                                                     accountBytes.constData(), nullptr);
    if (!attributes) {
        return std::unexpected(PlimKeychainError { {}, 0, QStringLiteral("invalid attributes") });
    }
    if (hostBytes) {
        g_hash_table_insert(attributes, g_strdup("host"), g_strdup(hostBytes->constData()));
    }
    // The length is explicit, so a secret with a NUL character is stored whole.
    SecretValue* value = secret_value_new(bytes.constData(), bytes.size(), "text/plain");
    ErrorHolder holder;
    // The Secret Service replaces our item of the same attributes in one step, so the earlier
    // secret stays until the new one is stored; the pair's other items go afterwards.
    const gboolean stored = secret_password_storev_binary_sync(schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                               label.constData(), value, nullptr, &holder.error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (!stored) {
        return std::unexpected(keychainError(holder.error));
    }
    removeOtherItems(serviceBytes, accountBytes, hostBytes, bytes);
    return {};
}

std::optional<QString> load(const QString& service, const QString& account)
{
    const auto item = loadItem(service, account);
    return item ? std::optional<QString>(item->secret) : std::nullopt;
}

std::optional<Item> loadItem(const QString& service, const QString& account)
{
    ErrorHolder holder;
    const ServiceRef secrets(&holder.error);
    GList* items = itemsOfPair(secrets, service.toUtf8(), account.toUtf8(),
                               static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                               &holder.error);
    SecretItem* newest = nullptr;
    for (GList* node = items; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (!newest || secret_item_get_modified(item) > secret_item_get_modified(newest)) {
            newest = item;
        }
    }
    std::optional<Item> result;
    if (newest) {
        SecretValue* value = secret_item_get_secret(newest);
        if (value) {
            gsize length = 0;
            const gchar* data = secret_value_get(value, &length);
            const QByteArrayView bytes(data, static_cast<qsizetype>(length));
            if (data && bytes.isValidUtf8()) {
                const auto host = hostOf(newest);
                result = Item { QString::fromUtf8(bytes), host ? std::optional<QString>(QString::fromUtf8(*host)) : std::nullopt };
            }
            secret_value_unref(value);
        }
    }
    g_list_free_full(items, g_object_unref);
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
