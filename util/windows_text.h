// UTF-8 inside, UTF-16 at the Windows API (Windows builds only).
#ifndef RIVTEX_WINDOWS_TEXT_H
#define RIVTEX_WINDOWS_TEXT_H

#include <windows.h>

#include <string>

namespace rivtex {

// The first call only measures. With length -1 the size includes the terminator, which pop_back
// removes: "ab" measures 3 and gives 2 characters. A failed conversion gives an empty string, just
// as empty text does.
inline std::wstring wide_text(const char *text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
    wide.pop_back();
    return wide;
}

// Here size counts bytes, not characters.
inline std::string narrow_text(const wchar_t *text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), size, nullptr, nullptr);
    narrow.pop_back();
    return narrow;
}

}  // namespace rivtex

#endif
