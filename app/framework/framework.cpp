/*
 * Runs modal dialogs on plain Win32 windows for one registered application object. AfxWinMain
 * stores the instance and calls the application's InitInstance, from which a dialog's DoModal can
 * create its window and pump messages. DialogProc ties the window to its C++ object at
 * WM_INITDIALOG; from then on messages pass through SubclassProc, WindowProc and OnWndMsg, and
 * what these leave unhandled reaches the window's former procedure through Default. The
 * application object must exist before AfxWinMain is called.
 */
#include "app/framework/framework.h"

#include <algorithm>

namespace {
CWinApp* g_app = nullptr;
HINSTANCE g_resourceInstance = nullptr;

const wchar_t kWindowProperty[] = L"kx.CWnd";
// The layout resource type of the framework's dialogs.
const wchar_t kDialogLayoutType[] = L"AFX_DIALOG_LAYOUT";
}  // namespace

HINSTANCE AfxGetResourceHandle() {
    return g_resourceInstance != nullptr ? g_resourceInstance : ::GetModuleHandleW(nullptr);
}

CWinApp* AfxGetApp() {
    return g_app;
}

std::wstring AfxLoadString(UINT id) {
    const wchar_t* text = nullptr;
    // With a buffer size of 0 the call hands out a pointer to the resource itself.
    const int length =
        ::LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) {
        return {};
    }
    return std::wstring(text, static_cast<size_t>(length));
}

// ---- CWnd -------------------------------------------------------------------

LRESULT CWnd::Default() {
    if (m_superProc == nullptr) {
        return ::DefWindowProcW(m_hWnd, m_current.message, m_current.wParam, m_current.lParam);
    }
    return ::CallWindowProcW(m_superProc, m_hWnd, m_current.message, m_current.wParam,
                             m_current.lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (OnWndMsg(message, wParam, lParam, &result)) {
        return result;
    }
    return Default();
}

bool CWnd::OnWndMsg(UINT, WPARAM, LPARAM, LRESULT*) {
    return false;
}

// The property is set before the procedure is swapped, because SubclassProc finds its object
// through it. It holds a raw pointer, so the object must outlive the window.
void CWnd::Subclass(HWND hwnd) {
    m_hWnd = hwnd;
    ::SetPropW(hwnd, kWindowProperty, this);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the window's procedure comes back as a LONG_PTR
    m_superProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::SubclassProc)));
}

LRESULT CALLBACK CWnd::SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* window = static_cast<CWnd*>(::GetPropW(hwnd, kWindowProperty));
    if (window == nullptr) {
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    // Messages nest (a handler may send another); keep the outer one for Default().
    const CurrentMessage outer = window->m_current;
    window->m_current = {message, wParam, lParam};
    const WNDPROC superProc = window->m_superProc;
    LRESULT result = window->WindowProc(message, wParam, lParam);
    window->m_current = outer;
    // WM_NCDESTROY is the last message a window gets. The ties are cut only after its handlers
    // have run, so that Default() could still reach the old procedure. Clearing m_hWnd keeps
    // DoModal and the destructor from destroying the window twice.
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(superProc));
        ::RemovePropW(hwnd, kWindowProperty);
        window->m_superProc = nullptr;
        window->m_hWnd = nullptr;
    }
    return result;
}

// ---- DynamicLayout ------------------------------------------------------------

namespace kx {

bool DynamicLayout::Load(HWND dialog, HINSTANCE instance, UINT templateId) {
    m_items.clear();
    HRSRC resource = ::FindResourceW(instance, MAKEINTRESOURCEW(templateId), kDialogLayoutType);
    if (resource == nullptr) {
        return false;
    }
    HGLOBAL loaded = ::LoadResource(instance, resource);
    const auto* words = static_cast<const WORD*>(::LockResource(loaded));
    const DWORD size = ::SizeofResource(instance, resource);
    if (words == nullptr || size < sizeof(WORD) || words[0] != 0) {
        return false;  // only version 0 of the record is known
    }
    const size_t wordCount = size / sizeof(WORD);
    RECT client{};
    ::GetClientRect(dialog, &client);
    // Resize measures from this size, so Load must run before the dialog changes size.
    m_initialClient = {client.right - client.left, client.bottom - client.top};

    // One record of four percentages per child control, in the controls' order.
    size_t next = 1;
    // Word 0 is the version, so records start at word 1. An 18-byte resource has 9 words: records
    // begin at 1 and 5, and at 9 the test 9 + 4 <= 9 fails. Children beyond the last record get no
    // item and are left alone.
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr && next + 4 <= wordCount;
         child = ::GetWindow(child, GW_HWNDNEXT), next += 4) {
        Item item{};
        item.control = child;
        ::GetWindowRect(child, &item.initial);
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&item.initial), 2);
        item.moveX = std::min<WORD>(words[next], 100);
        item.moveY = std::min<WORD>(words[next + 1], 100);
        item.sizeX = std::min<WORD>(words[next + 2], 100);
        item.sizeY = std::min<WORD>(words[next + 3], 100);
        m_items.push_back(item);
    }
    return true;
}

