/*
 * Builds the report's lines about the running program and finds the operating system's name. The
 * name comes from a chain of sources, each asked only when the one before gave an empty text: WMI,
 * then the registry, then version tests against a table. ComputeOsName holds that order and takes
 * its sources as callables, which SystemOsNameSources fills with the real queries. The program's
 * path and the system's name are each worked out on first use and kept in a function-local static
 * for later calls.
 */
#include "report/host_info.h"

#include <windows.h>
#include <wbemidl.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "report/program_identity.h"
#include "report/registry_text.h"
#include "report/report_text.h"
#include "report/win_owners.h"

namespace {
// Counted in wide characters, not bytes, as GetModuleFileNameW expects.
constexpr DWORD kModuleNameBufferSize = 4096;
constexpr DWORD kProductNameBufferSize = 512;

// The program's path through the wide calls: in a folder the ANSI code page cannot
// spell (a user's Downloads under a name in another script), the narrow name holds
// question marks and names no file, so the program's own folder would never be
// searched. The path lines still print its 8-bit text.
PathInfo BuildProgramPathInfo() {
    std::vector<wchar_t> buffer(kModuleNameBufferSize, L'\0');
    // The result is 0 on failure and the buffer size when the path was cut off. Both are valid
    // bounds for the wcsnlen below, so a failure gives an empty path, which PrintApplicationLines
    // turns into its placeholder texts.
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), kModuleNameBufferSize);
    return PathInfo(std::wstring(buffer.data(),
                                 wcsnlen(buffer.data(), std::min(length, kModuleNameBufferSize))));
}

// A WMI property's text in the ANSI code page; empty when it holds no text.
std::string AnsiText(const VARIANT& value) {
    if (value.vt != VT_BSTR || value.bstrVal == nullptr) {
        return {};
    }
    // A BSTR carries its own length, so SysStringLen is used rather than a search for a
    // terminating zero.
    return AnsiFromWide(std::wstring_view(value.bstrVal, SysStringLen(value.bstrVal)));
}

// Reads one text property of a WMI object into text; leaves text alone when it fails.
void ReadWmiProperty(IWbemClassObject* object, const wchar_t* name, std::string& text) {
    VARIANT value;
    VariantInit(&value);
    // A property that is read but holds no text, such as VT_NULL, still counts as success and sets
    // text to empty.
    if (SUCCEEDED(object->Get(name, 0, &value, nullptr, nullptr))) {
        text = AnsiText(value);
        // Frees the BSTR that Get stored in value; AnsiText has already made its own copy.
        VariantClear(&value);
    }
}

// Connects to WMI's ROOT\CIMV2 namespace; on failure nothing is held.
bool ConnectWmi(kx::ComPtr<IWbemLocator>& locator, kx::ComPtr<IWbemServices>& services) {
    if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                locator.PutVoid()))) {
        return false;
    }
    const kx::UniqueBstr wmiNamespace(SysAllocString(L"ROOT\\CIMV2"));
    if (FAILED(locator->ConnectServer(wmiNamespace.Get(), nullptr, nullptr, nullptr, 0, nullptr,
                                      nullptr, services.Put()))) {
        locator.Reset();
        return false;
    }
    // WMI runs in another process and acts for the caller, so the proxy must allow impersonation
    // before ExecQuery is called through it.
    if (FAILED(CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                 RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                 EOAC_NONE))) {
        services.Reset();
        locator.Reset();
        return false;
    }
    return true;
}

// One rung of the ladder below: the lowest version and service pack that earn the name.
struct VersionRow {
    std::uint16_t major;
    std::uint16_t minor;
    std::uint16_t servicePack;
    const char* name;
};

// The first row whose version the system reaches names it.
constexpr VersionRow kVersionLadder[] = {
    {6, 3, 0, "Windows 8.1"},    {6, 2, 0, "Windows 8"},         {6, 1, 1, "Windows 7 SP1"},
    {6, 1, 0, "Windows 7"},      {6, 0, 2, "Windows Vista SP2"}, {6, 0, 1, "Windows Vista SP1"},
    {6, 0, 0, "Windows Vista"},  {5, 1, 3, "Windows XP SP3"},    {5, 1, 2, "Windows XP SP2"},
    {5, 1, 1, "Windows XP SP1"}, {5, 1, 0, "Windows XP"},
};
}  // namespace

// The static is initialised once even when several threads arrive together, and the reference
// stays valid until the process's statics are destroyed.
const PathInfo& GetProgramPathInfo() {
    static const PathInfo info = BuildProgramPathInfo();
    return info;
}

void PrintApplicationLines(const PathInfo& info) {
    // An empty name or folder is replaced here, so the printed lines keep their shape when the
    // path could not be read.
    const std::string name = info.fileName.empty() ? "<unable to get app name>" : info.fileName;
    const std::string path = info.folder.empty() ? "<unable to get app path>" : info.folder;
    kx::PrintLine("Application: " + name + " (" + std::to_string(kx::kProgramBitness) + "-bit)");
    kx::PrintLine("  version: " + std::to_string(kx::kProgramVersionMajor) + "." +
                  std::to_string(kx::kProgramVersionMinor) + "." +
                  std::to_string(kx::kProgramVersionPatch));
    kx::PrintLine("  path: '" + path + "'");
}

