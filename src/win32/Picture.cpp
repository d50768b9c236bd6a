#include "win32/Picture.h"

#include "detail/LogoPicture.h"

#include <ole2.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdint>

namespace kv::win32 {

namespace {

// Owns one reference.
template <typename T>
class Com
{
public:
    Com() = default;
    ~Com()
    {
        if (m_p)
            m_p->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;

    T** Out() { return &m_p; }
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }

private:
    T* m_p = nullptr;
};

// COM for WIC on a thread that may not have it yet (the logo fetcher's), joined once for the thread's
// life: a thread that left it after each picture would load WIC's libraries again for the next. A
// thread that has it already (the window's) keeps it as it is.
void JoinCom()
{
    thread_local const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    static_cast<void>(joined);
}

// WIC's own reading of a frame's size must fit the budget as well as the header's.
bool FitsBudget(IWICBitmapSource* source, std::uint64_t maxPixels)
{
    UINT width = 0;
    UINT height = 0;
    return SUCCEEDED(source->GetSize(&width, &height)) && width != 0 && height != 0
           && std::uint64_t{width} * height <= maxPixels;
}

bool Accepted(const GUID& format)
{
    return IsEqualGUID(format, GUID_ContainerFormatGif) || IsEqualGUID(format, GUID_ContainerFormatPng)
           || IsEqualGUID(format, GUID_ContainerFormatJpeg);
}

// Premultiplied BGRA pixels.
struct Canvas
{
    UINT width = 0;
    UINT height = 0;
    std::vector<BYTE> pixels;

    UINT Stride() const { return width * 4; }
};

// A number from a metadata query, or `fallback`.
UINT Number(IWICMetadataQueryReader* reader, const wchar_t* name, UINT fallback)
{
    if (!reader)
        return fallback;
    PROPVARIANT value;
    PropVariantInit(&value);
    UINT result = fallback;
    if (SUCCEEDED(reader->GetMetadataByName(name, &value))) {
        if (value.vt == VT_UI1)
            result = value.bVal;
        else if (value.vt == VT_UI2)
            result = value.uiVal;
    }
    PropVariantClear(&value);
    return result;
}

bool ToPremultiplied(IWICImagingFactory* factory, IWICBitmapSource* source, Canvas& out)
{
    Com<IWICFormatConverter> converter;
    if (!FitsBudget(source, kMaxWholePicturePixels) || FAILED(factory->CreateFormatConverter(converter.Out()))
        || FAILED(converter->Initialize(source, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                        WICBitmapPaletteTypeCustom))
        || FAILED(converter->GetSize(&out.width, &out.height)) || out.width == 0 || out.height == 0)
        return false;
    out.pixels.assign(static_cast<std::size_t>(out.Stride()) * out.height, 0);
    return SUCCEEDED(
        converter->CopyPixels(nullptr, out.Stride(), static_cast<UINT>(out.pixels.size()), out.pixels.data()));
}

// Premultiplied BGRA pixels of `source` stretched to width x height over `background`, as a bitmap the
// static control shows as it is. The scaler pulls the source's rows as it needs them.
HBITMAP Stretched(IWICImagingFactory* factory, IWICBitmapSource* source, int width, int height, COLORREF background)
{
    Com<IWICBitmapScaler> scaler;
    if (FAILED(factory->CreateBitmapScaler(scaler.Out()))
        || FAILED(scaler->Initialize(source, static_cast<UINT>(width), static_cast<UINT>(height),
                                     WICBitmapInterpolationModeFant)))
        return nullptr;
    std::vector<BYTE> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    if (FAILED(
            scaler->CopyPixels(nullptr, static_cast<UINT>(width) * 4, static_cast<UINT>(pixels.size()), pixels.data())))
        return nullptr;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24; // no alpha: the static control shows it as it is
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        if (bitmap)
            DeleteObject(bitmap);
        return nullptr;
    }
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    const BYTE back[3] = {GetBValue(background), GetGValue(background), GetRValue(background)};
    for (int y = 0; y < height; ++y) {
        BYTE* out = static_cast<BYTE*>(bits) + static_cast<std::size_t>(y) * rowBytes;
        const BYTE* in = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
        for (int x = 0; x < width; ++x, in += 4, out += 3) {
            const unsigned transparency = 255u - in[3];
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<BYTE>(in[c] + (back[c] * transparency + 127u) / 255u);
        }
    }
    GdiFlush();
    return bitmap;
}

HBITMAP Stretched(IWICImagingFactory* factory, const Canvas& canvas, int width, int height, COLORREF background)
{
    Com<IWICBitmap> source;
    if (FAILED(factory->CreateBitmapFromMemory(canvas.width, canvas.height, GUID_WICPixelFormat32bppPBGRA,
                                               canvas.Stride(), static_cast<UINT>(canvas.pixels.size()),
                                               const_cast<BYTE*>(canvas.pixels.data()), source.Out())))
        return nullptr;
    return Stretched(factory, source.Get(), width, height, background);
}

// Lays `frame` over the canvas at (left, top), transparent pixels letting the canvas through.
void Compose(Canvas& canvas, const Canvas& frame, UINT left, UINT top)
{
    for (UINT y = 0; y < frame.height && top + y < canvas.height; ++y) {
        for (UINT x = 0; x < frame.width && left + x < canvas.width; ++x) {
            const BYTE* in = &frame.pixels[static_cast<std::size_t>(y) * frame.Stride() + x * 4];
            BYTE* out = &canvas.pixels[static_cast<std::size_t>(top + y) * canvas.Stride() + (left + x) * 4];
            const unsigned through = 255u - in[3];
            for (int c = 0; c < 4; ++c)
                out[c] = static_cast<BYTE>(in[c] + (out[c] * through + 127u) / 255u);
        }
    }
}

void ClearRect(Canvas& canvas, UINT left, UINT top, UINT width, UINT height)
{
    for (UINT y = top; y < top + height && y < canvas.height; ++y) {
        for (UINT x = left; x < left + width && x < canvas.width; ++x)
            std::fill_n(&canvas.pixels[static_cast<std::size_t>(y) * canvas.Stride() + x * 4], 4, BYTE{0});
    }
}

// The frames of an animated GIF as they are seen, each after the disposal of the one before.
bool DecodeAnimation(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, UINT count, int width, int height,
                     COLORREF background, Picture& picture)
{
    Com<IWICMetadataQueryReader> global;
    decoder->GetMetadataQueryReader(global.Out());
    Canvas canvas;
    canvas.width = Number(global.Get(), L"/logscrdesc/Width", 0);
    canvas.height = Number(global.Get(), L"/logscrdesc/Height", 0);
    if (canvas.width == 0 || canvas.height == 0 || std::uint64_t{canvas.width} * canvas.height > kMaxWholePicturePixels)
        return false;
    canvas.pixels.assign(static_cast<std::size_t>(canvas.Stride()) * canvas.height, 0);

    for (UINT i = 0; i < std::min<UINT>(count, kMaxPictureFrames); ++i) {
        Com<IWICBitmapFrameDecode> frame;
        Canvas pixels;
        if (FAILED(decoder->GetFrame(i, frame.Out())) || !ToPremultiplied(factory, frame.Get(), pixels))
            break;
        Com<IWICMetadataQueryReader> meta;
        frame->GetMetadataQueryReader(meta.Out());
        const UINT left = Number(meta.Get(), L"/imgdesc/Left", 0);
        const UINT top = Number(meta.Get(), L"/imgdesc/Top", 0);
        const UINT delay = Number(meta.Get(), L"/grctlext/Delay", 10);
        const UINT disposal = Number(meta.Get(), L"/grctlext/Disposal", 0);

        const Canvas before = disposal == 3 ? canvas : Canvas{};
        Compose(canvas, pixels, left, top);
        HBITMAP shown = Stretched(factory, canvas, width, height, background);
        if (!shown)
            break;
        picture.frames.push_back(shown);
        // Delays under 20 ms are taken as 100 ms, as browsers do.
        picture.delaysMs.push_back(delay < 2 ? 100 : delay * 10);
        if (disposal == 2)
            ClearRect(canvas, left, top, pixels.width, pixels.height);
        else if (disposal == 3)
            canvas = before;
    }
    return !picture.frames.empty();
}

} // namespace

