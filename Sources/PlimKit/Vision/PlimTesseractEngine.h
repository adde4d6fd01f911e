#pragma once

#include "PlimVisionServices.h"

// One recognition pass on Tesseract, with the process's pool of started engines.
namespace PlimTesseractEngine {

// Recognises the image's text lines with the given Tesseract languages (installed, see
// PlimVisionServices::tesseractLanguages). A pooled engine of those languages is reused
// unless the pass asks for a fresh one; an engine that failed is never pooled again.
std::expected<PlimOCRResult, PlimVisionError> recognize(const QImage& image, const QStringList& languageCodes,
                                                        const PlimVisionServices::PlimOCRPass& pass);

// Idle engines kept for reuse (all languages together).
inline constexpr int poolCapacity = 4;
int pooledEngineCount();

} // namespace PlimTesseractEngine
