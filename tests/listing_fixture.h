// Package listings in the layout of the utility's Chinese listing (code page
// 936): a banner line, an empty line, then one block of "name : value" lines
// per package, each block closed by an empty line. Shared by the unit tests,
// the benchmark and the Windows end-to-end tests.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace listing {

// Labels in code page 936.
inline constexpr std::string_view Banner = "Microsoft PnP \xB9\xA4\xBE\xDF";                              // ... 工具
inline constexpr std::string_view PublishedNameLabel = "\xB7\xA2\xB2\xBC\xC3\xFB\xB3\xC6 :            ";  // 发布名称
inline constexpr std::string_view ProviderLabel =
    "\xC7\xFD\xB6\xAF\xB3\xCC\xD0\xF2\xB0\xFC\xCC\xE1\xB9\xA9\xB3\xCC\xD0\xF2 :  ";  // 驱动程序包提供程序
inline constexpr std::string_view VersionLabel =
    "\xC7\xFD\xB6\xAF\xB3\xCC\xD0\xF2\xB0\xE6\xB1\xBE\xBA\xCD\xC8\xD5\xC6\xDA :  ";  // 驱动程序版本和日期
inline constexpr std::string_view SignerLabel = "\xC7\xA9\xC3\xFB\xD5\xDF\xD0\xD5\xC3\xFB :          ";  // 签名者姓名

// Class lines: "类:" + 21 blanks + "打印机" is the printer class; the others
// are decoys.
inline constexpr std::string_view PrinterClassLine = "\xC0\xE0:                     \xB4\xF2\xD3\xA1\xBB\xFA";
inline constexpr std::string_view ImagingClassLine =
    "\xC0\xE0:                     \xCD\xBC\xCF\xF1\xC9\xE8\xB1\xB8";  // 图像设备
inline constexpr std::string_view EnglishPrinterClassLine = "Class:                     Printers";

inline constexpr std::string_view ProductProvider = "Kestrovan";
inline constexpr std::string_view ProductVersion = "03/14/2025 286.123.0.1";

struct Package {
    std::string publishedName = "oem12.inf";
    std::string provider = std::string(ProductProvider);
    std::string classLine = std::string(PrinterClassLine);
    std::string version = std::string(ProductVersion);
};

// The lines of one block, each ended by `eol`; no closing empty line.
inline std::string Block(const Package& p, std::string_view eol = "\n") {
    std::string block;
    block.append(PublishedNameLabel).append(p.publishedName).append(eol);
    block.append(ProviderLabel).append(p.provider).append(eol);
    block.append(p.classLine).append(eol);
    block.append(VersionLabel).append(p.version).append(eol);
    block.append(SignerLabel).append("Test Signing Authority").append(eol);
    return block;
}

// Banner, empty line, then each block followed by an empty line.
template <typename Packages>
std::string Listing(const Packages& packages, std::string_view eol = "\n") {
    std::string text;
    text.append(Banner).append(eol).append(eol);
    for (const Package& p : packages) text.append(Block(p, eol)).append(eol);
    return text;
}

// A block that differs from the product's in one marker each.
inline Package OtherProvider(std::string name) {
    return {std::move(name), "Contoso Imaging", std::string(PrinterClassLine), std::string(ProductVersion)};
}
inline Package EnglishClass(std::string name) {
    return {std::move(name), std::string(ProductProvider), std::string(EnglishPrinterClassLine),
            std::string(ProductVersion)};
}
inline Package OtherVersion(std::string name) {
    return {std::move(name), std::string(ProductProvider), std::string(PrinterClassLine), "03/14/2025 286.122.0.9"};
}
inline Package OtherClass(std::string name) {
    return {std::move(name), std::string(ProductProvider), std::string(ImagingClassLine), std::string(ProductVersion)};
}

}  // namespace listing
