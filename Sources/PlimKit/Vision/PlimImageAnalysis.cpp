// Feature prints and translational registration of images: small numerical layers of our
// own (grey-level vectors; phase correlation over a radix-2 FFT).
#include "PlimVisionServices.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

using Complex = std::complex<double>;

bool usable(const QImage& image)
{
    return !image.isNull() && image.width() > 0 && image.height() > 0;
}

// In-place iterative radix-2 FFT of `count` values `stride` apart; `inverse` without 1/n.
void fft(Complex* values, int count, int stride, bool inverse)
{
    for (int i = 1, j = 0; i < count; ++i) {
        int bit = count >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(values[i * stride], values[j * stride]);
        }
    }
    for (int length = 2; length <= count; length <<= 1) {
        const double angle = 2 * std::numbers::pi / length * (inverse ? 1 : -1);
        const Complex step(std::cos(angle), std::sin(angle));
        for (int start = 0; start < count; start += length) {
            Complex twiddle(1);
            for (int k = 0; k < length / 2; ++k) {
                Complex& a = values[(start + k) * stride];
                Complex& b = values[(start + k + length / 2) * stride];
                const Complex t = b * twiddle;
                b = a - t;
                a += t;
                twiddle *= step;
            }
        }
    }
}

void fft2(std::vector<Complex>& grid, int width, int height, bool inverse)
{
    for (int y = 0; y < height; ++y) {
        fft(grid.data() + std::size_t(y) * width, width, 1, inverse);
    }
    for (int x = 0; x < width; ++x) {
        fft(grid.data() + x, height, width, inverse);
    }
}

int nextPowerOfTwo(int value)
{
    int power = 1;
    while (power < value) {
        power <<= 1;
    }
    return power;
}

// The grey image centred on its mean and tapered by a Hann window (so the image borders
// do not read as structure), placed at the top left of a width x height grid. False when
// the image has no structure at all.
bool windowedInto(const QImage& grey, std::vector<Complex>& grid, int width, int height)
{
    grid.assign(std::size_t(width) * height, Complex(0));
    const int w = grey.width();
    const int h = grey.height();
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            sum += row[x];
        }
    }
    const double mean = sum / (double(w) * h);
    double energy = 0;
    for (int y = 0; y < h; ++y) {
        const uchar* row = grey.constScanLine(y);
        const double wy = h > 1 ? 0.5 - 0.5 * std::cos(2 * std::numbers::pi * y / (h - 1)) : 1.0;
        for (int x = 0; x < w; ++x) {
            const double wx = w > 1 ? 0.5 - 0.5 * std::cos(2 * std::numbers::pi * x / (w - 1)) : 1.0;
            const double value = (row[x] - mean) / 255.0;
            energy += value * value;
            grid[std::size_t(y) * width + x] = Complex(value * wx * wy);
        }
    }
    return energy / (double(w) * h) > 1e-8;
}

// Offset of the peak's true position from `centre`, from a parabola through three values.
double parabolicOffset(double before, double centre, double after)
{
    const double denominator = before - 2 * centre + after;
    if (std::abs(denominator) < 1e-12) {
        return 0;
    }
    return std::clamp(0.5 * (before - after) / denominator, -0.5, 0.5);
}

} // namespace

std::expected<float, PlimVisionError> PlimImageFeaturePrint::computeDistance(const PlimImageFeaturePrint& other) const
{
    if (data.size() != other.data.size() || data.isEmpty()) {
        return std::unexpected(PlimVisionError { PlimVisionError::Kind::incompatibleFeaturePrints, {} });
    }
    double sum = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const double difference = double(data.at(i)) - double(other.data.at(i));
        sum += difference * difference;
    }
    return float(std::sqrt(sum));
}

