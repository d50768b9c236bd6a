// Logo bytes as they reach the picture decoder of the Qt window (gui::DecodePicture), with the header
// reader that guards it. Whatever the header claims, the decoder either refuses or gives frames of the
// box's size, never more than kMaxPictureFrames, and never decodes a picture the budget refuses. The
// fuzz run limits every single allocation (-malloc_limit_mb), so that decoding a refused size would be
// a finding too.
#include "FuzzCheck.h"

#include "detail/LogoPicture.h"
#include "gui/Picture.h"

#include <QGuiApplication>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "logo_picture_fuzz";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const kv::PictureHeader header = kv::ReadPictureHeader(bytes);
    const bool fits = kv::FitsPictureBudget(header);
    KV_FUZZ_CHECK(!fits || (header.format != kv::PictureFormat::Unknown && header.Pixels() <= kv::kMaxPicturePixels));
    KV_FUZZ_CHECK(header.format != kv::PictureFormat::Unknown || (header.width == 0 && header.height == 0));

    // The detail panel's box, inside its frame.
    const QSize box(106, 106);
    const kv::gui::Picture picture = kv::gui::DecodePicture(bytes, box);
    KV_FUZZ_CHECK(fits || picture.empty());
    KV_FUZZ_CHECK(picture.frames.size() == picture.delaysMs.size());
    KV_FUZZ_CHECK(picture.frames.size() <= kv::kMaxPictureFrames);
    for (std::size_t i = 0; i < picture.frames.size(); ++i) {
        KV_FUZZ_CHECK(picture.frames[i].size() == box);
        KV_FUZZ_CHECK(picture.frames.size() == 1 || picture.delaysMs[i] >= 20);
    }
    return 0;
}
