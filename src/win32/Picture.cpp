#include "win32/Picture.h"

#include <ole2.h>
#include <wincodec.h>

#include <vector>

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

bool Accepted(const GUID& format)
{
    return IsEqualGUID(format, GUID_ContainerFormatGif) || IsEqualGUID(format, GUID_ContainerFormatPng)
           || IsEqualGUID(format, GUID_ContainerFormatJpeg);
}

// Premultiplied BGRA pixels, width x height.
bool DecodeScaled(std::string_view bytes, int width, int height, std::vector<BYTE>& pixels)
{
    Com<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.Out()))))
        return false;
    Com<IWICStream> stream;
    // WIC reads the bytes in place; they outlive every object here.
    if (FAILED(factory->CreateStream(stream.Out()))
        || FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                               static_cast<DWORD>(bytes.size()))))
        return false;
    Com<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.Out())))
        return false;
    GUID format{};
    if (FAILED(decoder->GetContainerFormat(&format)) || !Accepted(format))
        return false;
    Com<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.Out())))
        return false;
    Com<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(converter.Out()))
        || FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                                        0.0, WICBitmapPaletteTypeCustom)))
        return false;
    Com<IWICBitmapScaler> scaler;
    if (FAILED(factory->CreateBitmapScaler(scaler.Out()))
        || FAILED(scaler->Initialize(converter.Get(), static_cast<UINT>(width), static_cast<UINT>(height),
                                     WICBitmapInterpolationModeFant)))
        return false;
    const UINT stride = static_cast<UINT>(width) * 4;
    pixels.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), 0);
    return SUCCEEDED(scaler->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data()));
}

} // namespace

HBITMAP DecodePicture(std::string_view bytes, int width, int height, COLORREF background)
{
    if (bytes.empty() || width <= 0 || height <= 0 || bytes.size() > 0x7FFFFFFF)
        return nullptr;
    std::vector<BYTE> pixels;
    if (!DecodeScaled(bytes, width, height, pixels))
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
    if (!bitmap || !bits)
        return nullptr;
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

} // namespace kv::win32