namespace PlimVisionServices {

QImage greyscaleOnWhite(const QImage& image)
{
    if (!image.hasAlphaChannel()) {
        return image.convertToFormat(QImage::Format_Grayscale8);
    }
    QImage flattened(image.size(), QImage::Format_RGB32);
    flattened.fill(Qt::white);
    QPainter painter(&flattened);
    painter.drawImage(0, 0, image);
    painter.end();
    return flattened.convertToFormat(QImage::Format_Grayscale8);
}

std::expected<PlimImageFeaturePrint, PlimVisionError> featurePrint(const QImage& image)
{
    if (!usable(image)) {
        return std::unexpected(PlimVisionError { PlimVisionError::Kind::invalidImage, {} });
    }
    constexpr int size = PlimImageFeaturePrint::gridSize;
    const QImage small = PlimVisionServices::greyscaleOnWhite(image).scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (small.isNull() || small.width() != size || small.height() != size) {
        return std::unexpected(PlimVisionError { PlimVisionError::Kind::featurePrintUnavailable, {} });
    }
    std::vector<double> values;
    values.reserve(size * size);
    double sum = 0;
    for (int y = 0; y < size; ++y) {
        const uchar* row = small.constScanLine(y);
        for (int x = 0; x < size; ++x) {
            values.push_back(row[x] / 255.0);
            sum += row[x] / 255.0;
        }
    }
    const double mean = sum / values.size();
    double norm = 0;
    for (double& value : values) {
        value -= mean;
        norm += value * value;
    }
    norm = std::sqrt(norm);
    PlimImageFeaturePrint print;
    print.data.reserve(qsizetype(values.size()));
    for (const double value : values) {
        print.data << float(norm > 1e-9 ? value / norm : 0.0);
    }
    return print;
}

std::expected<PlimVector, PlimVisionError> translationalOffset(const QImage& from, const QImage& to)
{
    if (!usable(from) || !usable(to)) {
        return std::unexpected(PlimVisionError { PlimVisionError::Kind::invalidImage, {} });
    }
    // Work at most this many pixels along the longer side; the result is scaled back.
    constexpr int workingSize = 384;
    const int longest = std::max({ from.width(), from.height(), to.width(), to.height() });
    const double scale = longest > workingSize ? double(workingSize) / longest : 1.0;
    const auto reduced = [scale](const QImage& image) {
        QImage grey = PlimVisionServices::greyscaleOnWhite(image);
        if (scale < 1.0) {
            grey = grey.scaled(std::max(1, int(std::lround(grey.width() * scale))), std::max(1, int(std::lround(grey.height() * scale))),
                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        return grey;
    };
    const QImage a = reduced(from);
    const QImage b = reduced(to);
    // A quarter more room than the larger image, so the correlation does not wrap content
    // of one edge onto the other (the window has already faded the edges out).
    const int largerWidth = std::max(a.width(), b.width());
    const int largerHeight = std::max(a.height(), b.height());
    const int width = nextPowerOfTwo(largerWidth + largerWidth / 4);
    const int height = nextPowerOfTwo(largerHeight + largerHeight / 4);
    std::vector<Complex> first;
    std::vector<Complex> second;
    if (!windowedInto(a, first, width, height) || !windowedInto(b, second, width, height)) {
        return PlimVector {}; // nothing to register: no observation, no offset
    }
    fft2(first, width, height, false);
    fft2(second, width, height, false);
    // Normalised cross-power spectrum: only the phase difference, i.e. the shift, remains.
    for (std::size_t i = 0; i < first.size(); ++i) {
        const Complex product = first[i] * std::conj(second[i]);
        const double magnitude = std::abs(product);
        first[i] = magnitude > 1e-12 ? product / magnitude : Complex(0);
    }
    fft2(first, width, height, true);
    std::size_t peak = 0;
    for (std::size_t i = 1; i < first.size(); ++i) {
        if (first[i].real() > first[peak].real()) {
            peak = i;
        }
    }
    const int px = int(peak % std::size_t(width));
    const int py = int(peak / std::size_t(width));
    const auto at = [&](int x, int y) {
        return first[std::size_t((y + height) % height) * width + std::size_t((x + width) % width)].real();
    };
    const double fx = px + parabolicOffset(at(px - 1, py), at(px, py), at(px + 1, py));
    const double fy = py + parabolicOffset(at(px, py - 1), at(px, py), at(px, py + 1));
    // The peak sits at minus the content's shift from `from` to `to`, i.e. at the
    // translation that moves `to` back onto `from` (image rows counting down).
    const double shiftX = fx > width / 2.0 ? fx - width : fx;
    const double shiftY = fy > height / 2.0 ? fy - height : fy;
    return PlimVector { shiftX / scale, -shiftY / scale };
}

} // namespace PlimVisionServices