void Picture::Release()
{
    for (HBITMAP frame : frames)
        DeleteObject(frame);
    frames.clear();
    delaysMs.clear();
}

Picture DecodePicture(std::string_view bytes, int width, int height, COLORREF background)
{
    Picture picture;
    if (bytes.empty() || width <= 0 || height <= 0 || bytes.size() > 0x7FFFFFFF)
        return picture;
    // The size is read first: a picture beyond the budget is never decoded.
    const PictureHeader header = ReadPictureHeader(bytes);
    if (!FitsPictureBudget(header))
        return picture;
    JoinCom();
    Com<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.Out()))))
        return picture;
    Com<IWICStream> stream;
    // WIC reads the bytes in place; they outlive every object here.
    if (FAILED(factory->CreateStream(stream.Out()))
        || FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                               static_cast<DWORD>(bytes.size()))))
        return picture;
    Com<IWICBitmapDecoder> decoder;
    GUID format{};
    UINT count = 0;
    if (FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnLoad, decoder.Out()))
        || FAILED(decoder->GetContainerFormat(&format)) || !Accepted(format) || FAILED(decoder->GetFrameCount(&count))
        || count == 0)
        return picture;

    if (count > 1 && IsEqualGUID(format, GUID_ContainerFormatGif)
        && DecodeAnimation(factory.Get(), decoder.Get(), count, width, height, background, picture))
        return picture;
    picture.Release();

    // A still is scaled straight from the decoder, without a copy of its own at full size.
    Com<IWICBitmapFrameDecode> frame;
    Com<IWICFormatConverter> converter;
    if (FAILED(decoder->GetFrame(0, frame.Out()))
        || !FitsBudget(frame.Get(), header.decodedWhole ? kMaxWholePicturePixels : kMaxPicturePixels)
        || FAILED(factory->CreateFormatConverter(converter.Out()))
        || FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                                        0.0, WICBitmapPaletteTypeCustom)))
        return picture;
    if (HBITMAP shown = Stretched(factory.Get(), converter.Get(), width, height, background)) {
        picture.frames.push_back(shown);
        picture.delaysMs.push_back(0);
    }
    return picture;
}

} // namespace kv::win32
