// The AI settings card in its main states: signed out with the local provider, signed in with
// the OpenAI-compatible provider and its key field, and the catalog filtered by search. A
// small canned HTTP server on 127.0.0.1 stands in for the credits gateway and a local Ollama
// server, so the card shows the real stores' states.
#include "PlimKitGallery.h"

#include "LumiformTheme.h"
#include "PlimAIModelCatalogStore.h"
#include "PlimAIUnifiedSettingsCard.h"
#include "PlimCreditsAccountStore.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QHostAddress>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace {

// Answers each request with the canned body of its path (404 otherwise), then closes.
class CannedServer : public QTcpServer {
public:
    // No port is given to `listen`, so the system picks a free one and `base()` has to ask for it
    // afterwards. One `newConnection` signal may stand for several waiting connections, hence the
    // loop until none is left. Each socket is the context of its own `readyRead` handler, so the
    // handler goes away with the socket.
    explicit CannedServer(std::map<QByteArray, QByteArray> routes) : m_routes(std::move(routes))
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

private:
    // Collects a request piece by piece, since TCP may deliver the headers in several reads, and
    // replies once the blank line that ends them has arrived. Only the path counts: method,
    // headers and body are ignored, so any token is accepted.
    void answer(QTcpSocket* socket)
    {
        m_buffers[socket] += socket->readAll();
        const QByteArray& request = m_buffers[socket];
        if (!request.contains("\r\n\r\n")) {
            return;
        }
        // For "GET /v1/me?x=1 HTTP/1.1" the second word is "/v1/me?x=1"; the "?" is at index 6, so
        // the route looked up is "/v1/me". A malformed line without a second word gives an empty
        // path and so a 404.
        QByteArray path = request.split(' ').value(1);
        path = path.left(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
        const auto found = m_routes.find(path);
        const QByteArray body = found == m_routes.end() ? QByteArray("{}") : found->second;
        const QByteArray status = found == m_routes.end() ? "404 Not Found" : "200 OK";
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Qt sends what is still queued before it closes the connection, so the reply is not cut
        // short.
        socket->disconnectFromHost();
        // `request` refers into this entry, so it must not be used after the removal.
        m_buffers.remove(socket);
    }

    std::map<QByteArray, QByteArray> m_routes;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};

// Waits by running the event loop until the condition holds, and returns false after 15 seconds.
// The canned server lives on this same thread, so a blocking wait would keep it from ever
// answering. The condition is tested before the deadline, so one that already holds returns true
// at once.
bool pumpUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(15000);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The gateway, the catalog address (404: the default copy stays) and a local Ollama.
std::map<QByteArray, QByteArray> routes()
{
    // The balance of 12,500,000 micros at 1,000 micros a credit is 12,500 credits. The month's
    // spending is 1,710 of 2,000 credits, or 85.5 %, with `near_limit` set to match.
    // `Session::card` waits until exactly two local models are found, so adding or removing one
    // under "/api/tags" means changing the count there too.
    return {
        { "/v1/me",
          R"({"email":"reader@example.com","available_micros":12500000,"credit_unit_micros":1000,)"
          R"("portal_url":"https://korvahn.com","current_app_budget":{"app":"Tavrel","daily_limit_credits":100,)"
          R"("monthly_limit_credits":2000,"spent_today_credits":42.5,"spent_month_credits":1710,"near_limit":true,)"
          R"("exceeded":false}})" },
        { "/v1/ai/models", R"({"credit_unit_micros":1000,"aliases":[],"providers":[]})" },
        { "/api/tags", R"({"models":[{"name":"llama3.2","size":2019393189},{"name":"mistral-nemo:12b","size":7071713232}]})" },
    };
}

// One isolated set of stores with its own folder and server. Members are destroyed in reverse
// order, so the stores go before the registry, the server and the folder they were built on; keep
// the declaration order. A card is given references to `credits` and `catalog`, so it must be shot
// while its session is still in scope.
struct Session {
    QTemporaryDir folder;
    CannedServer server { routes() };
    std::unique_ptr<PlimAIModelRegistry> registry;
    std::unique_ptr<PlimAIModelCatalogStore> catalog;
    std::shared_ptr<PlimCreditsAccountManager> manager;
    std::unique_ptr<PlimCreditsAccountStore> credits;

