#include "PlimKeychainStore.h"

#include "PlimText.h"

#include <QByteArray>

// GLib's headers use `signals` as a name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace {

const SecretSchema* schema()
{
    static const SecretSchema genericPassword = {
        PlimKeychainStore::schemaName,
        SECRET_SCHEMA_NONE,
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
    // The Secret Service replaces an item with the same attributes in one step, so the
    // earlier secret stays until the new one is stored.
    const gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.constData(), value, nullptr, &holder.error,
        "service", serviceBytes.constData(), "account", accountBytes.constData(), nullptr);
    secret_value_unref(value);
    if (stored) {
        return {};
    }
    PlimKeychainError error;
    if (holder.error) {
        error.domain = QString::fromUtf8(g_quark_to_string(holder.error->domain));
        error.code = holder.error->code;
        error.message = QString::fromUtf8(holder.error->message);
    }
    return std::unexpected(error);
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

} // namespace PlimKeychainStore