// Works from the initial rectangles, not the current ones, so rounding does not add up over many
// size changes. With dx = 50, a control with moveX 100 and sizeX 0 shifts right by 50; one with
// moveX 0 and sizeX 50 widens by 25. A negative dx reverses this, and a width or height below 0 is
// raised to 0.
void DynamicLayout::Resize(HWND dialog) const {
    if (m_items.empty()) {
        return;
    }
    RECT client{};
    ::GetClientRect(dialog, &client);
    const LONG dx = (client.right - client.left) - m_initialClient.cx;
    const LONG dy = (client.bottom - client.top) - m_initialClient.cy;
    for (const Item& item : m_items) {
        const LONG x = item.initial.left + dx * item.moveX / 100;
        const LONG y = item.initial.top + dy * item.moveY / 100;
        const LONG width = (item.initial.right - item.initial.left) + dx * item.sizeX / 100;
        const LONG height = (item.initial.bottom - item.initial.top) + dy * item.sizeY / 100;
        ::SetWindowPos(item.control, nullptr, x, y, std::max<LONG>(width, 0),
                       std::max<LONG>(height, 0), SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

}  // namespace kx

// ---- CDialog ------------------------------------------------------------------

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_parent(parent) {}

// Covers a window that still exists when the object goes. Messages sent by its destruction reach
// CDialog's handlers, not a derived class's, since the derived part is already gone.
CDialog::~CDialog() {
    if (m_hWnd != nullptr) {
        ::DestroyWindow(m_hWnd);
    }
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM, LPARAM lParam) {
    if (message != WM_INITDIALOG) {
        return FALSE;  // everything else goes through the subclassed procedure
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr): WM_INITDIALOG carries DoModal's dialog
    auto* dialog = reinterpret_cast<CDialog*>(lParam);
    dialog->Subclass(hwnd);
    return dialog->OnInitDialog();
}

INT_PTR CDialog::DoModal() {
    HINSTANCE instance = AfxGetResourceHandle();
    HRSRC resource = ::FindResourceW(instance, MAKEINTRESOURCEW(m_templateId),
                                     reinterpret_cast<LPCWSTR>(RT_DIALOG));
    if (resource == nullptr) {
        return -1;
    }
    auto* dialogTemplate =
        static_cast<LPCDLGTEMPLATEW>(::LockResource(::LoadResource(instance, resource)));
    HWND owner = m_parent != nullptr ? m_parent->GetSafeHwnd() : nullptr;
    m_endRequested = false;
    // Stays -1 when the loop ends without EndDialog, on WM_QUIT or a GetMessageW error.
    m_result = -1;
    HWND hwnd = ::CreateDialogIndirectParamW(instance, dialogTemplate, owner, &CDialog::DialogProc,
                                             reinterpret_cast<LPARAM>(this));
    if (hwnd == nullptr) {
        return -1;
    }
    if (owner != nullptr) {
        ::EnableWindow(owner, FALSE);
    }

    MSG msg{};
    // The flag is tested between messages, so the handler that called EndDialog finishes before
    // the window is destroyed below.
    while (!m_endRequested) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));  // leave WM_QUIT to the caller
            break;
        }
        if (got < 0) {
            break;
        }
        if (!PreTranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }

    // The owner is enabled before the dialog is destroyed; while disabled it could not be
    // activated, and Windows might activate another program's window instead.
    if (owner != nullptr) {
        ::EnableWindow(owner, TRUE);
    }
    if (m_hWnd != nullptr) {
        ::DestroyWindow(m_hWnd);
    }
    return m_result;
}

// An override must call this, or the layout has no items and WM_SIZE moves nothing. TRUE lets
// Windows set the initial focus.
BOOL CDialog::OnInitDialog() {
    m_layout.Load(m_hWnd, AfxGetResourceHandle(), m_templateId);
    return TRUE;
}

// IsDialogMessageW handles keys such as Tab and Enter and dispatches the message itself, so on
// TRUE the modal loop must not dispatch it again.
BOOL CDialog::PreTranslateMessage(MSG* msg) {
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST && m_hWnd != nullptr) {
        return ::IsDialogMessageW(m_hWnd, msg);
    }
    return FALSE;
}

// Marks the end and hides the window, but leaves destroying it to DoModal, since this may run
// inside one of the window's own handlers.
void CDialog::EndDialog(int result) {
    m_result = result;
    m_endRequested = true;
    if (m_hWnd != nullptr) {
        ::ShowWindow(m_hWnd, SW_HIDE);
    }
    ::PostMessageW(m_hWnd, WM_NULL, 0, 0);  // let the modal loop notice
}

void CDialog::OnOK() {
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

bool CDialog::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                OnOK();
                *result = 0;
                return true;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                OnCancel();
                *result = 0;
                return true;
            }
            // lParam is zero for menu and accelerator commands and holds the control's window for
            // notifications, so button clicks are not offered to the application.
            if (lParam == 0 && AfxGetApp() != nullptr && AfxGetApp()->OnCmdMsg(LOWORD(wParam))) {
                *result = 0;
                return true;
            }
            return false;
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) {
                m_layout.Resize(m_hWnd);
            }
            return false;  // the default processing runs as well
        default:
            return CWnd::OnWndMsg(message, wParam, lParam, result);
    }
}

// ---- CPaintDC -----------------------------------------------------------------

CPaintDC::CPaintDC(CWnd* window) : m_hDC(nullptr), m_ps{}, m_hWnd(window->GetSafeHwnd()) {
    m_hDC = ::BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC() {
    ::EndPaint(m_hWnd, &m_ps);
}

// ---- CWinApp ------------------------------------------------------------------

CWinApp::CWinApp() {
    // The application object constructed last is the one AfxGetApp returns; the destructor
    // withdraws only its own registration.
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this) {
        g_app = nullptr;
    }
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return 0;
}

bool CWinApp::OnCmdMsg(UINT) {
    return false;
}

void CWinApp::OnHelp() {}

int AfxWinMain(HINSTANCE instance) {
    g_resourceInstance = instance;
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        return -1;
    }
    app->m_hInstance = instance;
    // The result is not looked at: ExitInstance runs either way and supplies the return value.
    app->InitInstance();
    return app->ExitInstance();
}
