#pragma once

#include <clocale>
#include <string>

namespace tolvane::test {

// Puts the process under a locale whose decimal mark is a comma, as Qt does at start-up for a
// German user, and restores the previous one when it goes. scripts/setup installs the locale.
class CommaLocale {
public:
    explicit CommaLocale(int category = LC_ALL)
        : m_category(category)
    {
        const char* previous = std::setlocale(category, nullptr);
        m_previous = previous ? previous : "C";
        m_active = std::setlocale(category, "de_DE.UTF-8") != nullptr
            && std::string(std::localeconv()->decimal_point) == ",";
    }
    ~CommaLocale() { std::setlocale(m_category, m_previous.c_str()); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // False when de_DE.UTF-8 is not installed.
    bool active() const { return m_active; }

private:
    int m_category;
    std::string m_previous;
    bool m_active = false;
};

} // namespace tolvane::test
