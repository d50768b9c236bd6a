/*
 * Decodes image bytes into frames at a target size, on any thread, and loads Qt's image plugins
 * early. DecodePicture checks the header against the pixel budget, then checks the reader's own
 * size. It then reads one frame, or up to kMaxPictureFrames for an animation, each stretched and
 * converted to premultiplied ARGB. LoadPictureDecoders forces each plugin to load by saving and
 * reading one tiny image.
 */
#include "gui/Picture.h"

#include "detail/LogoPicture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

namespace kv::gui {

namespace {

const char* FormatName(PictureFormat format)
{
    switch (format) {
    case PictureFormat::Gif:
        return "gif";
    case PictureFormat::Png:
        return "png";
    case PictureFormat::Jpeg:
        return "jpeg";
    case PictureFormat::Unknown:
        break;
    }
    // Unknown gives nullptr, so the reader gets no format name.
    return nullptr;
}

QImage Fitted(const QImage& image, QSize size)
{
    // The image is copied rather than rescaled when the size already matches. Every frame ends in
    // the same pixel format.
    const QImage fitted =
        image.size() == size ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return fitted.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

Picture DecodePicture(std::string_view bytes, QSize size)
{
    Picture picture;
    const PictureHeader header = ReadPictureHeader(bytes);
    // An empty target size or an over-budget header returns an empty picture before any decoding
    // starts.
    if (size.isEmpty() || !FitsPictureBudget(header))
        return picture;

    // Read in place: the bytes outlive the reader.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, FormatName(header.format));
    // The format comes from the header alone and is not guessed from the content.
    reader.setDecideFormatFromContent(false);
    // The decoder's own reading of the size must fit as well.
    const QSize declared = reader.size();
    // The product is taken in 64 bits: 70000 by 70000 is 4.9 billion pixels, which a 32-bit int
    // cannot hold.
    const std::uint64_t pixels = declared.isValid() ? static_cast<std::uint64_t>(declared.width())
                                                          * static_cast<std::uint64_t>(declared.height())
                                                    : 0;
    // A size the reader cannot read, or a zero size, is rejected. decodedWhole selects which pixel
    // limit applies.
    if (pixels == 0 || pixels > (header.decodedWhole ? kMaxWholePicturePixels : kMaxPicturePixels))
        return picture;
    // The decoder may scale while it reads. Fitted still stretches any frame that arrives at
    // another size.
    reader.setScaledSize(size);

    const bool animated = header.frames > 1 && reader.supportsAnimation();
    for (std::uint32_t i = 0; i < (animated ? kMaxPictureFrames : 1); ++i) {
        const QImage frame = reader.read();
        if (frame.isNull())
            break;
        picture.frames.push_back(Fitted(frame, size));
        // Delays under 20 ms are taken as 100 ms, as browsers do.
        const int delay = reader.nextImageDelay();
        // For example, a 10 ms delay becomes 100 ms, while 20 ms is kept.
        picture.delaysMs.push_back(animated ? (delay < 20 ? 100 : delay) : 0);
        // Stops after the last frame, before reaching the frame limit.
        if (animated && !reader.canRead())
            break;
    }
    return picture;
}

void LoadPictureDecoders()
{
    for (const char* format : {"gif", "jpeg"}) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // Saving and then reading a 1x1 image makes Qt load both the writer and the reader for the
        // format.
        QImage(1, 1, QImage::Format_RGB32).save(&buffer, format);
        static_cast<void>(QImage::fromData(bytes, format));
    }
}

} // namespace kv::gui