void PrintApplicationInfo() {
    PrintApplicationLines(GetProgramPathInfo());
}

std::string QueryWmiOsName(ComSecurityInitializer initializeSecurity) {
    // Declared so that they go in this order: the services, the locator, the
    // enumerator, then COM itself.
    const kx::ComInitialization com(COINIT_MULTITHREADED);
    kx::ComPtr<IEnumWbemClassObject> enumerator;
    kx::ComPtr<IWbemLocator> locator;
    kx::ComPtr<IWbemServices> services;
    if (!com.Succeeded()) {
        return {};
    }
    // The -1 lets COM choose the authentication services. This setting can be made only once per
    // process, so a refusal here ends the WMI attempt and ComputeOsName moves on to the registry.
    if (FAILED(initializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr))) {
        return {};
    }
    if (!ConnectWmi(locator, services)) {
        return {};
    }
    const kx::UniqueBstr language(SysAllocString(L"WQL"));
    const kx::UniqueBstr query(SysAllocString(L"SELECT * FROM Win32_OperatingSystem"));
    // With these flags the call returns before the results are ready, and the enumerator can be
    // walked only once, forwards. A failure of the query itself may therefore show up only in
    // Next.
    if (FAILED(services->ExecQuery(language.Get(), query.Get(),
                                   WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                   enumerator.Put())) ||
        !enumerator) {
        return {};
    }

    std::string caption;
    std::string version;
    for (;;) {
        // Declared inside the loop so that each round starts with an empty pointer and releases
        // its object at the end.
        kx::ComPtr<IWbemClassObject> object;
        ULONG returned = 0;
        enumerator->Next(static_cast<long>(WBEM_INFINITE), 1, object.Put(), &returned);
        // The count decides, not the HRESULT: both the end of the results and an error deliver no
        // object and end the loop, keeping what was read so far.
        if (returned == 0 || !object) {
            break;
        }
        // The first non-empty value wins; a later object only fills in what is still missing.
        if (caption.empty()) {
            ReadWmiProperty(object.Get(), L"Caption", caption);
        }
        if (version.empty()) {
            ReadWmiProperty(object.Get(), L"Version", version);
        }
    }
    return JoinWmiOsName(caption, version);
}

std::string JoinWmiOsName(const std::string& caption, const std::string& version) {
    // Returning caption covers both cases: a version without a caption gives an empty text, which
    // sends ComputeOsName to its next source.
    if (caption.empty() || version.empty()) {
        return caption;
    }
    return caption + " (" + version + ")";
}

std::string ReadProductName(const char* subKey) {
    kx::UniqueHkey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) {
        return {};
    }
    std::string text;
    // The result can be ignored because text is set only on success and otherwise stays empty.
    QueryRegistryText(key.Get(), "ProductName", kProductNameBufferSize, text);
    return text;
}

bool IsWorkstation() {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    info.wProductType = VER_NT_WORKSTATION;
    // Only the product type is compared, and for equality, so a domain controller and a plain
    // server both give false.
    const DWORDLONG conditions = VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL);
    return VerifyVersionInfoW(&info, VER_PRODUCT_TYPE, conditions) != FALSE;
}

bool IsVersionAtLeast(std::uint16_t major, std::uint16_t minor, std::uint16_t servicePackMajor) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    info.wServicePackMajor = servicePackMajor;
    DWORDLONG conditions = 0;
    // The three tests work as one ordered comparison: minor counts only when major is equal, and
    // the service pack only when both are. Version 6.2 without a service pack therefore passes a
    // test for 6.1 SP1.
    conditions = VerSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                              conditions) != FALSE;
}

kx::OsNameSources SystemOsNameSources() {
    kx::OsNameSources sources;
    // The lambdas apply the default arguments, which a pointer to the function would not carry;
    // the two assignments further down need none.
    sources.queryWmi = [] { return QueryWmiOsName(); };
    sources.readProductName = [] { return ReadProductName(); };
    sources.isWorkstation = IsWorkstation;
    sources.isVersionAtLeast = IsVersionAtLeast;
    return sources;
}

std::string ComputeOsName(const kx::OsNameSources& sources) {
    std::string name = sources.queryWmi();
    if (!name.empty()) {
        return name;
    }
    name = sources.readProductName();
    if (!name.empty()) {
        return name;
    }
    // Must come before the ladder: server and workstation releases share version numbers, so a
    // server at 6.1 would otherwise be named Windows 7.
    if (!sources.isWorkstation()) {
        return "Windows Server";
    }
    // The rows run from newest to oldest because each test means "at least". On 6.1 SP1 the rows
    // 6.3 and 6.2 fail and 6.1 SP1 matches; were 6.1 without a service pack listed first, it would
    // match and hide the service pack.
    for (const VersionRow& row : kVersionLadder) {
        if (sources.isVersionAtLeast(row.major, row.minor, row.servicePack)) {
            return row.name;
        }
    }
    return "Unknown OS version";
}

std::string GetOsName() {
    // Keeping the result also matters for correctness: a second WMI attempt would find COM
    // security already set and fail.
    static const std::string name = ComputeOsName(SystemOsNameSources());
    return name;
}
