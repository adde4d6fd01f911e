#pragma once

#include "PlimLanguage.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// A web address someone typed, checked: http or https with a non-empty host.
// `url` is the parsed address (QUrl writes scheme and host in lower case); `text` is the
// address exactly as it was accepted (trimmed, "https://" put in front of a bare host),
// letter case kept. Converts to QUrl, so it can be handed to anything that fetches.
struct ReadWebURL {
    QUrl url;
    QString text;

    operator const QUrl&() const { return url; }
    bool operator==(const ReadWebURL& other) const { return text == other.text; }
};

// A command of the application's own URL scheme "tavrel".
class ReadURLCommand {
public:
    enum class Kind { saveURL, subscribeFeed, openItem, open };

    static ReadURLCommand saveURL(const ReadWebURL& url);
    static ReadURLCommand subscribeFeed(const ReadWebURL& url);
    static ReadURLCommand openItem(const QUuid& itemID);
    static ReadURLCommand open();

    Kind kind() const { return m_kind; }
    // The address of saveURL and subscribeFeed (empty otherwise).
    const ReadWebURL& webURL() const { return m_url; }
    // The item of openItem (null otherwise).
    const QUuid& itemID() const { return m_itemID; }

    bool operator==(const ReadURLCommand& other) const;

    // tavrel://save?url=..., tavrel://subscribe?feed=..., tavrel://read?id=..., tavrel://open.
    // Nothing for any other scheme, verb or a value that fails its check.
    static std::optional<ReadURLCommand> parse(const QUrl& url);

    // Checks one typed web address: trimmed; a text without "://" must hold a "." and no
    // space and gets "https://" in front, unless it begins with a scheme of its own
    // ("file:", "mailto:"), which is refused ("host.example:8080/feed" is a host and port);
    // then it must parse as an http(s) URL with a host.
    static std::optional<ReadWebURL> validatedWebURL(const QString& text);

    // The longest web address Tavrel takes, in characters once trimmed of white space and
    // line breaks. A longer one, from a link, the clipboard, a sheet, a suite command or the
    // command-line tool, is refused with overlongAddressMessage before anything is fetched,
    // and never cut.
    static constexpr qsizetype longestAddress = 32767;
    // Whether `text`, trimmed, is longer than longestAddress.
    static bool isOverlongAddress(const QString& text);
    // The sentence that refuses such an address: for a feed to subscribe to
    // (Kind::subscribeFeed) or a page to save (every other kind), with the longest length
    // written as `language` writes numbers ("32,767", "32.767"); in the current interface
    // language when no language is given.
    static QString overlongAddressMessage(Kind kind, std::optional<PlimLanguage> language = std::nullopt);

private:
    ReadURLCommand() = default;
    Kind m_kind = Kind::open;
    ReadWebURL m_url;
    QUuid m_itemID;
};
