// The built quervalis.exe, read from the file: its resources, and no symbols in a
// release build.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "test_support.h"

namespace {

// The program's file, loaded for its resources only.
class ProgramResources : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string path = test::BuildFolder() + "app\\quervalis.exe";
        module_ = LoadLibraryExA(path.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << path;
    }
    void TearDown() override { FreeLibrary(module_); }

    // The bytes of one resource; empty when it is missing.
    std::string Resource(LPCWSTR type, WORD id) const {
        HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
        if (found == nullptr) {
            return {};
        }
        const auto* data = static_cast<const char*>(LockResource(LoadResource(module_, found)));
        return std::string(data, SizeofResource(module_, found));
    }

    HMODULE module_ = nullptr;
};

// Reads the fields of a resource in order.
class Reader {
  public:
    explicit Reader(const std::string& data) : data_(data) {}
    template <class T>
    T Next() {
        T value{};
        if (offset_ + sizeof(T) <= data_.size()) {
            std::memcpy(&value, data_.data() + offset_, sizeof(T));
        }
        offset_ += sizeof(T);
        return value;
    }
    // A zero-terminated UTF-16 text.
    std::wstring Text() {
        std::wstring text;
        for (wchar_t c = Next<wchar_t>(); c != L'\0' && offset_ <= data_.size();
             c = Next<wchar_t>()) {
            text += c;
        }
        return text;
    }
    void AlignToDword() { offset_ = (offset_ + 3) & ~std::size_t{3}; }

  private:
    const std::string& data_;
    std::size_t offset_ = 0;
};

LPCWSTR Type(const char* type) {
    return reinterpret_cast<LPCWSTR>(type);  // the integer resource types of <winuser.h>
}

TEST_F(ProgramResources, Dialog100WithItsOneTextBox) {
    const std::string dialog = Resource(Type(RT_DIALOG), 100);
    ASSERT_FALSE(dialog.empty());
    Reader r(dialog);
    EXPECT_EQ(r.Next<WORD>(), 1);       // extended template
    EXPECT_EQ(r.Next<WORD>(), 0xFFFF);  // its signature
    r.Next<DWORD>();                    // help id
    EXPECT_EQ(r.Next<DWORD>(), DWORD{WS_EX_APPWINDOW});
    EXPECT_EQ(r.Next<DWORD>(), DWORD{DS_SETFONT | DS_FIXEDSYS | WS_VISIBLE | WS_CAPTION |
                                     WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX});
    EXPECT_EQ(r.Next<WORD>(), 1);  // controls
    EXPECT_EQ(r.Next<short>(), 0);
    EXPECT_EQ(r.Next<short>(), 0);
    EXPECT_EQ(r.Next<short>(), 360);
    EXPECT_EQ(r.Next<short>(), 310);
    EXPECT_EQ(r.Text(), L"");  // no menu
    EXPECT_EQ(r.Text(), L"");  // the standard dialog class
    EXPECT_EQ(r.Text(), L"");  // empty caption
    EXPECT_EQ(r.Next<WORD>(), 8);
    EXPECT_EQ(r.Next<WORD>(), FW_NORMAL);
    EXPECT_EQ(r.Next<BYTE>(), 0);  // not italic
    EXPECT_EQ(r.Next<BYTE>(), DEFAULT_CHARSET);
    EXPECT_EQ(r.Text(), L"Consolas");

    r.AlignToDword();
    r.Next<DWORD>();  // help id
    EXPECT_EQ(r.Next<DWORD>(), DWORD{WS_EX_TRANSPARENT});
    EXPECT_EQ(r.Next<DWORD>(),
              DWORD{WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | ES_MULTILINE |
                    ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_NOHIDESEL | ES_READONLY});
    EXPECT_EQ(r.Next<short>(), 0);
    EXPECT_EQ(r.Next<short>(), 0);
    EXPECT_EQ(r.Next<short>(), 360);
    EXPECT_EQ(r.Next<short>(), 310);
    EXPECT_EQ(r.Next<DWORD>(), 1010u);
    EXPECT_EQ(r.Next<WORD>(), 0xFFFF);  // a predefined class:
    EXPECT_EQ(r.Next<WORD>(), 0x0081);  // the edit control
    EXPECT_EQ(r.Text(), L"");

    // The dynamic layout: the text box grows with the dialog and does not move.
    const std::string layout = Resource(L"AFX_DIALOG_LAYOUT", 100);
    Reader l(layout);
    EXPECT_EQ(layout.size(), 5 * sizeof(WORD));
    EXPECT_EQ(l.Next<WORD>(), 0);
    EXPECT_EQ(l.Next<WORD>(), 0);
    EXPECT_EQ(l.Next<WORD>(), 0);
    EXPECT_EQ(l.Next<WORD>(), 100);
    EXPECT_EQ(l.Next<WORD>(), 100);
}

TEST_F(ProgramResources, CaptionString101) {
    wchar_t text[64] = {};
    EXPECT_EQ(LoadStringW(module_, 101, text, 64), 9);
    EXPECT_STREQ(text, L"Quervalis");
}

TEST_F(ProgramResources, IconGroup199HasOne64By64ImageOf32Bits) {
    const std::string group = Resource(Type(RT_GROUP_ICON), 199);
    ASSERT_FALSE(group.empty());
    Reader r(group);
    EXPECT_EQ(r.Next<WORD>(), 0);  // reserved
    EXPECT_EQ(r.Next<WORD>(), 1);  // icons
    EXPECT_EQ(r.Next<WORD>(), 1);  // images
    EXPECT_EQ(r.Next<BYTE>(), 64);
    EXPECT_EQ(r.Next<BYTE>(), 64);
    r.Next<BYTE>();  // colour count
    r.Next<BYTE>();  // reserved
    r.Next<WORD>();  // planes
    EXPECT_EQ(r.Next<WORD>(), 32);
}

TEST_F(ProgramResources, Manifest) {
    const std::string manifest = Resource(Type(RT_MANIFEST), 1);
    ASSERT_FALSE(manifest.empty());
    for (const char* part : {
             R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
             R"(processorArchitecture="amd64")",
             R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
             R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">)"
             R"(true</dpiAware>)",
         }) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    }
}

#ifdef QV_RELEASE_BUILD
// The release program carries no symbol table.
TEST(ProgramFile, ReleaseProgramIsStripped) {
    IMAGE_NT_HEADERS64 headers{};
    ASSERT_TRUE(test::ReadProgramHeaders(test::BuildFolder() + "app\\quervalis.exe", headers));
    EXPECT_EQ(headers.FileHeader.PointerToSymbolTable, 0u);
    EXPECT_EQ(headers.FileHeader.NumberOfSymbols, 0u);
}
#endif

}  // namespace
