// A locale whose decimal separator is a comma, for the tests that check that
// numbers are read and written in the C locale whatever locale the process
// or the thread runs in: an installed one (scripts/install-deps generates
// de_DE.UTF-8), else one generated into a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>
#include <unistd.h>

#include "leakcheck.h"
#include "testsupport.h"

namespace vxtest {

// Get() is NULL when no such locale can be had; the locale object is a copy
// of the process locale (glibc's newlocale leaks its search path when
// LOCPATH is set).
class DecimalCommaLocale {
public:
    DecimalCommaLocale()
    {
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
            if (Take(name))
                return;
        }
        if (access("/usr/share/i18n/locales/de_DE", R_OK) != 0)
            return;
        std::string target = m_dir.path() + "/de_DE.UTF-8";
        std::string command = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return;
        const char *old = std::getenv("LOCPATH");
        m_oldLocPath = old != nullptr ? old : "";
        m_hadLocPath = old != nullptr;
        setenv("LOCPATH", m_dir.path().c_str(), 1);
        m_changedLocPath = true;
        // glibc keeps a copy of LOCPATH that it never frees.
        [[maybe_unused]] LeakCheckPause pause;
        Take("de_DE.UTF-8");
    }
    ~DecimalCommaLocale()
    {
        if (m_locale != nullptr)
            freelocale(m_locale);
        if (m_changedLocPath) {
            if (m_hadLocPath)
                setenv("LOCPATH", m_oldLocPath.c_str(), 1);
            else
                unsetenv("LOCPATH");
        }
    }
    DecimalCommaLocale(const DecimalCommaLocale &) = delete;
    DecimalCommaLocale &operator=(const DecimalCommaLocale &) = delete;

    // For uselocale (one thread).
    locale_t Get() const { return m_locale; }
    // For setlocale (the whole process).
    const std::string &Name() const { return m_name; }

private:
    bool Take(const char *name)
    {
        std::string old = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, name) == nullptr)
            return false;
        m_locale = duplocale(LC_GLOBAL_LOCALE);
        std::setlocale(LC_ALL, old.c_str());
        m_name = name;
        return m_locale != nullptr;
    }

    TempDir m_dir;
    locale_t m_locale = nullptr;
    std::string m_name;
    std::string m_oldLocPath;
    bool m_hadLocPath = false;
    bool m_changedLocPath = false;
};

// The process runs in the named locale while the object lives, then in the
// one it ran in before.
class ProcessLocale {
public:
    explicit ProcessLocale(const std::string &name) : m_old(std::setlocale(LC_ALL, nullptr))
    {
        m_bSet = std::setlocale(LC_ALL, name.c_str()) != nullptr;
    }
    ~ProcessLocale() { std::setlocale(LC_ALL, m_old.c_str()); }
    ProcessLocale(const ProcessLocale &) = delete;
    ProcessLocale &operator=(const ProcessLocale &) = delete;
    bool Set() const { return m_bSet; }

private:
    std::string m_old;
    bool m_bSet = false;
};

} // namespace vxtest
