#include "PlimKeychainStore.h"

#include "PlimText.h"

#include <QByteArray>

#include <cstring>
#include <functional>
#include <mutex>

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
    // An item deleted while the search reads it (another save's clean-up) fails the whole
    // search (gnome-keyring answers that the item's methods are unknown); a new search finds
    // the items there are then.
    GList* items = nullptr;
    for (int attempt = 0; attempt < 3; ++attempt) {
        GError* failure = nullptr;
        items = secret_service_search_sync(service.get(), schema(), attributes,
                                           static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | flags), nullptr, &failure);
        const bool itemWentAway = failure
            && (g_error_matches(failure, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)
                || g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT)
                || g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD));
        if (!itemWentAway || attempt == 2) {
            if (failure) { // GLib refuses (a critical warning) to propagate no error
                g_propagate_error(error, failure);
            }
            break;
        }
        g_error_free(failure);
        g_list_free_full(items, g_object_unref);
        items = nullptr;
    }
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

// Where an item stands among the items of its pair, newest last. The Secret Service gives
// change times in whole seconds, so two saves in one second tie; the item's object path then
// decides, the same way in every process, so that savers working at the same moment agree on
// which of their items is the newer one (gnome-keyring numbers items as it creates them, so
// there the later created one wins). Paths compare by length first, so numbers go in order.
struct Stamp {
    guint64 modified = 0;
    QByteArray path;

    friend bool operator==(const Stamp&, const Stamp&) = default;
    friend bool operator<(const Stamp& left, const Stamp& right)
    {
        if (left.modified != right.modified) {
            return left.modified < right.modified;
        }
        if (left.path.size() != right.path.size()) {
            return left.path.size() < right.path.size();
        }
        return left.path < right.path;
    }
};

Stamp stampOf(SecretItem* item)
{
    return Stamp { secret_item_get_modified(item), QByteArray(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))) };
}

// The newest of the items (see Stamp); none when there are none.
SecretItem* newestOf(GList* items)
{
    SecretItem* newest = nullptr;
    for (GList* node = items; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (!newest || stampOf(newest) < stampOf(item)) {
            newest = item;
        }
    }
    return newest;
}

// An item as a save saw it: where it stands, its host and its secret. An item seen the same
// way before and after a save stored its own has not changed meanwhile. (Not its schema:
// gnome-keyring may show the schema of an item of another program only some of the time.)
struct Seen {
    Stamp stamp;
    std::optional<QByteArray> host;
    QByteArray secret;

    friend bool operator==(const Seen&, const Seen&) = default;
};

Seen seenOf(SecretItem* item)
{
    return Seen { stampOf(item), hostOf(item), secretOf(item).toByteArray() };
}

// One save: what it writes, to tell its item among the pair's items, and what it saw.
struct Save {
    QByteArray service;
    QByteArray account;
    std::optional<QByteArray> host;
    QByteArray secret;
    // The pair's items just before the new item was stored. One still the same afterwards
    // is older than this save, even when it was changed in the same second.
    QList<Seen> before;
    // Where the new item stood after the clean-up; none when it could not be found.
    std::optional<Stamp> stored;

    bool wrote(SecretItem* item) const
    {
        return isOurs(item) && hostOf(item) == host && secretOf(item) == QByteArrayView(secret);
    }

    // True when `item` is older than this save's item: the same as before it was stored, or
    // behind it in the order of Stamp.
    bool outdates(SecretItem* item) const
    {
        return before.contains(seenOf(item)) || (stored && stampOf(item) < *stored);
    }
};

// The pair's items as they are now; none when the keyring cannot be searched.
QList<Seen> itemsSeen(const Save& save)
{
    ErrorHolder holder;
    const ServiceRef secrets(&holder.error);
    GList* items = itemsOfPair(secrets, save.service, save.account, SECRET_SEARCH_LOAD_SECRETS, &holder.error);
    QList<Seen> seen;
    for (GList* node = items; node; node = node->next) {
        seen << seenOf(static_cast<SecretItem*>(node->data));
    }
    g_list_free_full(items, g_object_unref);
    return seen;
}

// After a save: deletes every item of the pair older than the one just stored (see
// Save::outdates()), so the pair has one item again, and records where the new item stands.
// Items changed since and ahead of it in the order of Stamp (another save at the same
// moment) stay. Best effort: when the new item cannot be found nothing is deleted, and an
// item that cannot be deleted stays as an older one, which loadItem() passes over.
void removeOlderItems(Save& save)
{
    ErrorHolder holder;
    const ServiceRef secrets(&holder.error);
    GList* items = itemsOfPair(secrets, save.service, save.account, SECRET_SEARCH_LOAD_SECRETS, &holder.error);
    save.stored.reset();
    for (GList* node = items; node; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (save.wrote(item) && (!save.stored || *save.stored < stampOf(item))) {
            save.stored = stampOf(item);
        }
    }
    if (save.stored) {
        for (GList* node = items; node; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            if (stampOf(item) != *save.stored && save.outdates(item)) {
                ErrorHolder ignored;
                secret_item_delete_sync(item, nullptr, &ignored.error);
            }
        }
    }
    g_list_free_full(items, g_object_unref);
}

enum class ReadBack {
    kept,       // the pair's newest item is the one just stored, or one stored since
    lost,       // the new item is gone and only older ones (or none) are left
    ourLeftover // a newer item won, and ours, deleted now, was still beside it
};

