// The module DLL as Windows and the host see it: loaded with LoadLibrary,
// its resources found through the resource API, its export and import
// tables read from the mapped image.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Paths from the build are Unix paths when the tests run under Wine, whose
// drive Z: is the Unix root.
std::string windows_path(std::string path)
{
    if (!path.empty() && path.front() == '/') {
        path.insert(0, "Z:");
    }
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

constexpr WORD english_us = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
static_assert(english_us == 1033);

// The bytes that tell the host the module is one of its factory modules:
// three lines, two-space indentation, each line closed by CRLF.
constexpr std::string_view expected_properties =
    "{\r\n"
    "  \"z52factoryexternal\" : \"yes\"\r\n"
    "}\r\n";

class ModuleDll : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        module_ = LoadLibraryA(windows_path(VESK_MODULE_PATH).c_str());
    }
    static void TearDownTestSuite()
    {
        if (module_ != nullptr) {
            FreeLibrary(module_);
            module_ = nullptr;
        }
    }
    void SetUp() override
    {
        ASSERT_NE(module_, nullptr) << "LoadLibrary failed for " << VESK_MODULE_PATH
                                    << ", error " << GetLastError();
    }

    // The resource's bytes, or nothing when it is missing.
    static std::string_view resource_bytes(HRSRC found)
    {
        if (found == nullptr) {
            return {};
        }
        HGLOBAL loaded = LoadResource(module_, found);
        const void *data = loaded != nullptr ? LockResource(loaded) : nullptr;
        if (data == nullptr) {
            return {};
        }
        return {static_cast<const char *>(data), SizeofResource(module_, found)};
    }

    static const unsigned char *image() { return reinterpret_cast<const unsigned char *>(module_); }

    static const IMAGE_NT_HEADERS64 &nt_headers()
    {
        const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image());
        return *reinterpret_cast<const IMAGE_NT_HEADERS64 *>(image() + dos->e_lfanew);
    }

    static const IMAGE_DATA_DIRECTORY &directory(int index)
    {
        return nt_headers().OptionalHeader.DataDirectory[index];
    }

    template <typename T>
    static const T *at(DWORD rva)
    {
        return reinterpret_cast<const T *>(image() + rva);
    }

    static HMODULE module_;
};

HMODULE ModuleDll::module_ = nullptr;

BOOL CALLBACK collect_language(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR out)
{
    reinterpret_cast<std::vector<WORD> *>(out)->push_back(language);
    return TRUE;
}

BOOL CALLBACK count_name(HMODULE, LPCSTR, LPSTR, LONG_PTR out)
{
    ++*reinterpret_cast<int *>(out);
    return TRUE;
}

TEST_F(ModuleDll, IsA64BitDllWithTheHostsEntry)
{
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image());
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    ASSERT_EQ(nt_headers().Signature, IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt_headers().FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_NE(nt_headers().FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
    EXPECT_EQ(nt_headers().OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_NE(GetProcAddress(module_, "ext_main"), nullptr);
}

TEST_F(ModuleDll, PropertyResourceHoldsExactlyTheFactoryJsonInEnglishUS)
{
    HRSRC found = FindResourceExA(module_, "Z52OBJECTPROPERTIES", "Z52OBJECTPROPERTIES", english_us);
    ASSERT_NE(found, nullptr) << "error " << GetLastError();
    const std::string_view bytes = resource_bytes(found);
    EXPECT_EQ(bytes.size(), expected_properties.size());
    EXPECT_EQ(std::string(bytes), std::string(expected_properties));

    // 1033 is its one language: a host that asks for another gets nothing
    // more specific, and no neutral copy stands in for it.
    std::vector<WORD> languages;
    ASSERT_TRUE(EnumResourceLanguagesA(module_, "Z52OBJECTPROPERTIES", "Z52OBJECTPROPERTIES",
                                       collect_language, reinterpret_cast<LONG_PTR>(&languages)));
    EXPECT_EQ(languages, std::vector<WORD>{english_us});

    int names = 0;
    EnumResourceNamesA(module_, "Z52OBJECTPROPERTIES", count_name, reinterpret_cast<LONG_PTR>(&names));
    EXPECT_EQ(names, 1);
}

TEST_F(ModuleDll, ResourceTypeAndNameAreMatchedWithoutRegardToCase)
{
    // Windows keeps string resource names in capitals and matches them
    // without regard to case; the host may ask either way.
    HRSRC found = FindResourceExA(module_, "z52objectproperties", "Z52ObjectProperties", english_us);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(resource_bytes(found), expected_properties);
}

TEST_F(ModuleDll, VersionResourceCarriesTheProjectVersion)
{
    ASSERT_NE(FindResourceA(module_, MAKEINTRESOURCEA(VS_VERSION_INFO), MAKEINTRESOURCEA(16)), nullptr);

    const std::string path = windows_path(VESK_MODULE_PATH);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "error " << GetLastError();
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixed_size = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &fixed_size));
    ASSERT_GE(fixed_size, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD ms = (DWORD{VESK_VERSION_MAJOR} << 16) | DWORD{VESK_VERSION_MINOR};
    const DWORD ls = (DWORD{VESK_VERSION_PATCH} << 16) | DWORD{VESK_VERSION_TWEAK};
    EXPECT_EQ(fixed->dwFileVersionMS, ms);
    EXPECT_EQ(fixed->dwFileVersionLS, ls);
    EXPECT_EQ(fixed->dwProductVersionMS, ms);
    EXPECT_EQ(fixed->dwProductVersionLS, ls);
    EXPECT_EQ(fixed->dwFileType, DWORD{VFT_DLL});

    const auto text = [&](const char *key) {
        const std::string query = std::string("\\StringFileInfo\\040904B0\\") + key;
        char *value = nullptr;
        UINT length = 0;
        if (!VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void **>(&value), &length) ||
            value == nullptr) {
            return std::string("<missing>");
        }
        return std::string(value);
    };
    EXPECT_EQ(text("FileVersion"), VESK_VERSION);
    EXPECT_EQ(text("ProductVersion"), VESK_VERSION);
    EXPECT_EQ(text("ProductName"), "veskforward");
    EXPECT_NE(text("FileDescription"), "<missing>");
    EXPECT_FALSE(text("FileDescription").empty());
}

