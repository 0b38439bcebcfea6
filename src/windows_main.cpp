// The Windows entry: the operands come as wide characters, so that any file
// name reaches the driver, whatever the ANSI code page can spell.
#include <string>
#include <vector>

#include "driver.hpp"
#include "platform/wtf8.hpp"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::wstring word(argv[i]);
        operands.push_back(sheerdot::wtf8_from_utf16(std::u16string(word.begin(), word.end())));
    }
    return sheerdot::run_sheerdot(operands);
}
