// What the built executable carries: a 64-bit console image importing system
// DLLs only, the elevation manifest, and version information.
#include "e2e/harness.h"

#include <imagehlp.h>

#include <cctype>
#include <cstring>

namespace e2e {
namespace {

namespace fs = std::filesystem;

const fs::path Program = ProgramPath();

std::string ReadFileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
T At(const std::string& image, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= image.size()) std::memcpy(&value, image.data() + offset, sizeof(T));
    return value;
}

class ImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = ReadFileBytes(Program);
        ASSERT_GT(image_.size(), 4096u);
        const auto dos = At<IMAGE_DOS_HEADER>(image_, 0);
        ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
        headersOffset_ = static_cast<size_t>(dos.e_lfanew);
        headers_ = At<IMAGE_NT_HEADERS64>(image_, headersOffset_);
        ASSERT_EQ(headers_.Signature, IMAGE_NT_SIGNATURE);
    }

    // File offset of a relative virtual address, through the section table.
    size_t OffsetOf(DWORD rva) const {
        const size_t sections =
            headersOffset_ + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + headers_.FileHeader.SizeOfOptionalHeader;
        for (WORD i = 0; i < headers_.FileHeader.NumberOfSections; ++i) {
            const auto section = At<IMAGE_SECTION_HEADER>(image_, sections + i * sizeof(IMAGE_SECTION_HEADER));
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData)
                return rva - section.VirtualAddress + section.PointerToRawData;
        }
        ADD_FAILURE() << "RVA outside every section: " << rva;
        return image_.size();
    }

    std::string image_;
    size_t headersOffset_ = 0;
    IMAGE_NT_HEADERS64 headers_{};
};

TEST_F(ImageTest, IsA64BitConsoleProgramImportingSystemDllsOnly) {
    EXPECT_EQ(headers_.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(headers_.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_EQ(headers_.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);

    const IMAGE_DATA_DIRECTORY imports = headers_.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    ASSERT_NE(imports.VirtualAddress, 0u);
    std::vector<std::string> names;
    for (size_t entry = OffsetOf(imports.VirtualAddress);; entry += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto descriptor = At<IMAGE_IMPORT_DESCRIPTOR>(image_, entry);
        if (descriptor.Name == 0) break;
        std::string name = image_.c_str() + OffsetOf(descriptor.Name);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(name);
    }
    EXPECT_FALSE(names.empty());
    for (const std::string& name : names) {
        EXPECT_NE(name.rfind("lib", 0), 0u) << name << " is a MinGW runtime DLL";
        EXPECT_TRUE(fs::exists(SystemDirectory() / name)) << name << " is not a system DLL";
    }
}

BOOL CALLBACK CountLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found) {
    reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
    return TRUE;
}

// The manifest resource (type 24, id 1, language 1033) as text; empty when
// the image has none.
std::string ManifestText() {
    const HMODULE module = LoadLibraryExW(Program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return {};
    std::string manifest;
    if (const HRSRC resource = FindResourceExW(module, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1), 1033))
        manifest.assign(static_cast<const char*>(LockResource(LoadResource(module, resource))),
                        SizeofResource(module, resource));
    FreeLibrary(module);
    return manifest;
}

TEST(ManifestTest, RequestsElevationAsResource24Id1Language1033) {
    const HMODULE module = LoadLibraryExW(Program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    std::vector<WORD> languages;
    EnumResourceLanguagesW(module, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1), CountLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(languages, std::vector<WORD>{1033});
    FreeLibrary(module);

    const std::string manifest = ManifestText();
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"requireAdministrator\" uiAccess=\"false\"/>"),
              std::string::npos)
        << manifest;
}

TEST(VersionTest, NamesTheProgramAndItsVersion) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(Program.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(Program.c_str(), 0, size, info.data()));
    const auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT length = 0;
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        return VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) && value
                   ? std::wstring(value)
                   : std::wstring();
    };
    EXPECT_EQ(text(L"FileDescription"), L"Kestrovan RX3617LQ PCL printer driver uninstaller");
    EXPECT_EQ(text(L"ProductName"), L"Kestrovan printer driver uninstaller");

    // Every version field carries the project's version (CMakeLists.txt).
    const std::wstring expected = FromUtf8(KESTROVAN_PROJECT_VERSION) + L".0";
    EXPECT_EQ(text(L"FileVersion"), expected);
    EXPECT_EQ(text(L"ProductVersion"), expected);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed);
    const auto quad = [](DWORD high, DWORD low) {
        return std::to_wstring(HIWORD(high)) + L"." + std::to_wstring(LOWORD(high)) + L"." +
               std::to_wstring(HIWORD(low)) + L"." + std::to_wstring(LOWORD(low));
    };
    EXPECT_EQ(quad(fixed->dwFileVersionMS, fixed->dwFileVersionLS), expected);
    EXPECT_EQ(quad(fixed->dwProductVersionMS, fixed->dwProductVersionLS), expected);
}

TEST(ManifestTest, AssemblyVersionIsTheProjectVersion) {
    const std::string manifest = ManifestText();
    const std::string identity =
        std::string("name=\"Kestrovan.Uninstall\" version=\"") + KESTROVAN_PROJECT_VERSION + ".0\"";
    EXPECT_NE(manifest.find(identity), std::string::npos) << manifest;
}

// The header's checksum is the one the image's bytes give; a build that
// fixes the time stamp must not leave it stale.
TEST_F(ImageTest, ChecksumInTheHeaderMatchesTheImage) {
    DWORD inHeader = 0;
    DWORD computed = 0;
    ASSERT_EQ(MapFileAndCheckSumW(Program.c_str(), &inHeader, &computed), CHECKSUM_SUCCESS);
    EXPECT_NE(inHeader, 0u);
    EXPECT_EQ(inHeader, computed);
}

}  // namespace
}  // namespace e2e
