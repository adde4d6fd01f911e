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

    // The longest web address Tavrel takes, in characters. An address counts the longer of
    // two lengths: as it was given (trimmed of white space and line breaks, "https://" put in
    // front of a bare host) and fully encoded (QUrl::FullyEncoded), the form it is requested
    // and stored in ("é" counts the six characters "%C3%A9"). A longer one, from a link, the
    // clipboard, a sheet, a suite command, an OPML file or the command-line tool, is refused
    // (overlongAddressMessage; an OPML file's outline is skipped) before anything is fetched,
    // and never cut: the address requested for it, and the feed address stored for it, is
    // never longer than this. A saved page is stored at the address its answer came from,
    // which a redirect may have made longer.
    static constexpr qsizetype longestAddress = 32767;
    // Whether `text` is longer than longestAddress, measured as said there. This is the one
    // place that decides it: every way an address comes in asks here.
    static bool isOverlongAddress(const QString& text);
    static QString overlongAddressMessage(Kind kind, std::optional<PlimLanguage> language = std::nullopt);
    // Why an address was skipped for its length, as a list of reasons says it ("address
    // longer than 32,767 characters"), written and in the language as overlongAddressMessage.
    static QString overlongAddressReason(std::optional<PlimLanguage> language = std::nullopt);

private:
    ReadURLCommand() = default;
    Kind m_kind = Kind::open;
    ReadWebURL m_url;
    QUuid m_itemID;
};