    explicit Session(bool signedIn)
    {
        // Set before the stores are built, so code that reads the variable from then on gets the
        // canned server's address. The variable belongs to the whole process and the destructor
        // removes it, so two sessions must not overlap.
        qputenv("KORVAHN_API_URL", server.base().toUtf8());
        registry = std::make_unique<PlimAIModelRegistry>(folder.filePath(QStringLiteral("catalog")),
                                                         server.base() + QStringLiteral("/models.json"),
                                                         PlimHTTPClient::shared());
        catalog = std::make_unique<PlimAIModelCatalogStore>(*registry);
        // No route starts with "/lmstudio", so that second local server answers 404 and only the
        // Ollama address yields models.
        catalog->setLocalServerBaseURLs(server.base(), server.base() + QStringLiteral("/lmstudio"));
        manager = std::make_shared<PlimCreditsAccountManager>(folder.filePath(QStringLiteral("account")), std::nullopt,
                                                              server.base());
        credits = std::make_unique<PlimCreditsAccountStore>(manager);
        if (signedIn) {
            // Saved before `card` calls `refresh`, so the first refresh already runs with a token.
            manager->saveToken(QStringLiteral("gallery-token"));
        }
    }
    ~Session() { qunsetenv("KORVAHN_API_URL"); }

    // A card as its host builds it, after the start-up refresh has landed.
    PlimAIUnifiedSettingsCard* card(const PlimAIConfig& config, PlimLanguage language)
    {
        auto* card = new PlimAIUnifiedSettingsCard(config, QStringLiteral("com.korvahn.gallery.ai"), language,
                                                   PlimProductPalettes::accentColor(PlimProductPalette::deepAmber),
                                                   *credits, *catalog);
        // The stores are brought up to date here, so the pictures show their settled state.
        card->setRefreshesOnShow(false);
        credits->refresh();
        catalog->refresh(false, true);
        // Both refreshes finish through the event loop, so the card is not ready when they return.
        // The wait covers the catalog sync, the two local models, the account refresh and its sync
        // time, and the card's own key operations; leaving one out could catch the card halfway.
        // After a timeout the card is returned in whatever state it has reached.
        pumpUntil([&] {
            return !catalog->isSyncing() && catalog->discoveredLocalModels().size() == 2 && !credits->isRefreshing()
                && card->keyOperationsPending() == 0 && credits->lastSyncedAt().has_value();
        });
        return card;
    }
};

// Each picture gets a session of its own in its own scope, so a saved token or an account folder
// does not carry over into the next picture.
PlimGalleryPage page("ai-settings", [](PlimLanguage language, Qt::LayoutDirection direction, const QString& prefix) {
    {
        Session session(false);
        auto* card = session.card(PlimAIConfig::defaultConfig(), language);
        galleryShoot(card, prefix + QStringLiteral("ai_settings_signed_out_local"), direction, QSize(720, 0));
    }
    {
        Session session(true);
        auto* card = session.card(PlimAIConfig(PlimAIProvider::openAI, std::nullopt, std::nullopt), language);
        galleryShoot(card, prefix + QStringLiteral("ai_settings_signed_in_openai"), direction, QSize(720, 0));
    }
    {
        Session session(true);
        auto* card = session.card(PlimAIConfig(PlimAIProvider::korvahnCredits, std::nullopt, std::nullopt), language);
        // The chip and the search field are found by object name. If a name changes in the card,
        // the step is skipped without a message and the picture shows a list that was not
        // filtered.
        if (auto* chip = card->findChild<QAbstractButton*>(QStringLiteral("modelFilter_local"))) {
            chip->click();
        }
        if (auto* search = card->findChild<QLineEdit*>(QStringLiteral("modelSearch"))) {
            // `setText` does not emit `textEdited`, which Qt keeps for typing by the user, so the
            // signal is sent by hand. Neither "llama3.2" nor "mistral-nemo:12b" contains "zzz", so
            // the local list ends up with no match.
            search->setText(QStringLiteral("zzz"));
            emit search->textEdited(search->text());
        }
        galleryShoot(card, prefix + QStringLiteral("ai_settings_credits_no_match"), direction, QSize(720, 0));
    }
});

} // namespace
