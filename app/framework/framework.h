// A small dialog framework in the manner of the Windows application framework: an
// application object, windows with message maps, modal dialogs with a dynamic layout,
// a paint context and resource strings. It holds what the main window needs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class CWinApp;

// The instance that holds the program's resources.
HINSTANCE AfxGetResourceHandle();
CWinApp* AfxGetApp();
// Loads a string resource of the resource module.
std::wstring AfxLoadString(UINT id);

class CWnd {
  public:
    CWnd() = default;
    virtual ~CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND GetSafeHwnd() const { return m_hWnd; }
    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    void SetWindowText(const std::wstring& text) const { ::SetWindowTextW(m_hWnd, text.c_str()); }
    void SetDlgItemText(int id, const std::wstring& text) const {
        ::SetDlgItemTextW(m_hWnd, id, text.c_str());
    }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    void GetWindowRect(RECT* rect) const { ::GetWindowRect(m_hWnd, rect); }
    void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
    void ScreenToClient(POINT* point) const { ::ScreenToClient(m_hWnd, point); }
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse) const {
        return ::SetTimer(m_hWnd, id, elapse, nullptr);
    }
    BOOL KillTimer(UINT_PTR id) const { return ::KillTimer(m_hWnd, id); }

    // Default processing of the message being handled.
    LRESULT Default();

    HWND m_hWnd = nullptr;

  protected:
    // Message dispatch: the derived class's map first, then the base's; what no map
    // handles gets the default processing.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    // Routes the window's messages to WindowProc; the window's own procedure becomes
    // the default processing. Undone when the window is destroyed.
    void Subclass(HWND hwnd);

  private:
    static LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    WNDPROC m_superProc = nullptr;
    struct CurrentMessage {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    CurrentMessage m_current{};
};

namespace kx {

// A message map is a table of these, looked up in order.
template <class T>
struct MessageMapEntry {
    UINT message;
    LRESULT (T::*handler)(WPARAM wParam, LPARAM lParam);
};

template <class T, size_t N>
bool DispatchMessageMap(T* target, const MessageMapEntry<T> (&map)[N], UINT message, WPARAM wParam,
                        LPARAM lParam, LRESULT* result) {
    for (const MessageMapEntry<T>& entry : map) {
        if (entry.message == message) {
            *result = (target->*entry.handler)(wParam, lParam);
            return true;
        }
    }
    return false;
}

// Keeps child controls in place and sized as the dialog's layout resource says when
// the dialog changes size: per control the share (0 to 100 %) of the size change by
// which it moves and grows, horizontally and vertically.
class DynamicLayout {
  public:
    // Reads the layout resource of the dialog template; false when it has none.
    bool Load(HWND dialog, HINSTANCE instance, UINT templateId);
    void Resize(HWND dialog) const;

  private:
    struct Item {
        HWND control;
        RECT initial;  // in client coordinates
        WORD moveX, moveY, sizeX, sizeY;
    };

  private:
    std::vector<Item> m_items;
    SIZE m_initialClient{};
};

}  // namespace kx

class CDialog : public CWnd {
  public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Creates the dialog from its template and runs it until EndDialog.
    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();
    // Called for every message of the modal loop before it is dispatched; TRUE when
    // the message was handled and must go no further.
    virtual BOOL PreTranslateMessage(MSG* msg);
    void EndDialog(int result);

  protected:
    virtual void OnOK();
    virtual void OnCancel();
    bool OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    UINT m_templateId;
    CWnd* m_parent;

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    kx::DynamicLayout m_layout;
    bool m_endRequested = false;
    int m_result = -1;
};

// BeginPaint and EndPaint around a scope.
class CPaintDC {
  public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    HDC m_hDC;
    PAINTSTRUCT m_ps;

  private:
    HWND m_hWnd;
};

// The framework's help command.
constexpr UINT ID_HELP = 0xE146;

class CWinApp {
  public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Runs the application; the program has no message loop of the application's own
    // (its window runs a modal one), so the application ends when this returns.
    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // Routes a command the windows did not handle; true when the application handled it.
    virtual bool OnCmdMsg(UINT id);
    // The framework's help handler. No help file ships with the program.
    void OnHelp();

    CWnd* m_pMainWnd = nullptr;
    HINSTANCE m_hInstance = nullptr;
};

// The program's entry, called by WinMain.
int AfxWinMain(HINSTANCE instance);
