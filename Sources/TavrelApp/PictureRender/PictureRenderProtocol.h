#pragma once

// What the reader and `tavrel-picture-render` (the process that draws SVG pictures of
// outside origin) say to each other. Standard input: a Request, then `textBytes` of SVG
// text that passed SVGPictureGuard. Standard output, on success: an Answer, then the
// picture's pixels (QImage::Format_ARGB32_Premultiplied, `width * 4` bytes a line, top
// line first). On failure the process writes why to standard error and exits with a
// status other than 0. Both ends run on the same machine: numbers are in its byte order.

#include <cstdint>

namespace PictureRenderProtocol {

inline constexpr char requestMagic[4] = { 'T', 'P', 'R', 'q' };
inline constexpr char answerMagic[4] = { 'T', 'P', 'R', 'a' };

// Scale a picture smaller than the box up to it (in its proportions).
inline constexpr std::uint32_t enlargeFlag = 1;

struct Request {
    char magic[4];
    // The box the picture is fitted into (scaled down to fit it, and with enlargeFlag up
    // as well); 0 x 0 draws it at its declared size.
    std::uint32_t boxWidth;
    std::uint32_t boxHeight;
    std::uint32_t flags;
    std::uint32_t textBytes;
};

struct Answer {
    char magic[4];
    // The size the picture declares (its width and height, or its view box).
    std::uint32_t declaredWidth;
    std::uint32_t declaredHeight;
    // The size it was drawn at.
    std::uint32_t width;
    std::uint32_t height;
};

// The most SVG text one request carries (the check allows 4 MB).
inline constexpr std::uint32_t maxTextBytes = 8u << 20;
// The largest picture drawn: the same bound as the reader's QImageReader allocation limit.
inline constexpr std::uint64_t maxPixelBytes = std::uint64_t(192) << 20;
inline constexpr std::uint32_t maxSide = 32768;

// The process's own limits unless its arguments lower or raise them
// (`--memory-mb N`, `--cpu-seconds N`): its address space and its processor time.
inline constexpr int defaultMemoryMB = 512;
inline constexpr int defaultCPUSeconds = 4;

} // namespace PictureRenderProtocol
