#pragma once

#include "PlimDisplayReach.h"

#include <QString>

#include <chrono>
#include <expected>

// Reads the X11 clipboard (the CLIPBOARD selection) on a connection the caller opened
// (PlimDisplayReach::connectX11), without a QGuiApplication: the text is asked for as
// UTF8_STRING, then text/plain;charset=utf-8, then STRING (Latin-1), and taken in one piece
// or in increments (INCR), never more than a given number of bytes.
namespace CliX11Selection {

enum class Failure {
    tooLarge,   // the text is longer than the limit; reading stopped there
    noAnswer,   // the program holding the clipboard did not answer in time
    unreadable, // the connection broke
};

// The clipboard's text on the display `connection` reaches; empty when nothing holds the
// clipboard or what it holds is no text. Every wait ends by `timeout` after the call, but
// for a text found too long: its remaining increments are taken (and dropped) as long as
// each comes within `timeout`, for at most twelve times `timeout` in all, so that the
// owner ends its transfer.
std::expected<QString, Failure> readClipboardText(const PlimDisplayReach::X11Connection& connection, qint64 maxBytes,
                                                  std::chrono::milliseconds timeout);

} // namespace CliX11Selection
