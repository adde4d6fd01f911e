#include "PlimTesseractEngine.h"

#include <QFile>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <omp.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>

namespace {

struct EngineDeleter {
    void operator()(tesseract::TessBaseAPI* api) const
    {
        api->End();
        delete api;
    }
};
using Engine = std::unique_ptr<tesseract::TessBaseAPI, EngineDeleter>;

struct PooledEngine {
    QString languages;
    Engine engine;
};

struct Pool {
    std::mutex mutex;
    std::deque<PooledEngine> idle; // oldest first
};

Pool& pool()
{
    static Pool instance;
    return instance;
}

Engine takePooled(const QString& languages)
{
    Pool& shared = pool();
    const std::lock_guard lock(shared.mutex);
    for (auto it = shared.idle.begin(); it != shared.idle.end(); ++it) {
        if (it->languages == languages) {
            Engine engine = std::move(it->engine);
            shared.idle.erase(it);
            return engine;
        }
    }
    return nullptr;
}

void giveBack(const QString& languages, Engine engine)
{
    Pool& shared = pool();
    const std::lock_guard lock(shared.mutex);
    shared.idle.push_back(PooledEngine { languages, std::move(engine) });
    while (int(shared.idle.size()) > PlimTesseractEngine::poolCapacity) {
        shared.idle.pop_front();
    }
}

std::expected<Engine, PlimVisionError> startEngine(const QString& languages)
{
    const QByteArray directory = QFile::encodeName(PlimVisionServices::tessdataDirectory());
    const QByteArray codes = languages.toUtf8();
    Engine engine(new tesseract::TessBaseAPI());
    // Keep Tesseract's diagnostics off the program's standard error.
    if (engine->Init(directory.isEmpty() ? nullptr : directory.constData(), codes.constData(), tesseract::OEM_LSTM_ONLY) != 0) {
        return std::unexpected(PlimVisionError { PlimVisionError::Kind::engineUnavailable, languages });
    }
    engine->SetVariable("debug_file", "/dev/null");
    engine->SetPageSegMode(tesseract::PSM_AUTO);
    return engine;
}

// The image as 8-bit grey on white (transparent areas become white), enlarged for the
// accurate level when it is small enough for that to help: the recogniser reads text best
// at an x-height of 20 to 30 pixels, and screenshots usually carry less.
QImage preparedImage(const QImage& image, PlimVisionServices::PlimOCRLevel level)
{
    QImage grey = PlimVisionServices::greyscaleOnWhite(image);
    constexpr int enlargeBelow = 2000;
    if (level == PlimVisionServices::PlimOCRLevel::accurate && std::max(grey.width(), grey.height()) <= enlargeBelow) {
        grey = grey.scaled(grey.width() * 2, grey.height() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return grey;
}

QString lineText(const char* utf8)
{
    QString text = QString::fromUtf8(utf8);
    while (!text.isEmpty() && text.back().isSpace()) {
        text.chop(1);
    }
    while (!text.isEmpty() && text.front().isSpace()) {
        text.remove(0, 1);
    }
    return text;
}

std::expected<PlimOCRResult, PlimVisionError> run(tesseract::TessBaseAPI& engine, const QImage& grey, int resolution)
{
    // One thread per recognition: Tesseract's OpenMP teams (sized by the library itself)
    // gain little and, spinning while they wait, slow a busy machine or recognitions run
    // side by side down many times over (a test went from 1.6 s to 18 s). No parallel
    // region may become active, which is process-wide; Tesseract is the process's only
    // OpenMP user.
    omp_set_max_active_levels(0);
    engine.SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    engine.SetSourceResolution(resolution);
    if (engine.Recognize(nullptr) != 0) {
        engine.Clear();
        return std::unexpected(PlimVisionError { PlimVisionError::Kind::recognitionFailed, {} });
    }
    PlimOCRResult result;
    const double width = grey.width();
    const double height = grey.height();
    std::unique_ptr<tesseract::ResultIterator> iterator(engine.GetIterator());
    if (iterator && !iterator->Empty(tesseract::RIL_TEXTLINE)) {
        do {
            std::unique_ptr<char[]> utf8(iterator->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!utf8) {
                continue;
            }
            const QString text = lineText(utf8.get());
            int left = 0;
            int top = 0;
            int right = 0;
            int bottom = 0;
            if (text.isEmpty() || !iterator->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
                continue; // no candidate for this line
            }
            const float confidence = std::clamp(iterator->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
            // Pixel box (top-left origin) -> normalised box with its origin at the lower left.
            const QRectF box(left / width, 1.0 - bottom / height, (right - left) / width, (bottom - top) / height);
            result.lines << PlimOCRLine { text, box, confidence };
        } while (iterator->Next(tesseract::RIL_TEXTLINE));
    }
    engine.Clear();
    return result;
}

} // namespace

namespace PlimTesseractEngine {

std::expected<PlimOCRResult, PlimVisionError> recognize(const QImage& image, const QStringList& languageCodes,
                                                        const PlimVisionServices::PlimOCRPass& pass)
{
    const QImage grey = preparedImage(image, pass.level);
    if (grey.isNull()) {
        return std::unexpected(PlimVisionError { PlimVisionError::Kind::invalidImage, {} });
    }
    const QString languages = languageCodes.join(QLatin1Char('+'));
    Engine engine = pass.freshEngine ? nullptr : takePooled(languages);
    if (!engine) {
        auto started = startEngine(languages);
        if (!started) {
            return std::unexpected(started.error());
        }
        engine = std::move(*started);
    }
    // Screens are about 96 dots per inch; the enlarged image counts as twice that.
    const int resolution = pass.level == PlimVisionServices::PlimOCRLevel::accurate && grey.width() != image.width() ? 192 : 96;
    auto result = run(*engine, grey, resolution);
    if (result) {
        giveBack(languages, std::move(engine));
    }
    return result;
}

int pooledEngineCount()
{
    Pool& shared = pool();
    const std::lock_guard lock(shared.mutex);
    return int(shared.idle.size());
}

} // namespace PlimTesseractEngine