TEST_F(ModuleDll, ManifestAsksForNoElevation)
{
    int manifests = 0;
    EnumResourceNamesA(module_, MAKEINTRESOURCEA(24), count_name, reinterpret_cast<LONG_PTR>(&manifests));
    EXPECT_EQ(manifests, 1) << "one manifest, and no second one from the toolchain";

    // Resource 2: the manifest that Windows reads for a DLL.
    const std::string_view manifest =
        resource_bytes(FindResourceA(module_, MAKEINTRESOURCEA(2), MAKEINTRESOURCEA(24)));
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find("requestedExecutionLevel"), std::string_view::npos);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string_view::npos);
    EXPECT_EQ(manifest.find("requireAdministrator"), std::string_view::npos);
    EXPECT_EQ(manifest.find("highestAvailable"), std::string_view::npos);
}

TEST_F(ModuleDll, ExportsExtMainAlone)
{
    const IMAGE_DATA_DIRECTORY &dir = directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    const auto *exports = at<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
    EXPECT_EQ(exports->NumberOfFunctions, 1u);
    ASSERT_EQ(exports->NumberOfNames, 1u);
    const auto *names = at<DWORD>(exports->AddressOfNames);
    EXPECT_STREQ(at<char>(names[0]), "ext_main");

    // The one exported address is the entry that GetProcAddress finds.
    const auto *ordinals = at<WORD>(exports->AddressOfNameOrdinals);
    const auto *functions = at<DWORD>(exports->AddressOfFunctions);
    const auto *entry = image() + functions[ordinals[0]];
    EXPECT_EQ(reinterpret_cast<FARPROC>(const_cast<unsigned char *>(entry)),
              GetProcAddress(module_, "ext_main"));
}

TEST_F(ModuleDll, ImportsOnlyTheHostApiAndSystemDlls)
{
    const IMAGE_DATA_DIRECTORY &dir = directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    std::vector<std::string> imported;
    for (const auto *d = at<IMAGE_IMPORT_DESCRIPTOR>(dir.VirtualAddress); d->Name != 0; ++d) {
        imported.push_back(at<char>(d->Name));
    }
    EXPECT_EQ(directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).VirtualAddress, 0u)
        << "no delay-loaded imports";

    const std::string host_api = lower(VESK_HOST_API_DLL);
    EXPECT_NE(std::find_if(imported.begin(), imported.end(),
                           [&](const std::string &n) { return lower(n) == host_api; }),
              imported.end())
        << "the module imports the host's operations from " << VESK_HOST_API_DLL;

    char system_dir[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(system_dir, MAX_PATH), 0u);
    for (const std::string &name : imported) {
        if (lower(name) == host_api) {
            continue;
        }
        // The compiler's runtime DLLs would be the usual stowaways.
        EXPECT_NE(lower(name).rfind("lib", 0), 0u) << name << " is not a system DLL";
        const std::string in_system = std::string(system_dir) + "\\" + name;
        EXPECT_NE(GetFileAttributesA(in_system.c_str()), INVALID_FILE_ATTRIBUTES)
            << name << " is neither the host API DLL nor in " << system_dir;
    }
}

}  // namespace
