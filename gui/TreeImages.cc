#include "TreeImages.h"

#include <array>
#include <string>

#include "EmbeddedResources.h"

namespace {

constexpr std::array<const char*, TreeImages::kCount> kFiles = {
    "bullet_red.svg", // 0 server not connected, or in error
    "bullet_orange.svg", // 1 server connecting
    "bullet_green.svg", // 2 server connected
    "lock_yellow.svg", // 3 server connected over TLS
    "star.svg", // 4 device of no recognised kind
    "webcam.svg",
    "iphone.svg",
    "mass_storage.svg",
    "printer.svg",
    "bluetooth.svg",
    "keyboard.svg",
    "mouse.svg",
    "connect.svg",
    "audio.svg",
    "monitor_link.svg", // 14 the root
    "smartcard.svg",
    "serial.svg",
    "wheel.svg",
    "ilok.svg",
    "kvm_display.svg",
    "kvm_key_mouse.svg",
    "kvm_atx.svg",
    "kvm_atx_red.svg",
    "kvm_atx_green.svg",
    "hub.svg", // 24 hubs
};

constexpr int kImageSide = 14; // pixels

} // namespace

std::vector<wxBitmapBundle> TreeImages::make()
{
    std::vector<wxBitmapBundle> images;
    images.reserve(kFiles.size());
    for (const char* file : kFiles) {
        // The SVG files are plain ASCII; an unreadable one stays an empty
        // image so that the indices after it keep their images.
        const std::string svg = embeddedStringToBytes(getEmbeddedFile(file));
        images.push_back(svg.empty() ? wxBitmapBundle() : wxBitmapBundle::FromSVG(svg.c_str(), wxSize(kImageSide, kImageSide)));
    }
    return images;
}

const char* TreeImages::fileName(int index)
{
    return index >= 0 && index < kCount ? kFiles[static_cast<std::size_t>(index)] : "";
}
