// window_press: acts on the windows of another Windows program under wine,
// for the Linux tree's end-to-end tests of OstrevinWin, whose controls are
// windows of wine's own and not X windows that xdotool could find. It finds a
// top-level window by its whole title and acts through the window system,
// as a click would: the button's notification reaches its parent, which is
// where the toolkit turns it into the button's event.
//
//   window_press press <window title> <button text>
//     posts the button's click notification (BN_CLICKED) to its parent
//   window_press answer <window title>
//     prints the box's texts (one a line) and presses its first button
//   window_press find <window title>
//     prints the texts of the window's children, one a line
//   window_press enabled <window title> <button text>
//     exit code 0 when the button is enabled, 3 when it is disabled
//
// Titles and texts are matched whole, after "&" marks are dropped from the
// children's texts. Exit code 0 when done, 1 when the window or the button
// is not there, 2 on a wrong command line. Output is UTF-8.
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

namespace {

std::wstring textOf(HWND window) {
  std::vector<wchar_t> text(size_t(GetWindowTextLengthW(window)) + 2);
  const int length = GetWindowTextW(window, text.data(), int(text.size()));
  std::wstring result(text.data(), size_t(length > 0 ? length : 0));
  std::wstring shown;
  for (size_t i = 0; i < result.size(); ++i) {
    if (result[i] == L'&' && i + 1 < result.size()) ++i;
    shown += result[i];
  }
  return shown;
}

std::wstring classOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

struct TopSearch {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK matchTop(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<TopSearch*>(data);
  if (!IsWindowVisible(window)) return TRUE;
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  if (search->title == text) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND topWindow(const std::wstring& title) {
  TopSearch search{title};
  EnumWindows(matchTop, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

BOOL CALLBACK collect(HWND window, LPARAM data) {
  reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
  return TRUE;
}

std::vector<HWND> children(HWND top) {
  std::vector<HWND> all;
  EnumChildWindows(top, collect, reinterpret_cast<LPARAM>(&all));
  return all;
}

HWND button(HWND top, const std::wstring& text) {
  for (HWND child : children(top)) {
    if (classOf(child) == L"Button" && textOf(child) == text) return child;
  }
  return nullptr;
}

void print(const std::wstring& text) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(size_t(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), bytes.data(), size, nullptr,
                      nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fputc('\n', stdout);
}

// The notification a click on the button sends to its parent, posted as a
// click's is: the press does not wait for what the button does.
bool click(HWND control) {
  const WPARAM command = MAKEWPARAM(GetDlgCtrlID(control), BN_CLICKED);
  return PostMessageW(GetParent(control), WM_COMMAND, command, reinterpret_cast<LPARAM>(control));
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) return 2;
  const std::wstring command = argv[1];
  HWND top = topWindow(argv[2]);
  if (top == nullptr) return 1;
  if (command == L"find" || command == L"answer") {
    HWND first = nullptr;
    for (HWND child : children(top)) {
      if (const std::wstring text = textOf(child); !text.empty()) print(text);
      if (first == nullptr && classOf(child) == L"Button") first = child;
    }
    std::fflush(stdout);
    if (command == L"find") return 0;
    if (first == nullptr) return 1;
    return click(first) ? 0 : 1;
  }
  if (argc < 4) return 2;
  HWND control = button(top, argv[3]);
  if (control == nullptr) return 1;
  if (command == L"enabled") return IsWindowEnabled(control) ? 0 : 3;
  if (command != L"press") return 2;
  return click(control) ? 0 : 1;
}
