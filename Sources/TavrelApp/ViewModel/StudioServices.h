#pragma once

// The real services of the studio view model over the reading core.

#include "StudioPorts.h"

#include <QString>

// Feed sync, article extraction, book import into `booksDirectory`, AI, read-aloud
// (espeak-ng), the clipboard (when a GUI application runs), the browser, the login item,
// the suite bus and the live tile. File panels need widgets: the application sets
// `fileDialogs` itself.
StudioServices makeStudioServices(const QString& booksDirectory);
