#pragma once

#include "PlimAppIdentity.h"
#include "PlimEmblemCanvas.h"

class QPainter;

// One flat drawing per identity, grouped by family. Each entry point draws only the
// identities of its family (returning true) and draws nothing for any other (false).
namespace PlimEmblemArtworkProductivity {
bool draw(PlimAppIdentity identity, QPainter& painter, const PlimEmblemTone& tone);
}

namespace PlimEmblemArtworkMedia {
// Draws a media identity (the screen application in place from the display frame); false
// for identities of other families.
bool draw(PlimAppIdentity identity, QPainter& painter, const PlimEmblemTone& tone);
// The reader's own emblem: an open book with three lines of text and a bookmark ribbon.
void drawTavrel(QPainter& painter, const PlimEmblemTone& tone);
}

namespace PlimEmblemArtworkSystemNet {
bool draw(PlimAppIdentity identity, QPainter& painter, const PlimEmblemTone& tone);
}
