#pragma once

// The real services of the studio view model over the reading core.

#include "StudioPorts.h"

#include <QString>

#include <memory>

// Feed sync, article extraction, book import into `booksDirectory`, AI, read-aloud
// (espeak-ng), the clipboard (when a GUI application runs), the browser, the login item,
// the suite bus and the live tile. File panels need widgets: the application sets
// `fileDialogs` itself.
StudioServices makeStudioServices(const QString& booksDirectory);

// The book importer alone, into `booksDirectory`.
std::unique_ptr<StudioBookImportPort> makeStudioBookImportPort(const QString& booksDirectory);

// The read-aloud service over `engine` (espeak-ng when none).
std::unique_ptr<StudioSpeechPort> makeStudioSpeechPort(std::unique_ptr<SpeechEngine> engine = nullptr);