// After the clean-up: whether the save holds. Another save at the same moment may have
// deleted our new item (taking it for the older one), or each may have deleted the other's
// (a save that replaced its item in place looks older than one that created a new item in
// the same second); the pair must still end with a key. The save holds when the pair's
// newest item is ours, or newer than ours and changed after we began (a save that came
// after ours replaced it, as that save asked). An error when the keyring cannot be
// searched: then nobody can tell.
std::expected<ReadBack, PlimKeychainError> readBack(const Save& save)
{
    ErrorHolder holder;
    const ServiceRef secrets(&holder.error);
    GList* items = itemsOfPair(secrets, save.service, save.account, SECRET_SEARCH_LOAD_SECRETS, &holder.error);
    if (holder.error) {
        g_list_free_full(items, g_object_unref);
        return std::unexpected(keychainError(holder.error));
    }
    SecretItem* newest = newestOf(items);
    ReadBack result = ReadBack::lost;
    if (newest && (save.wrote(newest) || !save.outdates(newest))) {
        result = ReadBack::kept;
        // The other save did not see our item, which stays beside its newer one: delete
        // it, so that programs that look the pair up find the newer key.
        for (GList* node = items; node; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            if (item != newest && save.wrote(item)) {
                ErrorHolder ignored;
                secret_item_delete_sync(item, nullptr, &ignored.error);
                result = ReadBack::ourLeftover;
            }
        }
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

// What tests run between storing and the clean-up (see setAfterStoreHook()).
std::mutex hookMutex;
std::function<void()> afterStoreHook;

void runAfterStoreHook()
{
    std::function<void()> hook;
    {
        const std::lock_guard lock(hookMutex);
        hook = afterStoreHook;
    }
    if (hook) {
        hook();
    }
}

// Stores the item of `save`. The Secret Service replaces our item of the same attributes
// in one step, so the earlier secret stays until the new one is stored; the pair's other
// items go afterwards.
std::expected<void, PlimKeychainError> storeItem(const Save& save, const QByteArray& label)
{
    GHashTable* attributes = secret_attributes_build(schema(), "service", save.service.constData(), "account",
                                                     save.account.constData(), nullptr);
    if (!attributes) {
        return std::unexpected(PlimKeychainError { {}, 0, QStringLiteral("invalid attributes") });
    }
    if (save.host) {
        g_hash_table_insert(attributes, g_strdup("host"), g_strdup(save.host->constData()));
    }
    // The length is explicit, so a secret with a NUL character is stored whole.
    SecretValue* value = secret_value_new(save.secret.constData(), save.secret.size(), "text/plain");
    ErrorHolder holder;
    const gboolean stored = secret_password_storev_binary_sync(schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                               label.constData(), value, nullptr, &holder.error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (!stored) {
        return std::unexpected(keychainError(holder.error));
    }
    return {};
}

} // namespace

QString PlimKeychainError::detail(std::optional<PlimLanguage> language) const
{
    // What was seen, not a guess at who did it: a save at the same moment, another
    // program's clean-up or a keyring that drops what it accepts all look the same.
    if (domain == QLatin1String(storeDomain) && code == notKept) {
        return plimText(QStringLiteral("the keyring did not keep the key"),
                        QStringLiteral("anahtarlık anahtarı saklamadı"), {}, language);
    }
    return message.isEmpty() ? QStringLiteral("%1 %2").arg(domain).arg(code) : message;
}

QString PlimKeychainError::errorDescription() const
{
    const QString why = detail();
    return plimText(QStringLiteral("The secret could not be saved in the keyring: %1").arg(why),
                    QStringLiteral("Gizli bilgi anahtarlığa kaydedilemedi: %1").arg(why));
}

namespace PlimKeychainStore {

std::expected<void, PlimKeychainError> save(const QString& secret, const QString& service, const QString& account,
                                            const std::optional<QString>& host)
{
    Save saving { service.toUtf8(), account.toUtf8(), host ? std::optional<QByteArray>(host->toUtf8()) : std::nullopt,
                  secret.toUtf8(), {}, {} };
    const QByteArray label = (service + QStringLiteral(" (") + account + QLatin1Char(')')).toUtf8();
    // Two saves at the same moment may each delete the other's new item (see readBack()):
    // a save whose item is lost stores it again, so the pair never ends without a key and
    // the save that comes last wins. Both then create new items, which the order of Stamp
    // tells apart, so a second round settles it; the third is for a save that also met a
    // deletion from elsewhere.
    constexpr int storeAttempts = 3;
    for (int attempt = 0; attempt < storeAttempts; ++attempt) {
        saving.before = itemsSeen(saving);
        if (const auto stored = storeItem(saving, label); !stored) {
            return stored;
        }
        runAfterStoreHook();
        removeOlderItems(saving);
        auto verdict = readBack(saving);
        if (verdict && *verdict == ReadBack::ourLeftover) {
            verdict = readBack(saving); // the newer item must still be there
        }
        if (!verdict) {
            return std::unexpected(verdict.error());
        }
        if (*verdict != ReadBack::lost) {
            return {};
        }
    }
    return std::unexpected(PlimKeychainError { QString::fromLatin1(PlimKeychainError::storeDomain),
                                               PlimKeychainError::notKept, {} });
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
    SecretItem* newest = newestOf(items);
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

void setAfterStoreHook(std::function<void()> hook)
{
    const std::lock_guard lock(hookMutex);
    afterStoreHook = std::move(hook);
}

} // namespace PlimKeychainStore
